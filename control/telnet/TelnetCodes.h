#pragma once

// Byte values of the Telnet protocol (command bytes after IAC) and the option numbers this
// program negotiates. Standard C++ only.

#include <cstdint>

namespace corvanet::telnet {

enum Byte : std::uint8_t {
    SE = 240,   // end of subnegotiation
    NOP = 241,
    DM = 242,
    BRK = 243,
    IP = 244,
    AO = 245,
    AYT = 246,
    EC = 247,
    EL = 248,
    GA = 249,
    SB = 250,   // start of subnegotiation
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,  // "interpret as command"; doubled inside data and subnegotiations
};

enum Option : std::uint8_t {
    BinaryTransmission = 0,
    Echo = 1,
    SuppressGoAhead = 3,
    ComPortOption = 44,
};

} // namespace corvanet::telnet
