#pragma once

// A line's settings (SerialSettings) in COM-PORT-OPTION values, both ways: SET-BAUDRATE (4 bytes),
// SET-DATASIZE (5 to 8), SET-PARITY, SET-STOPSIZE and the flow-control values of SET-CONTROL.
// A server and a client of RFC 2217 convert through these alone.

#include "platform/SerialSettings.h"
#include "telnet/ComPortOption.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanet::comport {

// The value of the setting of `line` that `command` sets (SET-BAUDRATE, SET-DATASIZE, SET-PARITY or
// SET-STOPSIZE), as a request or an answer carries it; empty for another command.
std::string LineSettingValue(Command command, const SerialSettings& line);

// Sets the setting of `line` that `command` names from a request's value. Returns false and leaves
// `line` alone for a query (0), a value the command does not know and any other command.
bool SetLineSetting(Command command, std::string_view value, SerialSettings& line);

// SET-CONTROL's outbound and inbound flow-control values of a flow. RTS/CTS with XON/XOFF has no
// value of its own: it goes as HARDWARE, as RTS/CTS does.
std::uint8_t FlowValue(SerialSettings::Flow flow);
std::uint8_t InboundFlowValue(SerialSettings::Flow flow);
// The flow a SET-CONTROL value sets (NONE, XON/XOFF or HARDWARE, outbound or inbound); nothing for
// the other values.
std::optional<SerialSettings::Flow> FlowOf(std::uint8_t control);

// The requests that tell a server every setting of `line`, in the order a client sends them:
// SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE, then SET-CONTROL with the outbound flow.
std::vector<std::pair<Command, std::string>> LineRequests(const SerialSettings& line);

} // namespace corvanet::comport
