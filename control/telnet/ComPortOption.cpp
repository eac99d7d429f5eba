/*
 * Builds and reads the byte forms of the COM port option. These are command names for logs, a
 * command byte plus value wrapped in a Telnet subnegotiation, and 32-bit values sent most
 * significant byte first.
 */
#include "telnet/ComPortOption.h"

#include "telnet/TelnetCodes.h"
#include "telnet/TelnetEncoding.h"

namespace corvanet::comport {

std::string CommandName(std::uint8_t command)
{
    static constexpr const char* kNames[] = {"SIGNATURE",        "SET-BAUDRATE",        "SET-DATASIZE",
                                             "SET-PARITY",       "SET-STOPSIZE",        "SET-CONTROL",
                                             "NOTIFY-LINESTATE", "NOTIFY-MODEMSTATE",   "FLOWCONTROL-SUSPEND",
                                             "FLOWCONTROL-RESUME", "SET-LINESTATE-MASK", "SET-MODEMSTATE-MASK",
                                             "PURGE-DATA"};
    // The names are indexed by command number, so their order follows Command 0..12. Server
    // replies such as 101 fall through to "command 101".
    if (command < std::size(kNames))
        return kNames[command];
    return "command " + std::to_string(command);
}

std::string Message(std::uint8_t command, std::string_view value)
{
    // The command byte precedes the value, and Subnegotiation doubles any 0xFF byte in either of
    // them.
    std::string payload(1, char(command));
    payload.append(value);
    return telnet::Subnegotiation(telnet::ComPortOption, payload);
}

std::string U32Value(std::uint32_t value)
{
    // 115200 is 0x0001C200, giving the bytes 00 01 C2 00.
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::optional<std::uint32_t> ReadU32(std::string_view value)
{
    if (value.size() != 4)
        return std::nullopt;
    std::uint32_t result = 0;
    for (char byte : value)
        result = (result << 8) | std::uint8_t(byte);
    return result;
}

} // namespace corvanet::comport
