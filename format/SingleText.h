#pragma once
// The display text of an IEEE 754 single-precision value, computed from its bits with integer
// arithmetic only, so that it never depends on the C library's rounding or on the locale.

#include <cstdint>
#include <string>

// At least 10 characters, right-aligned:
//  - "+Inf", "-Inf" and "Nan" for the non-finite patterns;
//  - below 2^120, fixed notation with five decimals ("   1.50000");
//  - from 2^120 on, " d.dE+00XX" (or "-d.dE+00XX").
// Every rounding is half away from zero on the exact binary value.
std::string FormatSingle(std::uint32_t bits);
void AppendFormatSingle(std::string& out, std::uint32_t bits);

// A number as the command line says it, in messages, edits and every text of its own: the
// shortest decimal that reads back as the same single or double ("0.1", "-0", "1e+20"), and
// "NaN", "+Inf" and "-Inf" for the values that have no decimal.
std::string DecimalText(float value);
std::string DecimalText(double value);

// A value to read at a glance: `digits` significant digits in the general form of printf's %g
// ("123.457", "1.23457e+06", "0.000123457", "100"), rounded to nearest on the exact binary
// value, and the texts of DecimalText for the values that have no decimal.
std::string SignificantText(double value, int digits);
