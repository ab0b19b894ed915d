#include "SingleText.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

// Rounding rule, stated once: a value is cut to the wanted number of digits and rounded half
// away from zero on its exact binary value. The digit strings below hold every exact digit, so
// "the first dropped digit is 5 or more" is the same test as "the remainder is at least half".
// Ties cannot arise among the 18- or 2-significant-digit roundings of large values (a single of
// 10^18 or more is a multiple of 2^36, and no such multiple ends in 5 followed by zeros within
// the dropped places), so only the five-decimal rounding meets real ties, such as 0.015625.

namespace {

constexpr std::size_t kWidth = 10;
constexpr int kMantissaBits = 23;
constexpr int kExponentBias = 127;
constexpr std::uint32_t kAllExponentBits = 0xFF;
// From 2^120 on the text switches to scientific notation.
constexpr std::uint32_t kFirstScientificExponent = kExponentBias + 120;
constexpr std::uint64_t kDecimalScale = 100000;  // five decimals
// From 10^18 on the integer part shows 18 significant digits, the 18th rounded to nearest, and
// zeros in every place after them.
constexpr std::size_t kSignificantDigits = 18;
constexpr std::size_t kScientificDigits = 2;
constexpr std::uint64_t kFirstRoundedInteger = 1000000000000000000;  // 10^18

struct DecodedSingle {
    bool negative;
    std::uint32_t biasedExponent;
    std::uint32_t fraction;
};

DecodedSingle Decode(std::uint32_t bits) {
    return {(bits >> 31) != 0, (bits >> kMantissaBits) & kAllExponentBits,
            bits & ((1u << kMantissaBits) - 1)};
}

// The magnitude is mantissa * 2^exponent, both integers.
struct ExactMagnitude {
    std::uint32_t mantissa;
    int exponent;
};

ExactMagnitude Magnitude(const DecodedSingle& d) {
    if (d.biasedExponent == 0) return {d.fraction, 1 - kExponentBias - kMantissaBits};
    return {d.fraction | (1u << kMantissaBits),
            static_cast<int>(d.biasedExponent) - kExponentBias - kMantissaBits};
}

std::string PadLeft(std::string text) {
    if (text.size() < kWidth) text.insert(0, kWidth - text.size(), ' ');
    return text;
}

// Exact decimal digits of mantissa * 2^exponent for exponent >= 0 (below 2^128, so five
// limbs of nine decimal digits suffice).
std::string IntegerDigits(std::uint32_t mantissa, int exponent) {
    // A 24-bit mantissa shifted by up to 39 places still fits in 64 bits.
    if (exponent < 40) return std::to_string(std::uint64_t{mantissa} << exponent);
    constexpr std::uint32_t kLimbBase = 1000000000;
    constexpr int kMaxShift = 29;  // a limb times 2^29 plus a carry stays below 2^64
    std::array<std::uint32_t, 5> limbs{mantissa % kLimbBase, mantissa / kLimbBase, 0, 0, 0};
    for (int left = exponent; left > 0;) {
        const int shift = left < kMaxShift ? left : kMaxShift;
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            const std::uint64_t value = (static_cast<std::uint64_t>(limb) << shift) + carry;
            limb = static_cast<std::uint32_t>(value % kLimbBase);
            carry = value / kLimbBase;
        }
        left -= shift;
    }
    std::size_t top = limbs.size() - 1;
    while (top > 0 && limbs[top] == 0) --top;
    std::string digits = std::to_string(limbs[top]);
    for (std::size_t i = top; i-- > 0;) {
        const std::string limb = std::to_string(limbs[i]);
        digits.append(9 - limb.size(), '0').append(limb);
    }
    return digits;
}

// Keeps the first `keep` digits, rounded half away from zero, and zeroes the rest; a carry out
// of the first digit lengthens the string by one ("999" kept to 2 gives "1000").
void RoundToLeadingDigits(std::string& digits, std::size_t keep) {
    if (digits.size() <= keep) return;
    const bool roundUp = digits[keep] >= '5';
    for (std::size_t i = keep; i < digits.size(); ++i) digits[i] = '0';
    if (!roundUp) return;
    for (std::size_t i = keep; i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

// The integer part and the five decimals, each small enough for 64 bits: every value below
// 10^18 whose integer part the exponent does not push past 2^63.
void AppendSmallFixed(std::string& out, bool negative, std::uint64_t integerPart,
                      std::uint64_t decimals) {
    // The padding goes before the digits in the same buffer, so that one append takes both.
    char buffer[kWidth + 40];
    char* const digits = buffer + kWidth;
    char* end = digits;
    if (negative) *end++ = '-';
    end = std::to_chars(end, buffer + sizeof buffer, integerPart).ptr;
    *end++ = '.';
    for (int place = 4; place >= 0; --place, decimals /= 10)
        end[place] = static_cast<char>('0' + decimals % 10);
    end += 5;
    const auto length = static_cast<std::size_t>(end - digits);
    char* const start = length < kWidth ? digits - (kWidth - length) : digits;
    std::fill(start, digits, ' ');
    out.append(start, static_cast<std::size_t>(end - start));
}

// Written straight into the text it joins: a table of a thousand headers shows tens of
// thousands of these.
void AppendFixed(std::string& out, bool negative, const ExactMagnitude& m) {
    if (m.exponent >= 0) {
        if (m.exponent < 40) {
            const std::uint64_t integer = std::uint64_t{m.mantissa} << m.exponent;
            if (integer < kFirstRoundedInteger) return AppendSmallFixed(out, negative, integer, 0);
        }
        std::string digits = IntegerDigits(m.mantissa, m.exponent);
        RoundToLeadingDigits(digits, kSignificantDigits);
        out.append(negative ? "-" : "").append(digits).append(".00000");
        return;
    }
    // mantissa / 2^shift: integer part and fraction, the fraction scaled to five decimals.
    const int shift = -m.exponent;
    const std::uint64_t mantissa = m.mantissa;
    std::uint64_t integerPart = shift < 64 ? mantissa >> shift : 0;
    const std::uint64_t fractionBits = mantissa - (shift < 64 ? integerPart << shift : 0);
    const std::uint64_t scaledFraction = fractionBits * kDecimalScale;  // below 2^41
    std::uint64_t decimals = 0;
    if (shift < 64) {
        decimals = scaledFraction >> shift;
        const std::uint64_t remainder = scaledFraction - (decimals << shift);
        if (remainder >= (std::uint64_t{1} << (shift - 1))) ++decimals;
    }  // else the fraction is below 2^41 / 2^64: far under half of the last decimal
    if (decimals == kDecimalScale) {
        ++integerPart;
        decimals = 0;
    }
    AppendSmallFixed(out, negative, integerPart, decimals);
}

std::string ScientificText(bool negative, const ExactMagnitude& m) {
    std::string digits = IntegerDigits(m.mantissa, m.exponent);
    RoundToLeadingDigits(digits, kScientificDigits);
    const std::string exponent = std::to_string(digits.size() - 1);
    std::string text(negative ? "-" : " ");
    text += digits[0];
    text += '.';
    text += digits[1];
    text += "E+";
    text += std::string(4 - exponent.size(), '0') + exponent;
    return text;
}

}  // namespace

void AppendFormatSingle(std::string& out, std::uint32_t bits) {
    const DecodedSingle d = Decode(bits);
    if (d.biasedExponent == kAllExponentBits) {
        out.append(PadLeft(d.fraction != 0 ? "Nan" : d.negative ? "-Inf" : "+Inf"));
        return;
    }
    if (d.biasedExponent >= kFirstScientificExponent) {
        out.append(ScientificText(d.negative, Magnitude(d)));
        return;
    }
    AppendFixed(out, d.negative, Magnitude(d));
}

std::string FormatSingle(std::uint32_t bits) {
    std::string text;
    AppendFormatSingle(text, bits);
    return text;
}

namespace {

template <class Real>
std::string DecimalTextOf(Real value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string DecimalText(float value) {
    return DecimalTextOf(value);
}

std::string DecimalText(double value) {
    return DecimalTextOf(value);
}

std::string SignificantText(double value, int digits) {
    if (!std::isfinite(value)) return DecimalText(value);
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    return std::string(buffer, result.ptr);
}
