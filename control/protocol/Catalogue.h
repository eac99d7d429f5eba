#pragma once

// The catalogue of messages between a client and a server: requests (client to server) and
// replies (server to client). The same code means different things in the two directions; a
// receiver tells them apart by its own role.

#include "PortIndex.h" // beside this header, also where it is installed

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanet::protocol {

// The fields of one message; field 0 is its code.
using Message = std::vector<std::string>;

enum class Direction { Request, Reply };

// Every message of the protocol, requests then replies.
enum class Kind {
    SerialSetupRequest, TransmitRequest, RtsRequest, DtrRequest, RxRequest, SignalRequest,
    AdvancedSettingsRequest, OpenRequest, CloseRequest, PortListRequest,
    SerialSetupReply, ReceivedDataReply, SignalReply, PortListReply, ReturnReply, NoticeReply,
};
inline constexpr size_t kKindCount = 16;

// One entry of the catalogue: what a message of this kind is called and how it is framed.
struct KindInfo {
    Kind kind;
    std::string_view code; // field 0
    Direction direction;
    int fields;            // fields the message holds, its code included
    std::string_view name;
};

// The catalogue, in the order of Kind. Field counts, builders and receivers' dispatch tables
// are read from it; nothing else writes a code or a field count.
inline constexpr std::array<KindInfo, kKindCount> kCatalogue = {{
    {Kind::SerialSetupRequest, "1", Direction::Request, 50, "serial setup of all ports"},
    {Kind::TransmitRequest, "2", Direction::Request, 3, "transmit"},
    {Kind::RtsRequest, "3", Direction::Request, 3, "set RTS"},
    {Kind::DtrRequest, "4", Direction::Request, 3, "set DTR"},
    {Kind::RxRequest, "5", Direction::Request, 3, "receive switch"},
    {Kind::SignalRequest, "6", Direction::Request, 3, "line report switch"},
    {Kind::AdvancedSettingsRequest, "7", Direction::Request, 7, "advanced settings"},
    {Kind::OpenRequest, "8", Direction::Request, 2, "open port"},
    {Kind::CloseRequest, "9", Direction::Request, 2, "close port"},
    {Kind::PortListRequest, "10", Direction::Request, 2, "list ports"},
    {Kind::SerialSetupReply, "1", Direction::Reply, 2, "serial setup result"},
    {Kind::ReceivedDataReply, "2", Direction::Reply, 3, "received data"},
    {Kind::SignalReply, "3", Direction::Reply, 6, "line states"},
    {Kind::PortListReply, "4", Direction::Reply, 2, "port list"},
    {Kind::ReturnReply, "5", Direction::Reply, 2, "return value"},
    {Kind::NoticeReply, "6", Direction::Reply, 2, "notice"},
}};

constexpr const KindInfo& InfoOf(Kind kind)
{
    return kCatalogue[size_t(kind)];
}

// The kind a code names in a direction. Codes compare as exact texts ("02" is no code).
std::optional<Kind> KindOf(Direction direction, std::string_view code);

// Fields a message of this code holds, its code included: requests "1" 50, "2" to "6" 3, "7" 7,
// "8" to "10" 2; replies "1" 2, "2" 3, "3" 6, "4" to "6" 2. An unknown code gives 0.
int FieldCount(Direction direction, std::string_view code);

// True when some code of the direction begins with this text ("1" begins "1" and "10"); the
// empty text begins every code.
bool IsCodePrefix(Direction direction, std::string_view text);

// A receiver's handlers, one per kind it takes: a message is handed, already decoded into the
// receiver's own Received form, to the handler of its kind. Kinds without a handler are dropped.
template <typename Received>
class DispatchTable {
public:
    using Handler = std::function<void(const Received&)>;

    DispatchTable& on(Kind kind, Handler handler)
    {
        m_handlers[size_t(kind)] = std::move(handler);
        return *this;
    }

    // Runs the handler of the kind; false when the kind has none.
    bool dispatch(Kind kind, const Received& message) const
    {
        const Handler& handler = m_handlers[size_t(kind)];
        if (!handler)
            return false;
        handler(message);
        return true;
    }

private:
    std::array<Handler, kKindCount> m_handlers;
};

// The three request fields of one port in the serial setup of all ports.
struct PortSerialFields {
    std::string settings;  // e.g. "115200,N,8,1"
    std::string handshake; // "0" to "3", or whatever was sent before
    std::string comPort;   // the COM port number as text
};

// Requests.
Message SerialSetupRequest(const std::array<PortSerialFields, kPortCount>& ports); // "1", 50 fields
Message TransmitRequest(const std::string& data, int32_t port);                    // "2"
Message RtsRequest(bool on, int32_t port);                                         // "3"
Message DtrRequest(bool on, int32_t port);                                         // "4"
Message RxRequest(bool on, int32_t port);                                          // "5"
Message SignalRequest(bool on, int32_t port);                                      // "6"
Message AdvancedSettingsRequest(int32_t inBuf, int32_t outBuf, int32_t inLen, bool dtr, bool rts,
                                int32_t port); // "7"
Message OpenRequest(int32_t port);              // "8"
Message CloseRequest(int32_t port);             // "9"
Message PortListRequest();                      // "10"

// Replies.
Message SerialSetupReply(const std::string& result);                  // "1"
Message ReceivedDataReply(const std::string& data, int32_t port);    // "2"
// "3": the states of CD, CTS, DSR and RI, each with its surrounding spaces removed.
Message SignalReply(const std::string& cd, const std::string& cts, const std::string& dsr, const std::string& ri,
                    int32_t port);
Message PortListReply(const std::string& list); // "4"
Message ReturnReply(const std::string& value);  // "5"
Message NoticeReply(const std::string& text);   // "6"
// A reply "1" whose text is not "False": every client of this format does nothing with it (only
// "False" or "false" tells of a refusal), so it names no port and changes no state. A server sends
// it to a client whose bytes it has stopped reading, for the bytes alone: a client that has closed
// its end answers them with a reset, the one sign of its going while its own unsent bytes hold its
// close back.
Message IgnoredReply();

// The bytes that travel for a message: its fields joined with kDelimiter, then scrambled.
// Fails (nullopt) when the joined text is empty or longer than the scrambler takes.
std::optional<std::string> EncodeMessage(const Message& message);

} // namespace corvanet::protocol
