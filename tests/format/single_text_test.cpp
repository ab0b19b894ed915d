/*
 * Checks the text of single-precision values given as bit patterns, first against fixed examples
 * and then against a slow reference that shares no arithmetic with FormatSingle. ReferenceText
 * splits the bits, has Exact write the value out as decimal digits, and rounds those digits with
 * Increment, so no floating-point rounding enters it. The sweeps compare the two over all
 * exponents, around rounding ties and around the values where the layout changes. A separate test
 * covers SignificantText, which takes a double and a number of digits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "SingleText.h"

namespace {

// Holds bits instead of a float so that a row can state an exact NaN or subnormal pattern.
struct Golden {
    std::uint32_t bits;
    const char* text;
};

class SingleGoldenTest : public testing::TestWithParam<Golden> {};

TEST_P(SingleGoldenTest, MatchesText) {
    EXPECT_EQ(FormatSingle(GetParam().bits), GetParam().text);
}

std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, SingleGoldenTest,
    testing::Values(
        Golden{Bits(1.5f), "   1.50000"}, Golden{Bits(0.0f), "   0.00000"},
        Golden{Bits(-0.0f), "  -0.00000"}, Golden{Bits(-2.25f), "  -2.25000"},
        Golden{Bits(0.1f), "   0.10000"},
        // The tie: printf would round it to even (0.01562).
        Golden{Bits(0.015625f), "   0.01563"}, Golden{Bits(-0.015625f), "  -0.01563"},
        Golden{Bits(0.000005f), "   0.00000"},  // just below the tie 0.000005
        Golden{Bits(0.0000050000002f), "   0.00001"}, Golden{Bits(-0.000004f), "  -0.00000"},
        Golden{Bits(9.999996f), "  10.00000"},  // carry into the integer part
        Golden{Bits(0.99999499f), "   0.99999"}, Golden{Bits(12.5f), "  12.50000"},
        Golden{Bits(100.0f), " 100.00000"}, Golden{Bits(12345.677734375f), "12345.67773"},
        Golden{Bits(16777216.0f), "16777216.00000"},
        Golden{0x00000001u, "   0.00000"},  // smallest subnormal
        Golden{0x80000001u, "  -0.00000"},
        // 10^18 and up: 18 significant digits, then zeros.
        Golden{Bits(1e18f), "999999984306749440.00000"},
        Golden{Bits(1e19f), "9999999980506447870.00000"},
        Golden{0x7B7FFFFFu, "1329227916556753360000000000000000000.00000"},  // below 2^120
        Golden{0x7B800000u, " 1.3E+0036"},                                   // 2^120
        Golden{0x7F7FFFFFu, " 3.4E+0038"}, Golden{0xFF7FFFFFu, "-3.4E+0038"},
        Golden{Bits(9.96e37f), " 1.0E+0038"},  // carry to 10 raises the exponent
        Golden{0x7F800000u, "      +Inf"}, Golden{0xFF800000u, "      -Inf"},
        Golden{0x7FC00000u, "       Nan"}, Golden{0x7F800001u, "       Nan"},
        Golden{0xFFFFFFFFu, "       Nan"}),
    [](const auto& info) {
        // Test names must be unique and made of letters, digits and underscores, which the hex
        // pattern gives where the value's text would not; "bits_" and 8 digits take 14 bytes with
        // the terminator.
        char name[16];
        std::snprintf(name, sizeof name, "bits_%08X", info.param.bits);
        return std::string(name);
    });

// An independent reference: the exact decimal expansion of mantissa * 2^exponent by schoolbook
// arithmetic on decimal digit strings (x 2 for positive exponents, x 5 and a shifted point for
// negative ones), then the rounding rules applied to those digits.
std::string MultiplyDigits(std::string digits, int factor) {
    // Works from the last digit up: "75" times 5 gives 25, so 5 with carry 2, then 37, so 7 with
    // carry 3, and the loop below puts the 3 in front: "375".
    int carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        const int v = (*it - '0') * factor + carry;
        *it = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    while (carry > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    return digits;
}

struct Expansion {
    std::string integer;   // no leading zeros, "0" at least
    std::string fraction;  // exact, possibly empty
};

// Dividing by 2^n equals multiplying by 5^n and moving the point n places left: mantissa 3 with
// exponent -1 becomes 15 with one place, so "1" and "5".
Expansion Exact(std::uint32_t mantissa, int exponent) {
    std::string digits = std::to_string(mantissa);
    if (exponent >= 0) {
        for (int i = 0; i < exponent; ++i) digits = MultiplyDigits(digits, 2);
        return {digits, ""};
    }
    const auto places = static_cast<std::size_t>(-exponent);
    for (std::size_t i = 0; i < places; ++i) digits = MultiplyDigits(digits, 5);
    // Pads until one digit stands before the point: 1 * 2^-3 gives "125" with three places, padded
    // to "0125", so 0 and 125.
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    std::string integer = digits.substr(0, digits.size() - places);
    // For zero the search finds nothing and returns npos; the minimum then keeps the last "0"
    // instead of erasing the whole string.
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
    return {integer, digits.substr(digits.size() - places)};
}

// Adds one to the last digit of a digit string, growing it on a carry out.
std::string Increment(std::string digits) {
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return digits;
        }
        *it = '0';
    }
    // Reached when every digit was 9 and has become 0: "99" gives "100", one digit longer, which
    // callers have to allow for.
    return "1" + digits;
}

std::string ReferenceText(std::uint32_t bits) {
    const bool negative = bits >> 31;
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    const std::uint32_t fraction = bits & 0x7FFFFF;
    auto pad = [](std::string s) {
        return s.size() < 10 ? std::string(10 - s.size(), ' ') + s : s;
    };
    // The sign is looked at for infinities alone; a NaN of either sign reads the same.
    if (biased == 255) return pad(fraction ? "Nan" : negative ? "-Inf" : "+Inf");
    // Normal values have an implied top bit; subnormals lack it and share the exponent of biased
    // 1, so the smallest one is 1 * 2^-149.
    const std::uint32_t mantissa = biased ? fraction | 0x800000 : fraction;
    const int exponent = (biased ? biased : 1) - 150;
    Expansion e = Exact(mantissa, exponent);
    if (biased >= 247) {  // 2^120 and up
        std::string lead = e.integer.substr(0, 2);
        int power = static_cast<int>(e.integer.size()) - 1;
        // The third digit alone decides, halves going away from zero: 9.96e37 has lead "99" and
        // then 6, so lead becomes "100", the power rises from 37 to 38 and the text reads
        // 1.0E+0038.
        if (e.integer[2] >= '5') lead = Increment(lead);
        if (lead.size() == 3) ++power;
        std::string p = std::to_string(power);
        return std::string(negative ? "-" : " ") + lead[0] + "." + lead[1] + "E+" +
               std::string(4 - p.size(), '0') + p;
    }
    std::string integer = e.integer;
    std::string decimals = (e.fraction + "000000").substr(0, 5);
    if (integer.size() > 18) {
        // Index 18 is the 19th digit: 9999999980506447872 ends in 2, so it is cut to 18 digits and
        // filled up as 9999999980506447870. Values this large have no fraction to round.
        const bool up = integer[18] >= '5';
        std::string kept = integer.substr(0, 18);
        if (up) kept = Increment(kept);
        integer = kept + std::string(integer.size() - 18, '0');
    } else if (e.fraction.size() > 5 && e.fraction[5] >= '5') {
        // Joining both parts lets a carry cross the point: 9.999996 gives "999999", then
        // "1000000", which splits into "10" and "00000".
        const std::string joined = Increment(integer + decimals);
        integer = joined.substr(0, joined.size() - 5);
        decimals = joined.substr(joined.size() - 5);
    }
    return pad((negative ? "-" : "") + integer + "." + decimals);
}

TEST(SingleText, AgreesWithExactReferenceAcrossAllExponents) {
    // The fixed seed makes each run test the same patterns, so a failure can be repeated.
    std::mt19937 random(20261215);
    for (std::uint32_t sign = 0; sign < 2; ++sign) {
        for (std::uint32_t biased = 0; biased < 256; ++biased) {
            // Biased 0 with these fractions covers zero and subnormals, and biased 255 covers
            // infinity and NaNs.
            std::vector<std::uint32_t> fractions{0, 1, 2, 0x7FFFFF, 0x400000, 0x000100};
            for (int i = 0; i < 12; ++i) fractions.push_back(random() & 0x7FFFFF);
            for (std::uint32_t fraction : fractions) {
                const std::uint32_t bits = (sign << 31) | (biased << 23) | fraction;
                ASSERT_EQ(FormatSingle(bits), ReferenceText(bits)) << std::hex << bits;
            }
        }
    }
}

// Values next to the rounding points of the fifth decimal, where a float-based formatter slips.
TEST(SingleText, AgreesWithExactReferenceNearTies) {
    for (int n = 0; n < 4000; ++n) {
        const float tie = (static_cast<float>(n) + 0.5f) / 100000.0f;
        for (float f : {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1.0f)}) {
            // Adding 1 or 1000 moves the value to where floats lie further apart, so it lands
            // beside the tie instead of on it; both sides still get the same bits.
            for (float v : {f, -f, f + 1.0f, f + 1000.0f}) {
                const auto bits = std::bit_cast<std::uint32_t>(v);
                ASSERT_EQ(FormatSingle(bits), ReferenceText(bits)) << std::hex << bits;
            }
        }
    }
    // Exact binary ties: k / 2^6 has a sixth decimal of 5 and nothing after it for odd k.
    for (int k = 1; k < 2000; k += 2) {
        // Dividing by a power of two is exact here: 1 / 64 is 0.015625.
        const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(k) / 64.0f);
        ASSERT_EQ(FormatSingle(bits), ReferenceText(bits)) << k;
    }
}

TEST(SingleText, AgreesWithExactReferenceAroundTheBoundaries) {
    for (float boundary : {1e18f, 0x1p120f, 1e5f, 1.0f}) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(boundary);
        // Consecutive patterns are neighbouring floats, so this walks across each boundary: 1e18f
        // is 999999984306749440 with 18 digits, and the next float up has 19.
        for (std::uint32_t b = bits - 50; b < bits + 50; ++b)
            ASSERT_EQ(FormatSingle(b), ReferenceText(b)) << std::hex << b;
    }
}

}  // namespace

TEST(SignificantText, SixDigitsAsPrintfGeneralForm) {
    // Rounding comes before the choice of form: 999999.5 becomes 1000000, whose exponent 6 reaches
    // the digit count, so it is written 1e+06, while 123456 stays plain.
    const std::pair<double, std::string_view> cases[] = {
        {123.456789, "123.457"},
        {1234567.0, "1.23457e+06"},
        {0.000123456789, "0.000123457"},
        {100.0, "100"},
        {-0.0, "-0"},
        {999999.5, "1e+06"},
        {0.1 + 0.2, "0.3"},
        {-2.5e-300, "-2.5e-300"},
        {std::nan(""), "NaN"},
        {-HUGE_VAL, "-Inf"},
        {123456.0, "123456"},
        {1.0000005, "1"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(SignificantText(value, 6), text) << value;
}
