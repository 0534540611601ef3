// Decimal numbers as the readers take them: exactly the double the C
// library's strtod gives in the C locale (correctly rounded), checked on
// random numbers of every form and on the halfway cases between two doubles,
// where rounding is decided by the last digit of a long expansion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "gradients/text.h"

namespace {

// parse_double against strtod (the process runs in the C locale here): the
// same acceptance for what is a number, the same bits for the value.
void expect_as_strtod(const std::string& s)
{
    const double reference = std::strtod(s.c_str(), nullptr);
    double got = 0;
    const bool read = text::parse_double(s, got);
    ASSERT_EQ(read, std::isfinite(reference)) << s;
    if (read) {
        ASSERT_EQ(std::memcmp(&got, &reference, sizeof got), 0)
            << s << ": " << got << " where strtod reads " << reference;
    }
}

std::string printed(const char* format, int precision, double v)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, format, precision, v);
    return buf;
}

TEST(DecimalText, ReadsEveryFormAsStrtodDoes)
{
    std::mt19937_64 rng(20261217);
    // Doubles of every exponent, printed short and long, fixed and scientific.
    for (int i = 0; i < 20000; ++i) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isfinite(v))
            continue;
        expect_as_strtod(printed("%.*e", static_cast<int>(rng() % 20), v));
        expect_as_strtod(printed("%.*g", 17, v));
        if (std::fabs(v) < 1e30 && std::fabs(v) > 1e-30)
            expect_as_strtod(printed("%.*f", static_cast<int>(rng() % 40), v));
    }
    // Digit strings as a file may hold them: up to 30 digits, the point
    // anywhere or nowhere, a sign, an exponent of either case and sign, from
    // the smallest denormals past the largest double.
    for (int i = 0; i < 100000; ++i) {
        std::string s = rng() % 4 == 0 ? "-" : rng() % 8 == 0 ? "+" : "";
        const int digits = 1 + static_cast<int>(rng() % 30);
        const int point = static_cast<int>(rng() % (digits + 2)) - 1;  // -1: none
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                s += '.';
            s += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
        }
        if (point == digits)
            s += '.';
        if (rng() % 2) {
            s += rng() % 2 ? 'e' : 'E';
            s += rng() % 3 == 0 ? "-" : rng() % 3 == 0 ? "+" : "";
            s += std::to_string(rng() % 360);
        }
        expect_as_strtod(s);
    }
}

// Exactly halfway between two doubles rounds to the even one; a digit more,
// far down the expansion, rounds up; cut short, it rounds down.
TEST(DecimalText, HalfwayCasesRoundAsStrtodDoes)
{
    if (std::numeric_limits<long double>::digits < 64)
        GTEST_SKIP() << "long double cannot hold a midpoint between two doubles here";
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> exponent(-60, 60);
    for (int i = 0; i < 5000; ++i) {
        const double lo = std::pow(10.0, exponent(rng)) * (1 + static_cast<double>(rng() % 1000) / 1000);
        const double hi = std::nextafter(lo, INFINITY);
        const long double mid = static_cast<long double>(lo) + (static_cast<long double>(hi) - lo) / 2;
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.300Le", mid);  // exact: the expansion ends long before
        const std::string exact = buf;
        const size_t e = exact.find('e');
        std::string mantissa = exact.substr(0, e);
        const std::string exponent_part = exact.substr(e);
        while (mantissa.back() == '0')
            mantissa.pop_back();
        expect_as_strtod(mantissa + exponent_part);
        expect_as_strtod(mantissa + "000000001" + exponent_part);
        expect_as_strtod(mantissa.substr(0, 20) + exponent_part);
        expect_as_strtod(mantissa.substr(0, mantissa.size() - 1) + exponent_part);
    }
}

TEST(DecimalText, OnlyDecimalNumbersAreRead)
{
    for (const char* s : {"", ".", "-", "+", "-.", "e5", ".e5", "1e", "1e+", "1e-", "1.2.3", "1,5", "0,5", " 1", "1 ",
                          "0x10", "inf", "-inf", "nan", "infinity", "1e400", "-1e400", "--1", "-+1", "1d5", "١"}) {
        double v = 42;
        EXPECT_FALSE(text::parse_double(s, v)) << '"' << s << '"';
    }
    const struct {
        const char* text;
        double value;
    } read[] = {{"0.5", 0.5}, {".5", 0.5}, {"5.", 5}, {"+0.25", 0.25}, {"-0", -0.0}, {"1E2", 100}, {"1e-400", 0},
                {"000000000000000000000000000001.5", 1.5}, {"2.5e-1", 0.25}};
    for (const auto& c : read) {
        double v = 42;
        EXPECT_TRUE(text::parse_double(c.text, v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
    }
}

}  // namespace
