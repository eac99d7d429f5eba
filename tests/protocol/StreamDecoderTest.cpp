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
                      const StreamDecoder::FieldCountFn& fieldsNeeded)
{
    Messages out;
    const size_t step = chunkSize == 0 ? std::max<size_t>(bytes.size(), 1) : chunkSize;
    for (size_t at = 0; at < bytes.size(); at += step)
        for (Message& message : decoder.feed(bytes.substr(at, step), fieldsNeeded))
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
                                         Delivery {"ChunksOf1000", 1000});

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
    EXPECT_EQ(FeedInChunks(decoder, Wire(sent), GetParam().chunkSize, Requests), sent);
    EXPECT_EQ(decoder.pendingSize(), 0u);
    EXPECT_FALSE(decoder.resynchronising());
}

INSTANTIATE_TEST_SUITE_P(StreamDecoder, Delivered, kDeliveries,
                         testsupport::RowName());

// Garbage ahead of three good messages; what must come out, however the stream is cut.
struct GarbageCase {
    const char* name;
    std::string garbage;
    Messages expected; // besides the three good messages
};

// The first good message has a two-character code, which the junk in front must not hide.
const Messages kGood = {PortListRequest(), TransmitRequest("hello", 3), RxRequest(true, 2)};

class AfterGarbage : public testing::TestWithParam<std::tuple<GarbageCase, Delivery>> {};

TEST_P(AfterGarbage, GoodMessagesArrive)
{
    const auto& [garbage, delivery] = GetParam();
    Messages expected = garbage.expected;
    expected.insert(expected.end(), kGood.begin(), kGood.end());
    StreamDecoder decoder;
    EXPECT_EQ(FeedInChunks(decoder, garbage.garbage + Wire(kGood), delivery.chunkSize, Requests), expected);
    EXPECT_EQ(decoder.pendingSize(), 0u);
    EXPECT_FALSE(decoder.resynchronising());
}

INSTANTIATE_TEST_SUITE_P(StreamDecoder, AfterGarbage,
    testing::Combine(
        testing::Values(
            // Longer than any code: dropped, and the decoder picks up the code in front of the
            // next delimiter.
            GarbageCase {"FieldTooLongForACode", Spread(std::string(40, 'z')), {}},
            // A message that never ends: dropped past the pending limit.
            GarbageCase {"PendingPastLimit", Spread("2Quiv48" + std::string(70000, 'z')), {}},
            // The same with one more byte: the good messages arrive at the other byte alignment.
            GarbageCase {"PendingPastLimitShifted", Spread("2Quiv48" + std::string(70000, 'z')) + "z", {}},
            GarbageCase {"RawJunkShifted", std::string(2 * 70000 + 1, 'z'), {}},
            GarbageCase {"ZeroBytesShifted", std::string(2 * 70000 + 1, '\0'), {}}),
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

// A partial message that nothing followed within the idle limit is dropped, so a stray byte
// before a request costs nothing once the sender pauses; a message cut by the network and
// finished in time still arrives.
TEST(StreamDecoder, PartialMessageIdlePastTheLimitIsDropped)
{
    using namespace std::chrono_literals;
    const auto t0 = StreamDecoder::Clock::now();
    const std::string bytes = Wire({TransmitRequest("hello", 2)});
    for (const std::string stray : {"x", "Q", "2", "2kQk"}) {
        StreamDecoder decoder;
        EXPECT_TRUE(decoder.feed(stray, Requests, t0).empty());
        EXPECT_EQ(decoder.feed(bytes, Requests, t0 + StreamDecoder::kIdleLimit),
                  Messages {TransmitRequest("hello", 2)})
            << "after stray \"" << stray << "\"";
    }

    StreamDecoder decoder;
    EXPECT_TRUE(decoder.feed(std::string_view(bytes).substr(0, 7), Requests, t0).empty());
    EXPECT_EQ(decoder.feed(std::string_view(bytes).substr(7), Requests, t0 + 200ms),
              Messages {TransmitRequest("hello", 2)});
}

// When the reader held the stream back (back-pressure), the time it held it does not count:
// the rest of a cut message arriving long after the cut, but soon after reading resumed, is kept.
TEST(StreamDecoder, IdleTimeRestartsWhenTheReaderResumes)
{
    using namespace std::chrono_literals;
    const auto t0 = StreamDecoder::Clock::now();
    const std::string bytes = Wire({TransmitRequest("hello", 2)});
    StreamDecoder decoder;
    EXPECT_TRUE(decoder.feed(std::string_view(bytes).substr(0, 7), Requests, t0).empty());
    decoder.restartIdleClock(t0 + 2s);
    EXPECT_EQ(decoder.feed(std::string_view(bytes).substr(7), Requests, t0 + 2s + 10ms),
              Messages {TransmitRequest("hello", 2)});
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
        decoder.feed(std::string_view(junk).substr(at, 101), Requests);
        ASSERT_LE(decoder.pendingSize(), 1000u) << "after byte " << at;
    }
    EXPECT_TRUE(decoder.resynchronising());
    EXPECT_EQ(decoder.feed(Wire({OpenRequest(1)}), Requests), Messages {OpenRequest(1)});
}

TEST(StreamDecoder, StrayBytesCostOnlyTheMessagesAround)
{
    // Stray bytes shift the byte alignment of everything after them. The decoder must find the
    // alignment again, lose only messages near the damage, and make up none.
    const Messages sent = {TransmitRequest("first", 1), RxRequest(true, 2),  TransmitRequest("third", 3),
                           OpenRequest(4),              CloseRequest(5),     TransmitRequest("sixth", 6),
                           SignalRequest(false, 7),     OpenRequest(8)};
    for (const std::string& stray : {std::string("x"), std::string(3, '\0'), std::string("Q"), std::string("12345")}) {
        StreamDecoder decoder;
        const Messages got = decoder.feed(stray + Wire(sent), Requests);
        std::vector<size_t> positions;
        for (const Message& message : got) {
            if (Requests(message[0]) == 0)
                continue; // unknown codes are dropped by the caller
            const auto at = std::find(sent.begin(), sent.end(), message);
            ASSERT_NE(at, sent.end()) << "made-up message after stray \"" << stray << "\": " << message[0];
            positions.push_back(size_t(at - sent.begin()));
        }
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
        // Everything from the third message on arrives.
        ASSERT_GE(positions.size(), 6u) << "stray \"" << stray << "\"";
        EXPECT_EQ(std::vector<size_t>(positions.end() - 6, positions.end()), (std::vector<size_t> {2, 3, 4, 5, 6, 7}))
            << "stray \"" << stray << "\"";
    }
}

TEST(StreamDecoder, ViewsOfFieldsWithoutCopies)
{
    StreamDecoder decoder;
    std::vector<std::vector<std::string>> seen;
    decoder.feed(Wire({OpenRequest(3), TransmitRequest("data", 1)}), Requests,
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
