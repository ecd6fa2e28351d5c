/*
 * Turns doubles into text and text into numbers, through std::to_chars and std::from_chars, which
 * ignore the locale. NumberText takes the shortest digits and places the point itself. The two
 * parsers share a pattern: drop one leading plus, convert, look at the error code, then at where
 * the conversion stopped. Bad input leaves through fail, its text cut by excerpt and escaped by
 * shownText.
 */
#include "number_text.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

namespace image_util {

std::string NumberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Both zeros compare equal to 0, so the sign has to come from signbit.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    // Shortest round-trip digits, as d.ddde±XX.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    const std::size_t ePos = scientific.find('e');
    std::string mantissa = scientific.substr(0, ePos);
    const int exponent = std::stoi(scientific.substr(ePos + 1));

    std::string sign;
    if (mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    // Without its point the mantissa is a plain run of digits: 12.5 arrives as "1.25e+01" and
    // gives digits "125" and exponent 1.
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    if (exponent < -4 || exponent >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        const std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
        // Pads one-digit exponents only: 5 becomes "05", 100 stays as it is.
        if (magnitude.size() < 2) out += "0";
        return out + magnitude;
    }
    // 0.00123 has digits "123" and exponent -3, so two zeros go between the point and the digits.
    if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;

    const auto integerDigits = static_cast<std::size_t>(exponent + 1);
    // 1500 has digits "15" and exponent 3, hence four integer digits: two zeros are added and the
    // result is "1500.0".
    if (digits.size() <= integerDigits) return sign + digits + std::string(integerDigits - digits.size(), '0') + ".0";
    return sign + digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
}

namespace {


[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view reason) {
    throw std::runtime_error(std::string(what) + ": \"" + std::string(text) + "\" " + std::string(reason));
}

// Shortened copy of a value for messages: a 1 MB line is not repeated
// whole, and control characters are shown as escapes, so that a NUL or a
// line end in the value cannot cut or garble the message.
std::string excerpt(std::string_view text) {
    const std::string shown = shownText(std::string(text.substr(0, 60)));
    return shown;
}

}  // namespace

std::string shownText(const std::string& text) {
    constexpr std::size_t SHOWN = 60;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < SHOWN; ++i) {
        // Where char is signed, a byte above 127 would be negative and index before the start of
        // hex below.
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case 0: out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        // Doubled, so that a backslash in the text cannot be taken for the start of an escape.
        case '\\': out += "\\\\"; break;
        default:
            if (c < 32 || c > 126) {
                const char* hex = "0123456789abcdef";
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return text.size() > SHOWN ? out + "..." : out;
}


double parseFiniteDouble(std::string_view text, std::string_view what) {
    if (text.empty()) fail(what, text, "is empty, expected a number");
    std::string_view body = text;
    // from_chars accepts no leading plus. Only one is dropped, so "++5" still fails.
    if (body.front() == '+') body.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Tested before the other errors, so that 1e999 is reported as too large and not as something
    // other than a number.
    if (error == std::errc::result_out_of_range) fail(what, excerpt(text), "is out of the range of a double");
    // from_chars also reads "inf", "infinity" and "nan" in any case; a sign
    // after "+" is not ours to accept.
    if (error != std::errc() || body.empty() || (body.data() != text.data() && body.front() == '-'))
        fail(what, excerpt(text), "is not a number");
    // from_chars stops without an error at the first character it cannot use, as at the x of
    // "1.5x"; only the end pointer shows it.
    if (end != body.data() + body.size()) fail(what, excerpt(text), "has characters after the number");
    if (std::isnan(value)) fail(what, excerpt(text), "is not a number");
    if (std::isinf(value)) fail(what, excerpt(text), "is not finite");
    return value;
}

long long parseInteger(std::string_view text, std::string_view what, long long low, long long high) {
    if (text.empty()) fail(what, text, "is empty, expected a whole number");
    std::string_view body = text;
    if (body.front() == '+') body.remove_prefix(1);
    long long value = 0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // A number too big for long long gets the same message as one outside low to high.
    if (error == std::errc::result_out_of_range)
        fail(what, excerpt(text), "is out of range " + std::to_string(low) + " to " + std::to_string(high));
    if (error != std::errc()) fail(what, excerpt(text), "is not a whole number");
    if (end != body.data() + body.size()) fail(what, excerpt(text), "has characters after the number");
    if (value < low || value > high)
        fail(what, excerpt(text), "is out of range " + std::to_string(low) + " to " + std::to_string(high));
    return value;
}

}  // namespace image_util
