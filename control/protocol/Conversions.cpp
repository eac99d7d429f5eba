#include "protocol/Conversions.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace corvanet::protocol {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number found at the start of a text.
struct LeadingNumber {
    size_t length = 0;     // characters it takes, 0 when the text starts with no number
    double value = 0;      // its value; meaningless when tooLarge
    bool tooLarge = false; // its magnitude is beyond what a double holds
};

// Reads [sign] digits [. digits] [(e|E) [sign] digits] from the start of t, needing at least one
// digit in the mantissa; an exponent marker without digits after it is not part of the number.
LeadingNumber ReadLeadingNumber(std::string_view t)
{
    LeadingNumber number;
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    const size_t mantissaStart = i;
    size_t intDigits = 0;      // digits before the point, leading zeros excluded
    bool nonZeroSeen = false;
    size_t fractionZeros = 0;  // zeros after the point before the first non-zero digit
    size_t mantissaDigits = 0;
    for (; i < t.size() && IsDigit(t[i]); ++i, ++mantissaDigits) {
        nonZeroSeen = nonZeroSeen || t[i] != '0';
        if (nonZeroSeen)
            ++intDigits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        for (; i < t.size() && IsDigit(t[i]); ++i, ++mantissaDigits) {
            if (!nonZeroSeen && t[i] == '0')
                ++fractionZeros;
            nonZeroSeen = nonZeroSeen || t[i] != '0';
        }
    }
    if (mantissaDigits == 0)
        return number; // no number: a lone sign or point does not count
    const size_t mantissaEnd = i;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t j = i + 1;
        if (j < t.size() && (t[j] == '+' || t[j] == '-'))
            ++j;
        if (j < t.size() && IsDigit(t[j])) {
            while (j < t.size() && IsDigit(t[j]))
                ++j;
            i = j;
        }
    }
    number.length = i;

    const char* first = t.data() + mantissaStart;
    const char* last = t.data() + i;
    double magnitude = 0;
    const auto [end, error] = std::from_chars(first, last, magnitude, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Either far too large or far too small. Estimate the decimal exponent to tell which.
        long long exponent = 0;
        if (mantissaEnd < i) {
            size_t j = mantissaEnd + 1;
            const bool negativeExponent = t[j] == '-';
            if (t[j] == '+' || t[j] == '-')
                ++j;
            for (; j < i && exponent < 1'000'000'000; ++j)
                exponent = exponent * 10 + (t[j] - '0');
            if (negativeExponent)
                exponent = -exponent;
        }
        const long long scale = intDigits > 0 ? (long long)intDigits : -(long long)fractionZeros;
        if (nonZeroSeen && scale + exponent > 0)
            number.tooLarge = true;
        else
            magnitude = 0;
    } else if (error != std::errc() || end != last) {
        return LeadingNumber {}; // cannot happen for the shape read above
    }
    number.value = negative ? -magnitude : magnitude;
    return number;
}

// Rounds a number read from a text, as DoubleToNumber does.
std::optional<int32_t> RoundToInt32(const LeadingNumber& number)
{
    if (number.tooLarge)
        return std::nullopt;
    return DoubleToNumber(number.value);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::optional<int32_t> DoubleToNumber(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // Round to the nearest whole number, ties to even, without relying on the FPU's mode.
    const double down = std::floor(value);
    const double rest = value - down;
    double rounded = down;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(down, 2.0) != 0))
        rounded = down + 1;
    if (rounded < double(std::numeric_limits<int32_t>::min()) || rounded > double(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return int32_t(rounded);
}

std::optional<int32_t> TextToNumber(std::string_view t)
{
    const size_t start = t.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return 0;
    return RoundToInt32(ReadLeadingNumber(t.substr(start)));
}

std::optional<int32_t> WholeTextToNumber(std::string_view t)
{
    const std::string_view trimmed = TrimView(t);
    const LeadingNumber number = ReadLeadingNumber(trimmed);
    if (number.length == 0 || number.length != trimmed.size())
        return std::nullopt;
    return RoundToInt32(number);
}

std::optional<bool> TextToFlag(std::string_view t)
{
    const std::string_view trimmed = TrimView(t);
    if (EqualsIgnoringCase(trimmed, "true"))
        return true;
    if (EqualsIgnoringCase(trimmed, "false"))
        return false;
    const LeadingNumber number = ReadLeadingNumber(trimmed);
    if (number.length == 0 || number.length != trimmed.size())
        return std::nullopt;
    return number.tooLarge || number.value != 0;
}

std::string NumberToText(int64_t n)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
    return std::string(buffer, result.ptr);
}

std::string FlagToText(bool b)
{
    return b ? "True" : "False";
}

std::string_view TrimView(std::string_view t)
{
    const size_t first = t.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const size_t last = t.find_last_not_of(' ');
    return t.substr(first, last - first + 1);
}

std::string Trim(std::string_view t)
{
    return std::string(TrimView(t));
}

} // namespace corvanet::protocol
