#pragma once

// The Telnet COM-PORT-OPTION (option 44): serial-port control over a Telnet connection. A
// client sends a command number with a value; the server answers with the number plus 100 and
// the value in force, which is how a client learns that a setting was refused. A value of 0
// asks for the value in force without changing it. Standard C++ only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanet::comport {

enum Command : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    NotifyLineState = 6,
    NotifyModemState = 7,
    FlowControlSuspend = 8,
    FlowControlResume = 9,
    SetLineStateMask = 10,
    SetModemStateMask = 11,
    PurgeData = 12,
};
// A server's command numbers are the client's plus this.
constexpr std::uint8_t kServerOffset = 100;

// The command's name as RFC 2217 spells it ("SET-BAUDRATE"), for logs; "command N" for others.
std::string CommandName(std::uint8_t command);

// SET-PARITY values.
enum Parity : std::uint8_t { ParityQuery = 0, ParityNone = 1, ParityOdd = 2, ParityEven = 3, ParityMark = 4, ParitySpace = 5 };
// SET-STOPSIZE values.
enum StopSize : std::uint8_t { StopQuery = 0, StopOne = 1, StopTwo = 2, StopOneAndHalf = 3 };

// SET-CONTROL values.
enum Control : std::uint8_t {
    FlowQuery = 0,
    FlowNone = 1,
    FlowXonXoff = 2,
    FlowHardware = 3,
    BreakQuery = 4,
    BreakOn = 5,
    BreakOff = 6,
    DtrQuery = 7,
    DtrOn = 8,
    DtrOff = 9,
    RtsQuery = 10,
    RtsOn = 11,
    RtsOff = 12,
    InboundFlowQuery = 13,
    InboundFlowNone = 14,
    InboundFlowXonXoff = 15,
    InboundFlowHardware = 16,
    FlowDcd = 17,
    InboundFlowDtr = 18,
    FlowDsr = 19,
};

// NOTIFY-MODEMSTATE bits: the lines and, below them, what changed since the last report.
enum ModemState : std::uint8_t {
    DeltaCts = 0x01,
    DeltaDsr = 0x02,
    TrailingEdgeRing = 0x04,
    DeltaCd = 0x08,
    Cts = 0x10,
    Dsr = 0x20,
    Ring = 0x40,
    Cd = 0x80,
};

// PURGE-DATA values.
enum Purge : std::uint8_t { PurgeReceive = 1, PurgeTransmit = 2, PurgeBoth = 3 };

// IAC SB 44 command value IAC SE, the value's 0xFF bytes doubled.
std::string Message(std::uint8_t command, std::string_view value);
// SET-BAUDRATE's value: 4 bytes, most significant first.
std::string U32Value(std::uint32_t value);
// nullopt unless `value` is exactly 4 bytes.
std::optional<std::uint32_t> ReadU32(std::string_view value);

} // namespace corvanet::comport
