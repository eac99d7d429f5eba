#include "protocol/Catalogue.h"

#include "protocol/Codec.h"
#include "protocol/Conversions.h"

namespace corvanet::protocol {

namespace {

struct CodeCount {
    std::string_view code;
    int fields;
};

constexpr std::array<CodeCount, 10> kRequestCounts = {{
    {"1", 50}, {"2", 3}, {"3", 3}, {"4", 3}, {"5", 3}, {"6", 3}, {"7", 7}, {"8", 2}, {"9", 2}, {"10", 2},
}};

constexpr std::array<CodeCount, 6> kReplyCounts = {{
    {"1", 2}, {"2", 3}, {"3", 6}, {"4", 2}, {"5", 2}, {"6", 2},
}};

Message FlagAndPort(const char* code, bool on, int32_t port)
{
    return {code, FlagToText(on), NumberToText(port)};
}

} // namespace

int FieldCount(Direction direction, std::string_view code)
{
    const auto find = [code](const auto& table) {
        for (const CodeCount& entry : table)
            if (entry.code == code)
                return entry.fields;
        return 0;
    };
    return direction == Direction::Request ? find(kRequestCounts) : find(kReplyCounts);
}

Message SerialSetupRequest(const std::array<PortSerialFields, kPortCount>& ports)
{
    Message message;
    message.reserve(2 + 3 * ports.size());
    message.emplace_back("1");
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
    return {"2", data, NumberToText(port)};
}

Message RtsRequest(bool on, int32_t port)
{
    return FlagAndPort("3", on, port);
}

Message DtrRequest(bool on, int32_t port)
{
    return FlagAndPort("4", on, port);
}

Message RxRequest(bool on, int32_t port)
{
    return FlagAndPort("5", on, port);
}

Message SignalRequest(bool on, int32_t port)
{
    return FlagAndPort("6", on, port);
}

Message AdvancedSettingsRequest(int32_t inBuf, int32_t outBuf, int32_t inLen, bool dtr, bool rts, int32_t port)
{
    return {"7",           NumberToText(inBuf), NumberToText(outBuf), NumberToText(inLen),
            FlagToText(dtr), FlagToText(rts),   NumberToText(port)};
}

Message OpenRequest(int32_t port)
{
    return {"8", NumberToText(port)};
}

Message CloseRequest(int32_t port)
{
    return {"9", NumberToText(port)};
}

Message PortListRequest()
{
    return {"10", "asdf"}; // the second field is never read
}

Message SerialSetupReply(const std::string& result)
{
    return {"1", result};
}

Message ReceivedDataReply(const std::string& data, int32_t port)
{
    return {"2", data, NumberToText(port)};
}

Message SignalReply(const std::string& cd, const std::string& cts, const std::string& dsr, const std::string& ri,
                    int32_t port)
{
    return {"3", Trim(cd), Trim(cts), Trim(dsr), Trim(ri), NumberToText(port)};
}

Message PortListReply(const std::string& list)
{
    return {"4", list};
}

Message ReturnReply(const std::string& value)
{
    return {"5", value};
}

Message NoticeReply(const std::string& text)
{
    return {"6", text};
}

std::optional<std::string> EncodeMessage(const Message& message)
{
    return ScrambleText(JoinFields(message, kDelimiter), 1);
}

} // namespace corvanet::protocol
