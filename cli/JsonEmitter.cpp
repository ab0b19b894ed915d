#include "JsonEmitter.h"

#include <cmath>

#include "SingleText.h"

std::string JsonDouble(double value) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0";
    return DecimalText(value);
}

std::string JsonNumber(const TFieldValue& value) {
    if (value.Kind == TFieldValueKind::Integer) return std::to_string(value.Integer);
    if (value.Kind == TFieldValueKind::Double) return JsonDouble(value.Double());
    if (value.Kind != TFieldValueKind::Single) return "null";
    const float single = value.Single();
    if (!std::isfinite(single)) return "null";
    if (single == 0) return std::signbit(single) ? "-0.0" : "0";
    return DecimalText(single);
}
