#pragma once

// The catalogue of messages between a client and a server: requests (client to server) and
// replies (server to client). The same code means different things in the two directions; a
// receiver tells them apart by its own role.

#include "PortIndex.h" // beside this header, also where it is installed

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanet::protocol {

// The fields of one message; field 0 is its code.
using Message = std::vector<std::string>;

enum class Direction { Request, Reply };

// Fields a message of this code holds, its code included: requests "1" 50, "2" to "6" 3, "7" 7,
// "8" to "10" 2; replies "1" 2, "2" 3, "3" 6, "4" to "6" 2. Codes compare as exact texts
// ("02" is no code); an unknown code gives 0.
int FieldCount(Direction direction, std::string_view code);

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

// The bytes that travel for a message: its fields joined with kDelimiter, then scrambled.
// Fails (nullopt) when the joined text is empty or longer than the scrambler takes.
std::optional<std::string> EncodeMessage(const Message& message);

} // namespace corvanet::protocol
