/*
 * Builds the protocol's messages as lists of text fields and encodes them for the wire. Each
 * builder puts its kind's catalogue code in field 0, then its values as text, through Build or
 * FlagAndPort. Lookups by code scan kCatalogue linearly and match only entries of the given
 * direction, because the same codes are used by both requests and replies. EncodeMessage joins the
 * fields with kDelimiter, placing one after every field including the last, and then scrambles the
 * result.
 */
#include "protocol/Catalogue.h"

#include "protocol/Codec.h"
#include "protocol/Conversions.h"

namespace corvanet::protocol {

namespace {

// A message of a kind: its code, then the given fields.
Message Build(Kind kind, std::initializer_list<std::string> fields)
{
    Message message;
    // Reserving the catalogue's count, code included, avoids regrowth when the given fields match
    // it.
    message.reserve(size_t(InfoOf(kind).fields));
    message.emplace_back(InfoOf(kind).code);
    message.insert(message.end(), fields);
    return message;
}

Message FlagAndPort(Kind kind, bool on, int32_t port)
{
    return Build(kind, {FlagToText(on), NumberToText(port)});
}

} // namespace

std::optional<Kind> KindOf(Direction direction, std::string_view code)
{
    // The direction must match as well as the code: "1" is the serial setup request and also the
    // serial setup reply.
    for (const KindInfo& entry : kCatalogue)
        if (entry.direction == direction && entry.code == code)
            return entry.kind;
    return std::nullopt;
}

int FieldCount(Direction direction, std::string_view code)
{
    const auto kind = KindOf(direction, code);
    // An unknown code gives 0, which lets callers treat 0 as "no such message".
    return kind ? InfoOf(*kind).fields : 0;
}

bool IsCodePrefix(Direction direction, std::string_view text)
{
    // For example, with requests, text "1" matches both "1" and "10"; empty text matches the first
    // entry of the direction.
    for (const KindInfo& entry : kCatalogue)
        if (entry.direction == direction && entry.code.starts_with(text))
            return true;
    return false;
}

Message SerialSetupRequest(const std::array<PortSerialFields, kPortCount>& ports)
{
    Message message;
    message.reserve(size_t(InfoOf(Kind::SerialSetupRequest).fields));
    message.emplace_back(InfoOf(Kind::SerialSetupRequest).code);
    // Three fields per port, plus the code and the filler, make 2 + 3 × kPortCount fields, which
    // equals the catalogue's 50 when kPortCount is 16.
    for (const PortSerialFields& port : ports) {
        message.push_back(port.settings);
        message.push_back(port.handshake);
        message.push_back(port.comPort);
    }
    message.emplace_back("Dummy"); // a filler field, never read
    return message;
}

Message TransmitRequest(const std::string& data, int32_t port)
{
    return Build(Kind::TransmitRequest, {data, NumberToText(port)});
}

Message RtsRequest(bool on, int32_t port)
{
    return FlagAndPort(Kind::RtsRequest, on, port);
}

Message DtrRequest(bool on, int32_t port)
{
    return FlagAndPort(Kind::DtrRequest, on, port);
}

Message RxRequest(bool on, int32_t port)
{
    return FlagAndPort(Kind::RxRequest, on, port);
}

Message SignalRequest(bool on, int32_t port)
{
    return FlagAndPort(Kind::SignalRequest, on, port);
}

Message AdvancedSettingsRequest(int32_t inBuf, int32_t outBuf, int32_t inLen, bool dtr, bool rts, int32_t port)
{
    return Build(Kind::AdvancedSettingsRequest, {NumberToText(inBuf), NumberToText(outBuf), NumberToText(inLen),
                                                 FlagToText(dtr), FlagToText(rts), NumberToText(port)});
}

Message OpenRequest(int32_t port)
{
    return Build(Kind::OpenRequest, {NumberToText(port)});
}

Message CloseRequest(int32_t port)
{
    return Build(Kind::CloseRequest, {NumberToText(port)});
}

Message PortListRequest()
{
    return Build(Kind::PortListRequest, {"asdf"}); // the second field is never read
}

Message SerialSetupReply(const std::string& result)
{
    return Build(Kind::SerialSetupReply, {result});
}

Message ReceivedDataReply(const std::string& data, int32_t port)
{
    return Build(Kind::ReceivedDataReply, {data, NumberToText(port)});
}

Message SignalReply(const std::string& cd, const std::string& cts, const std::string& dsr, const std::string& ri,
                    int32_t port)
{
    // Only the line states are trimmed; the port number is produced by NumberToText.
    return Build(Kind::SignalReply, {Trim(cd), Trim(cts), Trim(dsr), Trim(ri), NumberToText(port)});
}

Message PortListReply(const std::string& list)
{
    return Build(Kind::PortListReply, {list});
}

Message ReturnReply(const std::string& value)
{
    return Build(Kind::ReturnReply, {value});
}

Message NoticeReply(const std::string& text)
{
    return Build(Kind::NoticeReply, {text});
}

Message IgnoredReply()
{
    return SerialSetupReply("True");
}

std::optional<std::string> EncodeMessage(const Message& message)
{
    // Mode 1 scrambles. For example, {"8", "3"} joins to "8", delimiter, "3", delimiter, and then
    // a filler follows every character, doubling the length. An empty message joins to empty text
    // and gives nullopt.
    return ScrambleText(JoinFields(message, kDelimiter), 1);
}

} // namespace corvanet::protocol
