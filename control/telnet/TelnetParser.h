#pragma once

// The receive side of a Telnet connection: bytes in, data and commands out.
//
// A TCP read may end anywhere: inside an IAC pair, between a verb and its option, in the middle
// of a subnegotiation. The parser keeps its place between calls, so any cut of the stream gives
// the same events as the whole stream in one piece (data may come in more, shorter runs).
//
// - Data: every byte outside commands; IAC IAC is one 0xFF data byte.
// - Negotiation: IAC WILL/WONT/DO/DONT option.
// - Subnegotiation: IAC SB option ... IAC SE, with IAC IAC inside undone. Its payload is
//   bounded (kMaxSubnegotiation bytes): a longer one is dropped whole and counted, never grown.
//   An IAC followed by anything but IAC or SE inside a subnegotiation ends it unfinished (it is
//   dropped) and is read as the command it starts, so a lost SE costs that subnegotiation only.
// - Command: any other IAC x (NOP, BRK, AYT, ...); IAC SE outside a subnegotiation is ignored.
//
// Standard C++ only; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanet::telnet {

struct Event {
    enum class Kind { Data, Negotiation, Subnegotiation, Command };
    Kind kind = Kind::Data;
    std::uint8_t verb = 0;   // Negotiation: WILL, WONT, DO or DONT; Command: the byte after IAC
    std::uint8_t option = 0; // Negotiation and Subnegotiation
    std::string bytes;       // Data, or the payload of a Subnegotiation

    bool operator==(const Event&) const = default;
};

class Parser {
public:
    // The longest subnegotiation payload kept; COM-PORT-OPTION's longest is a signature text.
    static constexpr std::size_t kMaxSubnegotiation = 1024;

    // Appends the events of one arrival to `events`.
    void feed(std::string_view bytes, std::vector<Event>& events);
    // Forgets any partial command or subnegotiation (a new connection).
    void reset();

    // Subnegotiations dropped for being too long or unfinished.
    std::uint64_t droppedSubnegotiations() const { return m_dropped; }

private:
    enum class State { Data, Iac, Verb, SubOption, Sub, SubIac };

    void command(std::uint8_t byte, std::vector<Event>& events);

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    std::uint8_t m_subOption = 0;
    std::string m_sub;
    bool m_subTooLong = false;
    std::uint64_t m_dropped = 0;
};

} // namespace corvanet::telnet
