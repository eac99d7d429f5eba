#pragma once

// The send side of a Telnet connection: data with IAC doubled, negotiations, subnegotiations.
// Standard C++ only.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanet::telnet {

// `data` with every 0xFF byte doubled, as Telnet carries it.
std::string EscapeData(std::string_view data);
// Appends EscapeData(data) to `out` (one allocation for a busy path).
void AppendEscaped(std::string& out, std::string_view data);
// IAC verb option.
std::string Negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option payload IAC SE, the payload's 0xFF bytes doubled.
std::string Subnegotiation(std::uint8_t option, std::string_view payload);

} // namespace corvanet::telnet
