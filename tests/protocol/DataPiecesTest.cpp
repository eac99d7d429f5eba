// Cutting port data into pieces that travel as consecutive messages.
#include "protocol/DataPieces.h"

#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "protocol/Conversions.h"
#include "protocol/StreamDecoder.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <random>

namespace corvanet::protocol {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using Pieces = std::vector<std::string>;

struct PiecesCase {
    const char* name;
    std::string data;
    size_t maxLength;
    Pieces expected;
};

class Cut : public testing::TestWithParam<PiecesCase> {};

// Pieces are at most maxLength long, and each delimiter in the data is cut after its fifth
// character, so no piece holds the whole delimiter. Empty data still yields one empty piece.
TEST_P(Cut, IntoPieces)
{
    EXPECT_EQ(SplitDataForSending(GetParam().data, GetParam().maxLength), GetParam().expected);
}

// When the length limit already splits a delimiter, no extra cut is made ("abQu", "iv48"). With
// limit 8, the delimiter cuts alone give pieces of 5, 6 and 1. A zero limit behaves as 1.
INSTANTIATE_TEST_SUITE_P(DataPieces, Cut,
    testing::Values(
        PiecesCase {"EmptyDataOneEmptyPiece", "", 100, {""}},
        PiecesCase {"PlainData", "hello", 100, {"hello"}},
        PiecesCase {"DelimiterAtStart", "Quiv48abc", 100, {"Quiv4", "8abc"}},
        PiecesCase {"DelimiterInMiddle", "xQuiv48y", 100, {"xQuiv4", "8y"}},
        PiecesCase {"DelimiterAtEnd", "abQuiv48", 100, {"abQuiv4", "8"}},
        PiecesCase {"DelimiterRepeated", "Quiv48Quiv48", 100, {"Quiv4", "8Quiv4", "8"}},
        PiecesCase {"OnlyAPrefixOfTheDelimiter", "abQuiv4", 100, {"abQuiv4"}},
        PiecesCase {"OtherLetterCase", "quiv48", 100, {"quiv48"}},
        PiecesCase {"LongerThanLimit", "abcdefgh", 3, {"abc", "def", "gh"}},
        PiecesCase {"LimitCutsThroughDelimiter", "abQuiv48cd", 4, {"abQu", "iv48", "cd"}},
        PiecesCase {"LimitAndDelimiter", "Quiv48Quiv48", 8, {"Quiv4", "8Quiv4", "8"}},
        PiecesCase {"ZeroLimitTakenAsOne", "ab", 0, {"a", "b"}}),
    testsupport::RowName());

// Data of every byte value with the delimiter (and its prefixes) sprinkled in.
std::string AwkwardData(size_t length, unsigned seed)
{
    // Seeded, so each call with the same seed gives the same data. Each step adds the full
    // delimiter (1 in 4), a prefix of 0 to 5 of its characters (1 in 4), or one random byte (1 in
    // 2).
    std::mt19937 random(seed);
    std::string data;
    while (data.size() < length) {
        switch (random() % 4) {
        case 0: data += kDelimiter; break;
        case 1: data += kDelimiter.substr(0, random() % 6); break;
        default: data += char(random() % 256); break;
        }
    }
    return data;
}

TEST(DataPieces, PiecesRebuildTheDataAndKeepTheRules)
{
    // Limits around the six-character delimiter (5, 6, 7), plus 16363, the longest data a message
    // with a one-digit port can carry (MaxData's first row).
    for (size_t maxLength : {1u, 5u, 6u, 7u, 64u, 16363u}) {
        const std::string data = AwkwardData(20000, unsigned(maxLength));
        const Pieces pieces = SplitDataForSending(data, maxLength);
        std::string rebuilt;
        for (const std::string& piece : pieces) {
            EXPECT_LE(piece.size(), maxLength);
            EXPECT_EQ(piece.find(kDelimiter), std::string::npos);
            // Each piece comes back whole from a message: no delimiter forms where it meets
            // the delimiters around it.
            const Message message {"2", piece, "3"};
            ASSERT_EQ(SplitFields(JoinFields(message, kDelimiter), kDelimiter), message);
            rebuilt += piece;
        }
        EXPECT_EQ(rebuilt, data) << "max length " << maxLength;
    }
}

struct MaxDataCase {
    const char* name;
    std::string code;
    int32_t port;
    size_t expected;
};

class MaxData : public testing::TestWithParam<MaxDataCase> {};

// The longest data length makes the joined {code, data, port} exactly kMaxScrambleInput. For code
// "2" and port 3 the rest is 1 + 1 + 3 * 6 = 20 characters, so the data gets 16383 - 20 = 16363. A
// two-character port such as 15 or -1 leaves one less. One more byte must make encoding fail.
TEST_P(MaxData, FillsTheScramblerExactly)
{
    const MaxDataCase& c = GetParam();
    const size_t longest = MaxDataPerMessage(c.code, c.port);
    EXPECT_EQ(longest, c.expected);
    const Message fits {c.code, std::string(longest, 'd'), NumberToText(c.port)};
    const Message tooLong {c.code, std::string(longest + 1, 'd'), NumberToText(c.port)};
    EXPECT_EQ(JoinFields(fits, kDelimiter).size(), kMaxScrambleInput);
    EXPECT_TRUE(EncodeMessage(fits));
    EXPECT_FALSE(EncodeMessage(tooLong));
}

INSTANTIATE_TEST_SUITE_P(DataPieces, MaxData,
    testing::Values(
        MaxDataCase {"OneDigitPort", "2", 3, 16383 - 20},
        MaxDataCase {"TwoDigitPort", "2", 15, 16383 - 21},
        MaxDataCase {"NegativePort", "2", -1, 16383 - 21}),
    testsupport::RowName());

TEST(DataPieces, LongDataArrivesWholeThroughTheDecoder)
{
    const std::string data = AwkwardData(50000, 7);
    const int32_t port = 11;
    std::string stream;
    // 50000 bytes in pieces of at most 16362 make at least four messages, and they are joined into
    // one stream with nothing between them.
    for (const std::string& piece : SplitDataForSending(data, MaxDataPerMessage("2", port))) {
        const auto encoded = EncodeMessage(ReceivedDataReply(piece, port));
        ASSERT_TRUE(encoded);
        stream += *encoded;
    }

    StreamDecoder decoder;
    std::string received;
    // The callback lets the decoder look up how many fields a reply with a given code has. The
    // messages must come out in sending order for field 1 to rebuild the data.
    for (const Message& message : decoder.feed(stream, [](std::string_view code) { return FieldCount(Direction::Reply, code); })) {
        ASSERT_EQ(message.size(), 3u);
        EXPECT_EQ(message[0], "2");
        EXPECT_EQ(message[2], "11");
        received += message[1];
    }
    EXPECT_EQ(received, data);
}

} // namespace
} // namespace corvanet::protocol
