// Whole messages out of a scrambled byte stream, however it is cut and whatever garbage it holds.
#include "protocol/StreamDecoder.h"

#include "protocol/Catalogue.h"
#include "protocol/Codec.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvanet::protocol {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using Messages = std::vector<Message>;

int Requests(std::string_view code)
{
    return FieldCount(Direction::Request, code);
}

// How a server and a client frame what they receive.
const StreamDecoder::Framing kAtServer = StreamDecoder::FramingOf(Direction::Request);
const StreamDecoder::Framing kAtClient = StreamDecoder::FramingOf(Direction::Reply);

int Replies(std::string_view code)
{
    return FieldCount(Direction::Reply, code);
}

std::string Wire(const Messages& messages)
{
    std::string bytes;
    for (const Message& message : messages) {
        const auto encoded = EncodeMessage(message);
        EXPECT_TRUE(encoded) << "message too long to encode";
        bytes += encoded.value_or("");
    }
    return bytes;
}

// Text in pairs with a fixed filler, for junk longer than the scrambler takes.
std::string Spread(std::string_view text)
{
    std::string bytes;
    for (char c : text) {
        bytes += c;
        bytes += 'k';
    }
    return bytes;
}

// Feeds bytes in chunks of chunkSize (0: all at once) and collects what comes out.
Messages FeedInChunks(StreamDecoder& decoder, std::string_view bytes, size_t chunkSize,
                      const StreamDecoder::Framing& framing = kAtServer)
{
    Messages out;
    const size_t step = chunkSize == 0 ? std::max<size_t>(bytes.size(), 1) : chunkSize;
    for (size_t at = 0; at < bytes.size(); at += step)
        for (Message& message : decoder.feed(bytes.substr(at, step), framing))
            out.push_back(std::move(message));
    return out;
}

std::string EveryByteButTheDelimiter()
{
    std::string data;
    for (int i = 0; i < 256; ++i)
        data += char(i);
    return data + " ab ";
}

struct Delivery {
    const char* name;
    size_t chunkSize;
};

const auto kDeliveries = testing::Values(Delivery {"WholeStream", 0}, Delivery {"ByteByByte", 1},
                                         Delivery {"OddChunks", 3}, Delivery {"ChunksOf64", 64},
                                         Delivery {"ChunksOf1000", 1000}, Delivery {"TcpSegments", 1460});

class Delivered : public testing::TestWithParam<Delivery> {};

TEST_P(Delivered, MessagesArriveWholeAndInOrder)
{
    std::array<PortSerialFields, kPortCount> ports;
    ports.fill({"115200,N,8,1", "0", "2"});
    const Messages sent = {
        SerialSetupRequest(ports),
        TransmitRequest(EveryByteButTheDelimiter(), 3),
        RtsRequest(true, 15),
        PortListRequest(),
        TransmitRequest("", 0),
        AdvancedSettingsRequest(1024, 512, 1, true, false, 7),
    };
    StreamDecoder decoder;
    EXPECT_EQ(FeedInChunks(decoder, Wire(sent), GetParam().chunkSize), sent);
    EXPECT_EQ(decoder.pendingSize(), 0u);
    EXPECT_FALSE(decoder.holdsPartialMessage());
}

INSTANTIATE_TEST_SUITE_P(StreamDecoder, Delivered, kDeliveries,
                         testsupport::RowName());

// Garbage, in arrivals cut every way, ahead of three good messages that come one write each,
// as peers send them: all three arrive.
struct GarbageCase {
    const char* name;
    std::string garbage;
};

// The first good message has a two-character code, which the junk in front must not hide.
const Messages kGood = {PortListRequest(), TransmitRequest("hello", 3), RxRequest(true, 2)};

class AfterGarbage : public testing::TestWithParam<std::tuple<GarbageCase, Delivery>> {};

TEST_P(AfterGarbage, GoodMessagesArrive)
{
    const auto& [garbage, delivery] = GetParam();
    StreamDecoder decoder;
    Messages got = FeedInChunks(decoder, garbage.garbage, delivery.chunkSize);
    for (const Message& message : got)
        EXPECT_EQ(Requests(message[0]), 0) << "garbage made up a request \"" << message[0] << "\"";
    got.clear();
    for (const Message& message : kGood)
        for (Message& out : decoder.feed(Wire({message}), kAtServer))
            got.push_back(std::move(out));
    EXPECT_EQ(got, kGood);
    EXPECT_EQ(decoder.pendingSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(StreamDecoder, AfterGarbage,
    testing::Combine(
        testing::Values(
            // Longer than any code: dropped.
            GarbageCase {"FieldTooLongForACode", Spread(std::string(40, 'z'))},
            // A message that never ends: dropped past the pending limit.
            GarbageCase {"PendingPastLimit", Spread("2Quiv48" + std::string(70000, 'z'))},
            // The same with one more byte: the good messages arrive at the other byte alignment.
            GarbageCase {"PendingPastLimitShifted", Spread("2Quiv48" + std::string(70000, 'z')) + "z"},
            GarbageCase {"RawJunkShifted", std::string(2 * 70000 + 1, 'z')},
            GarbageCase {"ZeroBytesShifted", std::string(2 * 70000 + 1, '\0')}),
        kDeliveries),
    testsupport::RowName());

TEST(StreamDecoder, HalfPairWaitsForItsFiller)
{
    const Message message = OpenRequest(4);
    const std::string bytes = Wire({message});
    StreamDecoder decoder;
    // Five bytes end on a real character: three characters are in, the next byte is a filler.
    EXPECT_TRUE(decoder.feed(std::string_view(bytes).substr(0, 5), Requests).empty());
    EXPECT_EQ(decoder.pendingSize(), 3u);
    EXPECT_EQ(decoder.feed(std::string_view(bytes).substr(5), Requests), Messages {message});
}

TEST(StreamDecoder, UnknownCodesAreWholeAtTheirCode)
{
    StreamDecoder decoder;
    EXPECT_EQ(decoder.feed(Wire({{"42"}}), Requests), (Messages {{"42"}}));
    // A reply code "7" does not exist: on the client side it is just one field.
    EXPECT_EQ(decoder.feed(Wire({{"7"}}), Replies), (Messages {{"7"}}));
    EXPECT_EQ(decoder.feed(Wire({OpenRequest(1)}), Requests), Messages {OpenRequest(1)});
}

// A message whose code the receiving side does not know (or knows only in the other direction)
// cannot be framed: the rest of its arrival goes, and the next arrival is read afresh, so no
// later message takes its fields or its port from the damage.
struct ForeignCase {
    const char* name;
    Message foreign;
    bool atServer;            // framed as requests (a server) or as replies (a client)
    std::string unknownCode;  // the first field the receiver takes as a code and does not know
    Messages next;            // sent after it, one arrival each
};

class ForeignMessage : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignMessage, DropsTheRestOfItsArrivalAndNothingLater)
{
    const ForeignCase& c = GetParam();
    const auto count = c.atServer ? StreamDecoder::FieldCountFn(Requests) : StreamDecoder::FieldCountFn(Replies);
    StreamDecoder decoder;
    const Messages first = decoder.feed(Wire({c.foreign}), count);
    // Whatever was framed before it, the arrival ends with the unknown code: the rest is dropped.
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), Message {c.unknownCode});
    EXPECT_EQ(decoder.pendingSize(), 0u);
    for (const Message& message : c.next)
        EXPECT_EQ(decoder.feed(Wire({message}), count), Messages {message});
}

INSTANTIATE_TEST_SUITE_P(
    StreamDecoder, ForeignMessage,
    testing::Values(
        ForeignCase {"UnknownCodeBeforeTransmits", {"11", "Hello", "2"}, true, "11",
                     Messages(5, TransmitRequest("2", 2))},
        // A reply "3" read as a request "3" leaves three fields over, which must not frame on.
        ForeignCase {"ReplyAtAServer", SignalReply("True", "False", "False", "False", 5), true, "False",
                     {TransmitRequest("x", 2), OpenRequest(3)}},
        ForeignCase {"CloseRequestAtAClient", CloseRequest(3), false, "9", {ReceivedDataReply("x", 3)}},
        ForeignCase {"OpenRequestAtAClient", {"8", "1", "2", "data", "3"}, false, "8",
                     {ReceivedDataReply("to port 3", 3), ReceivedDataReply("again", 3)}}),
    testsupport::RowName());

TEST(StreamDecoder, AnUnknownCodeInTheMiddleOfAnArrivalEndsIt)
{
    StreamDecoder decoder;
    const Messages got = decoder.feed(Wire({OpenRequest(1), {"zz"}, OpenRequest(2)}), Requests);
    EXPECT_EQ(got, (Messages {OpenRequest(1), {"zz"}}));
    EXPECT_EQ(decoder.feed(Wire({OpenRequest(3)}), Requests), Messages {OpenRequest(3)});
}

// A stray byte (or a few) in an arrival of its own costs nothing but itself: when the next
// arrival comes, what is held cannot begin a known message together with it, and the arrival is
// read from its own first byte. Strays that could begin a code ("2", "1", "10") included.
TEST(StreamDecoder, AStrayInAnArrivalOfItsOwnCostsOnlyItself)
{
    const Messages sent = {TransmitRequest("hello", 2), PortListRequest(), CloseRequest(3)};
    for (const std::string& stray : std::vector<std::string> {"x", "Q", "2", "2kQk", "1", "1k0k", "9k", "8kQkuk",
                                                              std::string(3, '\0'), "12345"}) {
        for (const Message& message : sent) {
            StreamDecoder decoder;
            EXPECT_TRUE(decoder.feed(stray, kAtServer).empty()) << "stray \"" << stray << "\"";
            EXPECT_EQ(decoder.feed(Wire({message}), kAtServer), Messages {message})
                << "after stray \"" << stray << "\" came " << message[0];
        }
    }
}

// A message cut anywhere is completed when its rest comes: however long that takes, no later
// arrival is read as a new message while a known message's fields are still due.
TEST(StreamDecoder, AMessageCutAnywhereWaitsForItsRest)
{
    const Message message = TransmitRequest("data ending in a code 9", 2);
    const std::string bytes = Wire({message});
    // The last byte is the filler of the last character: the message is whole without it.
    for (size_t cut = 1; cut + 1 < bytes.size(); ++cut) {
        StreamDecoder decoder;
        EXPECT_TRUE(decoder.feed(std::string_view(bytes).substr(0, cut), kAtServer).empty()) << "cut at " << cut;
        EXPECT_TRUE(decoder.holdsPartialMessage()) << "cut at " << cut;
        EXPECT_EQ(decoder.feed(std::string_view(bytes).substr(cut), kAtServer), Messages {message}) << "cut at " << cut;
    }
}

TEST(StreamDecoder, GivesBackTheStorageOfALongMessage)
{
    // Longer than a sender makes, but within the pending limit: the decoder takes it whole.
    const std::string data(40000, 'a');
    const std::string bytes = Spread("2Quiv48" + data + "Quiv481Quiv48");
    StreamDecoder decoder;
    EXPECT_TRUE(decoder.feed(std::string_view(bytes).substr(0, bytes.size() - 2), Requests).empty());
    EXPECT_GT(decoder.capacity(), data.size());
    EXPECT_EQ(decoder.feed(std::string_view(bytes).substr(bytes.size() - 2), Requests),
              (Messages {{"2", data, "1"}}));
    EXPECT_LE(decoder.capacity(), 16u * 1024u);
}

TEST(StreamDecoder, CodeIsTrimmedForItsCountButFieldsKeepSpaces)
{
    std::vector<std::string> asked;
    const auto counting = [&asked](std::string_view code) {
        asked.emplace_back(code);
        return Requests(code);
    };
    const Messages sent = {{" 8 ", "1"}, {"2", " ab ", " 3 "}};
    StreamDecoder decoder;
    EXPECT_EQ(decoder.feed(Wire(sent), counting), sent);
    EXPECT_EQ(asked, (std::vector<std::string> {"8", "2"}));
}

TEST(StreamDecoder, FieldCountCanChangeBetweenReads)
{
    StreamDecoder decoder;
    const Message reply = SerialSetupReply("True"); // as a request, "1" would need 50 fields
    EXPECT_EQ(decoder.feed(Wire({reply}), Replies), Messages {reply});
    EXPECT_EQ(decoder.feed(Wire({RtsRequest(true, 2)}), Requests), Messages {RtsRequest(true, 2)});

    // A message still arriving is counted by the count in force when its next bytes come.
    const std::string bytes = Wire({reply});
    EXPECT_TRUE(decoder.feed(std::string_view(bytes).substr(0, bytes.size() - 1), Requests).empty());
    EXPECT_EQ(decoder.feed(std::string_view(bytes).substr(bytes.size() - 1), Replies), Messages {reply});
}

TEST(StreamDecoder, PendingTextStaysWithinTheLimit)
{
    StreamDecoder decoder(1000);
    const std::string junk = Spread("2Quiv48" + std::string(5000, 'z'));
    for (size_t at = 0; at < junk.size(); at += 101) {
        EXPECT_TRUE(decoder.feed(std::string_view(junk).substr(at, 101), kAtServer).empty());
        ASSERT_LE(decoder.pendingSize(), 1000u) << "after byte " << at;
    }
    EXPECT_EQ(decoder.feed(Wire({OpenRequest(1)}), kAtServer), Messages {OpenRequest(1)});
}

TEST(StreamDecoder, StrayBytesCostOnlyTheMessageGluedToThem)
{
    // Stray bytes shift the byte alignment of what follows them in their arrival, and a delimiter
    // after them may stand between two fields as well as between two messages: the decoder makes
    // up no message from them and loses nothing but their own arrival.
    const Messages sent = {TransmitRequest("ends in 9", 1), RxRequest(true, 2),  TransmitRequest("third", 3),
                           OpenRequest(4),                  CloseRequest(5),     TransmitRequest("sixth 8", 6),
                           SignalRequest(false, 7),         OpenRequest(8)};
    for (const std::string& stray : {std::string("x"), std::string(3, '\0'), std::string("Q"), std::string("12345"),
                                     std::string("2"), std::string("9k")}) {
        StreamDecoder decoder;
        Messages got = decoder.feed(stray + Wire({sent[0]}), kAtServer);
        for (const Message& message : got)
            EXPECT_TRUE(Requests(message[0]) == 0 || message == sent[0])
                << "made-up message after stray \"" << stray << "\": " << message[0];
        got.clear();
        for (size_t k = 1; k < sent.size(); ++k)
            for (Message& message : decoder.feed(Wire({sent[k]}), kAtServer))
                got.push_back(std::move(message));
        EXPECT_EQ(got, Messages(sent.begin() + 1, sent.end())) << "stray \"" << stray << "\"";
    }
}

TEST(StreamDecoder, ViewsOfFieldsWithoutCopies)
{
    StreamDecoder decoder;
    std::vector<std::vector<std::string>> seen;
    decoder.feed(Wire({OpenRequest(3), TransmitRequest("data", 1)}), kAtServer,
                 [&seen](std::span<const std::string_view> fields) {
                     seen.emplace_back(fields.begin(), fields.end());
                 });
    EXPECT_EQ(seen, (Messages {OpenRequest(3), TransmitRequest("data", 1)}));
}

TEST(StreamDecoder, ResetForgetsAHalfMessage)
{
    StreamDecoder decoder;
    const std::string bytes = Wire({TransmitRequest("abc", 1)});
    decoder.feed(std::string_view(bytes).substr(0, 9), Requests);
    ASSERT_GT(decoder.pendingSize(), 0u);
    decoder.reset();
    EXPECT_EQ(decoder.pendingSize(), 0u);
    EXPECT_EQ(decoder.feed(Wire({OpenRequest(2)}), Requests), Messages {OpenRequest(2)});
}

} // namespace
} // namespace corvanet::protocol
