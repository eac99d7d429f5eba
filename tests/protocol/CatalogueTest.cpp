// The requests and replies: their field counts and how the builders lay out their fields.
#include "protocol/Catalogue.h"

#include "protocol/Codec.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

namespace corvanet::protocol {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// Expected field count for a code in one direction; 0 means that direction has no message with
// that code.
struct CountCase {
    const char* name;
    Direction direction;
    std::string code;
    int fields;
};

class Count : public testing::TestWithParam<CountCase> {};

// The code is matched as text, so only the exact decimal form counts, as the rows "02" and " 2"
// show.
TEST_P(Count, OfCode)
{
    EXPECT_EQ(FieldCount(GetParam().direction, GetParam().code), GetParam().fields);
}

constexpr Direction kRequest = Direction::Request;
constexpr Direction kReply = Direction::Reply;

// Request "1" has 50 fields, the code plus three per port plus a closing field
// (SerialSetupOfInitialSettings gives 1 + 3 * 16 + 1). The tables are kept per direction: replies
// have no "7" or "10" although requests do.
INSTANTIATE_TEST_SUITE_P(Catalogue, Count,
    testing::Values(
        CountCase {"RequestSerialSetup", kRequest, "1", 50},
        CountCase {"RequestTransmit", kRequest, "2", 3},
        CountCase {"RequestSignal", kRequest, "6", 3},
        CountCase {"RequestAdvanced", kRequest, "7", 7},
        CountCase {"RequestOpen", kRequest, "8", 2},
        CountCase {"RequestPortList", kRequest, "10", 2},
        CountCase {"ReplySerialSetup", kReply, "1", 2},
        CountCase {"ReplyReceivedData", kReply, "2", 3},
        CountCase {"ReplySignals", kReply, "3", 6},
        CountCase {"ReplyNotice", kReply, "6", 2},
        CountCase {"ReplyHasNoSeven", kReply, "7", 0},
        CountCase {"ReplyHasNoTen", kReply, "10", 0},
        CountCase {"RequestHasNoEleven", kRequest, "11", 0},
        CountCase {"LeadingZeroIsNoCode", kRequest, "02", 0},
        CountCase {"SpacesAreNoCode", kRequest, " 2", 0},
        CountCase {"EmptyIsNoCode", kReply, "", 0}),
    testsupport::RowName());

// built holds the builder's output, computed when the table is made; expected is the literal field
// list it must equal.
struct BuildCase {
    const char* name;
    Direction direction;
    Message built;
    Message expected;
};

class Build : public testing::TestWithParam<BuildCase> {};

// Besides the layout, this checks that each builder agrees with FieldCount for its own first
// field, so a builder and the catalogue cannot drift apart.
TEST_P(Build, LaysOutFieldsAndMatchesTheCount)
{
    const BuildCase& c = GetParam();
    EXPECT_EQ(c.built, c.expected);
    ASSERT_FALSE(c.built.empty());
    EXPECT_EQ(int(c.built.size()), FieldCount(c.direction, c.built[0]));
}

// Transmitted and received data keep their spaces, SignalReply trims each flag text (" True "
// becomes "True"), and PortListReply keeps its trailing space.
INSTANTIATE_TEST_SUITE_P(Catalogue, Build,
    testing::Values(
        BuildCase {"Transmit", kRequest, TransmitRequest(" ab ", 3), {"2", " ab ", "3"}},
        BuildCase {"Rts", kRequest, RtsRequest(true, 0), {"3", "True", "0"}},
        BuildCase {"Dtr", kRequest, DtrRequest(false, 15), {"4", "False", "15"}},
        BuildCase {"Rx", kRequest, RxRequest(true, 2), {"5", "True", "2"}},
        BuildCase {"Signal", kRequest, SignalRequest(false, 9), {"6", "False", "9"}},
        BuildCase {"Advanced", kRequest, AdvancedSettingsRequest(1024, 512, 1, true, false, 7),
                   {"7", "1024", "512", "1", "True", "False", "7"}},
        BuildCase {"Open", kRequest, OpenRequest(2), {"8", "2"}},
        BuildCase {"CloseNegativePort", kRequest, CloseRequest(-1), {"9", "-1"}},
        BuildCase {"PortList", kRequest, PortListRequest(), {"10", "asdf"}},
        BuildCase {"SerialSetupReply", kReply, SerialSetupReply("False"), {"1", "False"}},
        BuildCase {"ReceivedData", kReply, ReceivedDataReply(" x ", 4), {"2", " x ", "4"}},
        BuildCase {"SignalsTrimmed", kReply, SignalReply(" True ", "False ", "True", " False", 5),
                   {"3", "True", "False", "True", "False", "5"}},
        BuildCase {"PortListKeepsTrailingSpace", kReply, PortListReply("1 2 5 "), {"4", "1 2 5 "}},
        BuildCase {"Return", kReply, ReturnReply("5"), {"5", "5"}},
        BuildCase {"Notice", kReply, NoticeReply("hello"), {"6", "hello"}}),
    testsupport::RowName());

// Each port gets a distinct third field, k + 2, so a field written at the wrong index is caught.
// Port k fills indices 1 + 3k to 3 + 3k, so the last port, 15, ends at index 48 and index 49 holds
// "Dummy".
TEST(Catalogue, SerialSetupOfInitialSettings)
{
    std::array<PortSerialFields, kPortCount> ports;
    for (size_t k = 0; k < ports.size(); ++k)
        ports[k] = {"115200,N,8,1", "0", std::to_string(k + 2)};

    const Message message = SerialSetupRequest(ports);

    ASSERT_EQ(message.size(), 50u);
    EXPECT_EQ(int(message.size()), FieldCount(Direction::Request, "1"));
    EXPECT_EQ(message.front(), "1");
    EXPECT_EQ(message.back(), "Dummy");
    for (size_t k = 0; k < kPortCount; ++k) {
        EXPECT_EQ(message[1 + 3 * k], "115200,N,8,1") << "port " << k;
        EXPECT_EQ(message[2 + 3 * k], "0") << "port " << k;
        EXPECT_EQ(message[3 + 3 * k], std::to_string(k + 2)) << "port " << k;
    }
}

TEST(Catalogue, EncodedMessageDecodesBack)
{
    // The explicit length 4 keeps the leading NUL in the data; the data also carries a byte above
    // 0x7f.
    const Message message = TransmitRequest(std::string("\0 d\xe9", 4), 12);
    const auto encoded = EncodeMessage(message);
    ASSERT_TRUE(encoded);
    // Scrambling writes one filler after every character, so the encoded text is exactly twice the
    // joined text.
    EXPECT_EQ(encoded->size(), 2 * JoinFields(message, kDelimiter).size());
    // Mode 0 is the reverse of scrambling, and splitting the result must give back every field
    // unchanged.
    const auto joined = ScrambleText(*encoded, 0);
    ASSERT_TRUE(joined);
    EXPECT_EQ(SplitFields(*joined, kDelimiter), message);
}

TEST(Catalogue, EncodingRefusesAMessageTooLongToScramble)
{
    // "2" + data + "1": 1 + 3 * 6 + 1 characters besides the data.
    EXPECT_TRUE(EncodeMessage(TransmitRequest(std::string(16383 - 20, 'd'), 1)));
    // One more data character makes the joined text 16384 characters long, one past the longest
    // text ScrambleText accepts (see ScrambleTooLong in CodecTest).
    EXPECT_FALSE(EncodeMessage(TransmitRequest(std::string(16383 - 19, 'd'), 1)));
    // An empty message joins to empty text, which the scrambler refuses (ScrambleEmpty).
    EXPECT_FALSE(EncodeMessage(Message {}));
}

} // namespace
} // namespace corvanet::protocol
