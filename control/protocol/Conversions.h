#pragma once

// Conversions between field texts and numbers or flags. Numbers travel as plain decimal text,
// flags as "True" and "False". Parsing is independent of the process locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanet::protocol {

// The number at the start of t: leading spaces skipped, an optional sign, digits, an optional
// '.' and fraction, an optional exponent (e or E, optional sign, digits); the parse stops at the
// first character that cannot continue the number. No number gives 0. The value is rounded to
// the nearest whole number, ties to even ("2.5" gives 2, "3.5" gives 4). Fails (nullopt) when the
// rounded value does not fit 32 bits.
std::optional<int32_t> TextToNumber(std::string_view t);

// A number given as a double, rounded the way TextToNumber rounds (ties to even). Fails
// (nullopt) when it is not finite or the rounded value does not fit 32 bits.
std::optional<int32_t> DoubleToNumber(double value);

// "True" or "False" in any letter case, or a number (false when it is 0, true otherwise); spaces
// around either are allowed. Anything else, the empty text included, fails.
std::optional<bool> TextToFlag(std::string_view t);

// Like TextToNumber, but the whole text (spaces around allowed) must be the number: an empty or
// partly numeric text fails.
std::optional<int32_t> WholeTextToNumber(std::string_view t);

// Decimal, no spaces, a minus sign for negatives.
std::string NumberToText(int64_t n);

// "True" or "False".
std::string FlagToText(bool b);

// Removes leading and trailing space characters (only ' ': tabs and other bytes are kept).
std::string Trim(std::string_view t);

// Trim without copying: a view of t without its leading and trailing spaces.
std::string_view TrimView(std::string_view t);

} // namespace corvanet::protocol
