// Joining, splitting, scrambling and unscrambling of message texts.
#include "protocol/Codec.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

namespace corvanet::protocol {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using Fields = std::vector<std::string>;

// True when c equals any FillerTable entry after the first; every filler in scrambled text must
// pass this, and FillersComeFromDrawnEntriesAndVary expects 16 such values.
bool IsDrawnFiller(char c)
{
    const auto& table = FillerTable();
    return std::find(table.begin() + 1, table.end(), c) != table.end();
}

// JoinFields writes the delimiter after every field, the last included: "abc" + "Quiv48" + "1" +
// "Quiv48" is 16 characters, which mode 1 doubles to 32, with real characters at even offsets and
// a filler at each odd one.
TEST(Codec, WorkedExampleTravelsAndComesBack)
{
    const std::string joined = JoinFields({"abc", "1"}, kDelimiter);
    ASSERT_EQ(joined, "abcQuiv481Quiv48");

    const auto scrambled = ScrambleText(joined, 1);
    ASSERT_TRUE(scrambled);
    ASSERT_EQ(scrambled->size(), 32u);
    for (size_t i = 0; i < joined.size(); ++i) {
        EXPECT_EQ((*scrambled)[2 * i], joined[i]) << "real character " << i;
        EXPECT_TRUE(IsDrawnFiller((*scrambled)[2 * i + 1])) << "filler after character " << i;
    }

    // Mode 0 keeps only the even offsets, which gives back the joined text.
    const auto unscrambled = ScrambleText(*scrambled, 0);
    ASSERT_TRUE(unscrambled);
    EXPECT_EQ(*unscrambled, joined);
    EXPECT_EQ(SplitFields(*unscrambled, kDelimiter), Fields({"abc", "1"}));
}

// Rows that must survive both directions: joining gives joined, and splitting joined gives the
// fields back.
struct JoinSplitCase {
    const char* name;
    Fields fields;
    std::string joined;
};

class JoinSplit : public testing::TestWithParam<JoinSplitCase> {};

TEST_P(JoinSplit, JoinsAndSplitsBack)
{
    const JoinSplitCase& c = GetParam();
    EXPECT_EQ(JoinFields(c.fields, kDelimiter), c.joined);
    EXPECT_EQ(SplitFields(c.joined, kDelimiter), c.fields);
}

// In PrefixOfDelimiterInField, the first full "Quiv48" begins after the field's own "Quiv4", so
// the split comes out right. The explicit lengths 2 and 15 keep the NULs.
INSTANTIATE_TEST_SUITE_P(Codec, JoinSplit,
    testing::Values(
        JoinSplitCase {"EmptyFieldBetweenOthers", {"a", "", "b"}, "aQuiv48Quiv48bQuiv48"},
        JoinSplitCase {"OneEmptyField", {""}, "Quiv48"},
        JoinSplitCase {"NoFields", {}, ""},
        JoinSplitCase {"SpacesKept", {" 2 ", "  "}, " 2 Quiv48  Quiv48"},
        JoinSplitCase {"PrefixOfDelimiterInField", {"Quiv4", "8"}, "Quiv4Quiv488Quiv48"},
        JoinSplitCase {"ZeroAndHighBytes", {std::string("\0\xff", 2), "\x80"}, std::string("\0\xffQuiv48\x80Quiv48", 15)}),
    testsupport::RowName());

// Only text closed by a delimiter becomes a field: anything after the last delimiter, including a
// cut-off "Quiv4", is dropped. Matching is case-sensitive.
struct SplitCase {
    const char* name;
    std::string text;
    Fields pieces;
};

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, GivesThePiecesBeforeEachDelimiter)
{
    EXPECT_EQ(SplitFields(GetParam().text, kDelimiter), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Codec, Split,
    testing::Values(
        SplitCase {"TextAfterLastDelimiterDropped", "abcQuiv48def", {"abc"}},
        SplitCase {"NoDelimiter", "abc", {}},
        SplitCase {"EmptyText", "", {}},
        SplitCase {"LetterCaseCounts", "abcquiv48QUIV48", {}},
        SplitCase {"DelimiterInsideFieldMakesTwo", "xQuiv48yQuiv48", {"x", "y"}},
        SplitCase {"DelimiterCutAtEnd", "aQuiv48bQuiv4", {"a"}},
        SplitCase {"DelimiterFirst", "Quiv48a", {""}}),
    testsupport::RowName());

// Length limits of the three routines: where they stop accepting.
struct LimitCase {
    const char* name;
    bool split; // SplitFields, else ScrambleText with mode
    // Used only by scrambling rows: 1 scrambles, 0 unscrambles, and any other value gives empty
    // text rather than failure.
    int mode;
    size_t length;
    std::optional<size_t> resultLength; // nullopt: the routine fails
};

class Limits : public testing::TestWithParam<LimitCase> {};

// got stays nullopt when the routine fails, so a row compares the optional result as a whole.
TEST_P(Limits, AcceptOrRefuseByLength)
{
    const LimitCase& c = GetParam();
    const std::string text(c.length, 'a');
    std::optional<size_t> got;
    if (c.split) {
        if (auto pieces = SplitFields(text, kDelimiter))
            got = pieces->size();
    } else if (auto result = ScrambleText(text, c.mode)) {
        got = result->size();
    }
    EXPECT_EQ(got, c.resultLength);
}

// Scrambling takes 1 to 16383 characters and doubles them. Unscrambling takes up to 32766 (2 *
// 16383) and halves them. Both refuse empty text. Any other mode gives empty text even for length
// 0. Splitting takes up to 32766 characters; 32766 letters without a delimiter give zero fields.
INSTANTIATE_TEST_SUITE_P(Codec, Limits,
    testing::Values(
        LimitCase {"ScrambleOneChar", false, 1, 1, 2},
        LimitCase {"ScrambleLongest", false, 1, 16383, 32766},
        LimitCase {"ScrambleTooLong", false, 1, 16384, std::nullopt},
        LimitCase {"ScrambleEmpty", false, 1, 0, std::nullopt},
        LimitCase {"UnscrambleLongest", false, 0, 32766, 16383},
        LimitCase {"UnscrambleTooLong", false, 0, 32767, std::nullopt},
        LimitCase {"UnscrambleEmpty", false, 0, 0, std::nullopt},
        LimitCase {"OtherModeGivesEmptyText", false, 2, 10, 0},
        LimitCase {"NegativeModeGivesEmptyText", false, -1, 0, 0},
        LimitCase {"SplitLongest", true, 0, 32766, 0},
        LimitCase {"SplitTooLong", true, 0, 32767, std::nullopt}),
    testsupport::RowName());

struct UnscrambleCase {
    const char* name;
    size_t length;
    std::string expected;
};

class UnscrambleLength : public testing::TestWithParam<UnscrambleCase> {};

// Odd lengths only come from damaged input; half the length is rounded to even.
TEST_P(UnscrambleLength, KeepsRoundedHalf)
{
    // The text is a prefix of "ABCDEFGH", so the result is its even-offset characters cut to the
    // rounded half: length 7 has half 3, rounded to 4, giving "ACEG"; length 5 has half 2, kept,
    // giving "AC" and dropping E.
    const std::string text = std::string("ABCDEFGH").substr(0, GetParam().length);
    EXPECT_EQ(ScrambleText(text, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Codec, UnscrambleLength,
    testing::Values(
        UnscrambleCase {"One", 1, ""},
        UnscrambleCase {"Two", 2, "A"},
        UnscrambleCase {"Three", 3, "AC"},
        UnscrambleCase {"Five", 5, "AC"},
        UnscrambleCase {"Six", 6, "ACE"},
        UnscrambleCase {"Seven", 7, "ACEG"}),
    testsupport::RowName());

TEST(Codec, EveryByteValueRoundTripsAtEveryLength)
{
    // Lengths around the 16- and 32-byte blocks of the vectorised scrambling and copy, with
    // every byte value.
    std::string all;
    // Since 7 is odd, any 256 consecutive values of i * 7 cover every byte value once, so the 768
    // bytes hold each value three times in a scattered order.
    for (int i = 0; i < 3 * 256; ++i)
        all += char(i * 7);
    // Every length from 1 to 80 is tried, then every 37th length (117, 154, ...) up to 768.
    for (size_t length = 1; length <= all.size(); length += (length < 80 ? 1 : 37)) {
        const std::string text = all.substr(0, length);
        const auto scrambled = ScrambleText(text, 1);
        ASSERT_TRUE(scrambled) << length;
        EXPECT_EQ(ScrambleText(*scrambled, 0), text) << length;
    }
}

TEST(Codec, UnscrambleReadsNoByteBeyondItsInput)
{
    // Input in a buffer of its exact size, so that a sanitised build catches any read past it;
    // odd lengths end on a real character.
    for (size_t n = 1; n <= 100; ++n) {
        // A heap block of exactly n bytes with no terminating zero, passed as a string_view so the
        // routine sees only those n bytes.
        std::unique_ptr<char[]> exact(new char[n]);
        std::string expected;
        for (size_t i = 0; i < n; ++i) {
            exact[i] = char('a' + i % 26);
            if (i % 2 == 0)
                expected += exact[i];
        }
        const size_t half = n / 2;
        // expected first holds every even-offset character, ceil(n / 2) of them, and is then cut
        // to the rounded half. For n = 7: half 3 is odd, so 4 are kept. For n = 5: half 2 stays,
        // dropping the third. For even n, all n / 2 are kept.
        expected.resize(n % 2 == 1 && half % 2 == 1 ? half + 1 : half);
        EXPECT_EQ(ScrambleText(std::string_view(exact.get(), n), 0), expected) << n;
    }
}

TEST(Codec, FillersComeFromDrawnEntriesAndVary)
{
    // The longest text scrambling accepts, so that each call draws 16383 fillers.
    const std::string text(16383, 'x');
    const auto first = ScrambleText(text, 1);
    const auto second = ScrambleText(text, 1);
    ASSERT_TRUE(first && second);
    std::set<char> seen;
    for (size_t i = 1; i < first->size(); i += 2) {
        ASSERT_TRUE(IsDrawnFiller((*first)[i])) << "offset " << i;
        seen.insert((*first)[i]);
    }
    EXPECT_EQ(seen.size(), 16u) << "all 16 drawn entries should appear in 16383 draws";
    EXPECT_NE(*first, *second) << "fillers should differ from one sending to the next";
    // Different fillers still unscramble to the same text, because unscrambling ignores odd
    // offsets.
    EXPECT_EQ(ScrambleText(*first, 0), ScrambleText(*second, 0));
}

TEST(Codec, FillersNeverSpellTheDelimiter)
{
    // Checks every table entry, the first included, against each character of the delimiter.
    for (char filler : FillerTable())
        EXPECT_EQ(kDelimiter.find(filler), std::string_view::npos) << filler;
}

} // namespace
} // namespace corvanet::protocol
