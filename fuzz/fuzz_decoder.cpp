// Fuzz target: the stream decoder, fed arbitrary bytes cut into arbitrary arrivals, framed as
// requests or replies. Checks, besides the sanitizers: every message handed on has the field
// count of its code (one field for an unknown code); the pending text stays within its limit;
// and after a pause past the idle limit, a sound message sent alone is decoded exactly, whatever
// came before.
#include "Arrivals.h"

#include "protocol/Catalogue.h"
#include "protocol/Codec.h"
#include "protocol/Conversions.h"
#include "protocol/StreamDecoder.h"

#include <cstdio>
#include <cstdlib>

using corvanet::protocol::Direction;
using corvanet::protocol::StreamDecoder;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_decoder: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Direction direction = data[0] & 1 ? Direction::Reply : Direction::Request;
    const auto fieldsNeeded = [direction](std::string_view code) {
        return corvanet::protocol::FieldCount(direction, code);
    };
    // A small limit now and then, so that overflow and resynchronisation are reached often.
    const size_t limit = data[0] & 2 ? 300 : StreamDecoder::kDefaultPendingLimit;
    StreamDecoder decoder(limit);

    auto now = StreamDecoder::Clock::time_point() + std::chrono::hours(1);
    const auto check = [&](std::span<const std::string_view> fields) {
        require(!fields.empty(), "a message without a code");
        const int count = fieldsNeeded(corvanet::protocol::TrimView(fields[0]));
        require(fields.size() == size_t(count < 1 ? 1 : count), "a message with the wrong field count");
    };
    for (const fuzzing::Arrival& arrival : fuzzing::CutIntoArrivals(data, size)) {
        now += arrival.afterPause ? StreamDecoder::kIdleLimit : std::chrono::milliseconds(1);
        decoder.feed(arrival.bytes, fieldsNeeded, check, now);
        require(decoder.pendingSize() <= limit, "pending text past its limit");
        require(decoder.capacity() <= 4 * (limit + 64 * 1024), "decoder storage past its bound");
    }

    // Recovery: a sound message alone after a pause arrives exactly as sent.
    const corvanet::protocol::Message sound = direction == Direction::Request
                                                  ? corvanet::protocol::TransmitRequest("recovered", 7)
                                                  : corvanet::protocol::ReceivedDataReply("recovered", 7);
    const auto bytes = corvanet::protocol::EncodeMessage(sound);
    const auto got = decoder.feed(*bytes, fieldsNeeded, now + StreamDecoder::kIdleLimit);
    require(got.size() == 1 && got[0] == sound, "a sound message after a pause was not decoded");
    return 0;
}
