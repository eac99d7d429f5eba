// Fuzz target: the stream decoder, fed arbitrary bytes cut into arbitrary arrivals, framed as
// requests or replies. Checks, besides the sanitizers: every message handed on has the field
// count of its code (one field for an unknown code); the pending text stays within its limit;
// a sound message sent alone after the garbage is decoded exactly unless the garbage left part
// of a message waiting for its rest; and a well-formed stream made from the same bytes gives
// the same messages whole and cut into the arrivals.
#include "Arrivals.h"

#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "protocol/Conversions.h"
#include "protocol/StreamDecoder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using corvanet::protocol::Direction;
using corvanet::protocol::Message;
using corvanet::protocol::StreamDecoder;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_decoder: %s\n", what);
        std::abort();
    }
}

// Well-formed messages of the direction made from the input: each byte picks a kind, the bytes
// after it up to the next 0xFF fill its data field.
std::vector<Message> SoundMessages(const uint8_t* data, size_t size, Direction direction)
{
    using namespace corvanet::protocol;
    std::vector<Message> messages;
    size_t at = 0;
    while (at < size) {
        const uint8_t pick = data[at++];
        std::string text;
        while (at < size && data[at] != 0xFF && text.size() < 200)
            text += char(data[at++]);
        if (text.find(kDelimiter) != std::string::npos)
            continue;
        const int32_t port = pick % 16;
        if (direction == Direction::Request) {
            switch (pick % 4) {
            case 0: messages.push_back(TransmitRequest(text, port)); break;
            case 1: messages.push_back(OpenRequest(port)); break;
            case 2: messages.push_back(PortListRequest()); break;
            default: messages.push_back(RtsRequest(pick & 0x10, port)); break;
            }
        } else {
            switch (pick % 3) {
            case 0: messages.push_back(ReceivedDataReply(text, port)); break;
            case 1: messages.push_back(PortListReply(text)); break;
            default: messages.push_back(SignalReply("True", "False", "True", "False", port)); break;
            }
        }
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Direction direction = data[0] & 1 ? Direction::Reply : Direction::Request;
    const StreamDecoder::Framing framing = StreamDecoder::FramingOf(direction);
    // A small limit now and then, so that overflow is reached often.
    const size_t limit = data[0] & 2 ? 300 : StreamDecoder::kDefaultPendingLimit;
    StreamDecoder decoder(limit);

    const auto check = [&](std::span<const std::string_view> fields) {
        require(!fields.empty(), "a message without a code");
        const int count = framing.fieldsNeeded(corvanet::protocol::TrimView(fields[0]));
        require(fields.size() == size_t(count < 1 ? 1 : count), "a message with the wrong field count");
    };
    const auto arrivals = fuzzing::CutIntoArrivals(data, size);
    for (const fuzzing::Arrival& arrival : arrivals) {
        decoder.feed(arrival.bytes, framing, check);
        require(decoder.pendingSize() <= limit, "pending text past its limit");
        require(decoder.capacity() <= 4 * (limit + 64 * 1024), "decoder storage past its bound");
    }

    // Recovery: a sound message in an arrival of its own arrives exactly as sent, unless what came
    // before left part of a message that the sound one may complete.
    const Message sound = direction == Direction::Request ? corvanet::protocol::TransmitRequest("recovered", 7)
                                                          : corvanet::protocol::ReceivedDataReply("recovered", 7);
    const auto soundBytes = corvanet::protocol::EncodeMessage(sound);
    const bool waitingForARest = decoder.holdsPartialMessage();
    const auto got = decoder.feed(*soundBytes, framing);
    if (!waitingForARest)
        require(got.size() == 1 && got[0] == sound, "a sound message after garbage was not decoded");

    // Cut independence: a well-formed stream gives the same messages however it arrives.
    if (size > 2) {
        const std::vector<Message> sent = SoundMessages(data + 2, size - 2, direction);
        std::string stream;
        for (const Message& message : sent)
            stream += corvanet::protocol::EncodeMessage(message).value_or("");
        std::string seed(reinterpret_cast<const char*>(data), 2);
        seed += stream;
        StreamDecoder cutDecoder;
        std::vector<Message> cutGot;
        for (const fuzzing::Arrival& arrival :
             fuzzing::CutIntoArrivals(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()))
            for (Message& message : cutDecoder.feed(arrival.bytes, framing))
                cutGot.push_back(std::move(message));
        require(cutGot == sent, "a well-formed stream lost or changed messages when cut into arrivals");
        require(!cutDecoder.holdsPartialMessage(), "a well-formed stream left a partial message");
    }
    return 0;
}
