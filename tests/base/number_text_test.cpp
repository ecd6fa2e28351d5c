/*
 * Pins down the text form of doubles and the strict parsing of numbers. Expected texts are
 * compared character by character, and the parsers are fed both good and bad input; a refusal must
 * be a std::runtime_error whose message names the key it was given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "number_text.hpp"

using image_util::NumberText;

TEST(NumberText, Table) {
    struct Case {
        double value;
        const char* text;
    };
    // The rows sit on both sides of the change to exponents: 0.0001 is written plainly but 1e-05
    // is not, and 9999999999999998.0 is but 1e+16 is not. Whole values keep ".0", and comparing
    // text tells -0.0 from 0.0, which compare equal as numbers.
    const Case cases[] = {
        {3.0, "3.0"},
        {12.5, "12.5"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e-05, "1e-05"},
        {1.5e-07, "1.5e-07"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {9.0, "9.0"},
        {-3.0, "-3.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {99.9999, "99.9999"},
        {62.9, "62.9"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.text;
    EXPECT_EQ(NumberText(std::nan("")), "nan");
}

TEST(NumberText, RoundTripsExactly) {
    const double values[] = {1.0 / 3.0, 3.0 / 81.0, 9.0 / 3e10, 0.1, 123456.789, 2.0 / 3.0 * 1e-8, 7e22};
    // Exact equality is intended: the text must carry enough digits to give back the same double.
    for (double v : values) EXPECT_EQ(std::stod(NumberText(v)), v) << NumberText(v);
}

TEST(ParseNumbers, Doubles) {
    using image_util::parseFiniteDouble;
    EXPECT_EQ(parseFiniteDouble("12.5", "k"), 12.5);
    EXPECT_EQ(parseFiniteDouble("-3", "k"), -3.0);
    EXPECT_EQ(parseFiniteDouble("1e-05", "k"), 1e-05);
    EXPECT_EQ(parseFiniteDouble("+9", "k"), 9.0);
    // Not-a-number spellings and infinities have different reasons. "0x10" counts as 0 followed by
    // leftover characters, so hexadecimal is refused.
    const std::pair<const char*, const char*> bad[] = {
        {"", "is empty"},
        {"abc", "is not a number"},
        {"1.5x", "has characters after the number"},
        {"nan", "is not a number"},
        {"-NaN", "is not a number"},
        {"inf", "is not finite"},
        {"-inf", "is not finite"},
        {"+Infinity", "is not finite"},
        {"1e999", "is out of the range of a double"},
        {" 1", "is not a number"},
        {"1 ", "has characters after the number"},
        {"0x10", "has characters after the number"},
        {"-", "is not a number"},
        {".", "is not a number"},
        {"+-5", "is not a number"},
    };
    for (const auto& [text, reason] : bad) {
        try {
            parseFiniteDouble(text, "zoomX1");
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("zoomX1"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << text << ": " << e.what();
        }
    }
}

TEST(ParseNumbers, Integers) {
    using image_util::parseInteger;
    EXPECT_EQ(parseInteger("8", "zoom_choice", 0, 8), 8);
    EXPECT_EQ(parseInteger("0", "zoom_choice", 0, 8), 0);
    // 9 and -1 lie just outside the inclusive range 0 to 8, and the last entry is too large for 64
    // bits.
    for (const char* bad : {"9", "-1", "", "1.0", "x", "99999999999999999999999"}) {
        try {
            parseInteger(bad, "zoom_choice", 0, 8);
            ADD_FAILURE() << "accepted \"" << bad << "\"";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("zoom_choice"), std::string::npos) << e.what();
        }
    }
}
