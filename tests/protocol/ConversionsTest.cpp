// Conversions between field texts and numbers or flags.
#include "protocol/Conversions.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvanet::protocol {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// Bounds for the rows at the edges of the 32-bit range.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

struct NumberCase {
    const char* name;
    std::string text;
    std::optional<int32_t> expected;
};

class LeadingNumber : public testing::TestWithParam<NumberCase> {};

// Leading spaces (not tabs) are skipped, then a sign, digits, fraction and exponent are read up to
// the first character that cannot extend the number. Halves round to even. Text with no number
// gives 0, not failure; nullopt comes only when the rounded value leaves the 32-bit range.
TEST_P(LeadingNumber, ReadsTheNumberAtTheStart)
{
    EXPECT_EQ(TextToNumber(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// "25E-1" is 2.5, which rounds to 2. "5e" stops before the e. "- 3" stops after the sign with no
// digits, giving 0. "2147483647.5" rounds to the even 2147483648, one past kMax, so it fails.
// "1e-400" gives 0, while 400 nines fail.
INSTANTIATE_TEST_SUITE_P(Conversions, LeadingNumber,
    testing::Values(
        NumberCase {"Letters", "abc", 0},
        NumberCase {"Empty", "", 0},
        NumberCase {"OnlySpaces", "   ", 0},
        NumberCase {"LeadingSpacesTrailingText", " 12x", 12},
        NumberCase {"TrailingSpaces", "7  ", 7},
        NumberCase {"Exponent", "1e3", 1000},
        NumberCase {"UpperExponentWithSign", "25E-1", 2},
        NumberCase {"ExponentWithoutDigitsStops", "5e", 5},
        NumberCase {"ExponentSignWithoutDigitsStops", "5e+x", 5},
        NumberCase {"Negative", "-1", -1},
        NumberCase {"PlusSign", "+7", 7},
        NumberCase {"LeadingZero", "03", 3},
        NumberCase {"TieRoundsDownToEven", "2.5", 2},
        NumberCase {"TieRoundsUpToEven", "3.5", 4},
        NumberCase {"NegativeTieToEven", "-2.5", -2},
        NumberCase {"HalfRoundsToZero", ".5", 0},
        NumberCase {"AboveHalfRoundsUp", "2.51", 3},
        NumberCase {"PointWithoutFraction", "4.", 4},
        NumberCase {"LoneSign", "-", 0},
        NumberCase {"SpaceAfterSignStops", "- 3", 0},
        NumberCase {"SpaceInsideStops", "1 2", 1},
        NumberCase {"TabIsNoSpace", "\t5", 0},
        NumberCase {"CommaStops", "1,5", 1},
        NumberCase {"Largest", "2147483647", kMax},
        NumberCase {"Smallest", "-2147483648", kMin},
        NumberCase {"TieBelowLargestStays", "2147483646.5", 2147483646},
        NumberCase {"TieAboveLargestFails", "2147483647.5", std::nullopt},
        NumberCase {"TooLarge", "99999999999", std::nullopt},
        NumberCase {"TooSmall", "-2147483649", std::nullopt},
        NumberCase {"HugeExponent", "1e400", std::nullopt},
        NumberCase {"TinyExponent", "1e-400", 0},
        NumberCase {"ManyDigits", std::string(400, '9'), std::nullopt}),
    testsupport::RowName());

class WholeNumber : public testing::TestWithParam<NumberCase> {};

// The number is read the same way, but only spaces may surround it: empty, all-space or partly
// numeric text gives nullopt instead of 0.
TEST_P(WholeNumber, NeedsTheWholeText)
{
    EXPECT_EQ(WholeTextToNumber(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Conversions, WholeNumber,
    testing::Values(
        NumberCase {"Plain", "2", 2},
        NumberCase {"SpacesAround", " 42 ", 42},
        NumberCase {"Negative", "-3", -3},
        NumberCase {"Exponent", "2E2", 200},
        NumberCase {"TieToEven", "0.5", 0},
        NumberCase {"Empty", "", std::nullopt},
        NumberCase {"OnlySpaces", "  ", std::nullopt},
        NumberCase {"PartlyNumeric", "12x", std::nullopt},
        NumberCase {"Letters", "None", std::nullopt},
        NumberCase {"TooLarge", "99999999999", std::nullopt}),
    testsupport::RowName());

struct FlagCase {
    const char* name;
    std::string text;
    std::optional<bool> expected;
};

class Flag : public testing::TestWithParam<FlagCase> {};

// "True" and "False" are matched in any letter case, with surrounding spaces. Any other text must
// be a whole number, and any nonzero value is true: 0.4 is not rounded to 0, and 1e400, which
// TextToNumber refuses, still counts as true.
TEST_P(Flag, ReadsWordsAndNumbers)
{
    EXPECT_EQ(TextToFlag(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(Conversions, Flag,
    testing::Values(
        FlagCase {"True", "True", true},
        FlagCase {"False", "False", false},
        FlagCase {"UpperCase", "FALSE", false},
        FlagCase {"MixedCase", "tRuE", true},
        FlagCase {"SpacesAround", " true ", true},
        FlagCase {"Zero", "0", false},
        FlagCase {"ZeroFraction", "0.0", false},
        FlagCase {"MinusOne", "-1", true},
        FlagCase {"SmallFraction", "0.4", true},
        FlagCase {"HugeNumber", "1e400", true},
        FlagCase {"Empty", "", std::nullopt},
        FlagCase {"OtherWord", "yes", std::nullopt},
        FlagCase {"WordWithTail", "Truex", std::nullopt},
        FlagCase {"NumberWithTail", "1x", std::nullopt}),
    testsupport::RowName());

// NumberToText takes 64-bit values, as the minimum row shows; FlagToText writes the capitalised
// words that TextToFlag reads back.
TEST(Conversions, NumbersAndFlagsToText)
{
    EXPECT_EQ(NumberToText(0), "0");
    EXPECT_EQ(NumberToText(15), "15");
    EXPECT_EQ(NumberToText(-5), "-5");
    EXPECT_EQ(NumberToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(FlagToText(true), "True");
    EXPECT_EQ(FlagToText(false), "False");
}

// Only ' ' is removed, and only at the ends: "\t a\t" starts and ends with a tab, so its inner
// space stays too.
TEST(Conversions, TrimRemovesSpacesOnly)
{
    EXPECT_EQ(Trim(" a b  "), "a b");
    EXPECT_EQ(Trim("\t a\t"), "\t a\t");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
}

} // namespace
} // namespace corvanet::protocol
