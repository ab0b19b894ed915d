#pragma once
// JSON as nimbo-hdr writes it: numbers as the shortest decimals that read back the same.

#include <string>

#include "FieldValues.h"

// The JSON number of a decoded numeric field: integers as integers, singles as the shortest
// decimal that reads back as the same single (negative zero as -0.0, which JSON readers keep
// apart from 0), "null" for NaN, infinities and unknown byte order.
std::string JsonNumber(const TFieldValue& value);
// A double as the shortest decimal that reads back as the same double; null when not finite.
std::string JsonDouble(double value);
