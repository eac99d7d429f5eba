#pragma once

// Which Telnet options are on, for each side, and the answers that keep both ends agreed.
//
// Each side of each option is off, on, or asked for (an offer of ours not yet answered). An
// option named as supported is agreed to when the peer offers or asks for it; every other
// option is refused (WONT to a DO, DONT to a WILL). A request that matches the state already in
// force is not answered, so two ends never ping-pong a negotiation.
//
// Standard C++ only; not thread-safe.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace corvanet::telnet {

class Negotiator {
public:
    // `local`: options this end performs itself (it says WILL); `remote`: options it asks of
    // the peer (it says DO).
    Negotiator(std::initializer_list<std::uint8_t> local, std::initializer_list<std::uint8_t> remote);

    // The offers to send when a connection starts (WILL for each local, DO for each remote
    // option); forgets every earlier state.
    std::string start();
    // The answer (possibly none) to a negotiation received from the peer.
    std::string receive(std::uint8_t verb, std::uint8_t option);

    bool localEnabled(std::uint8_t option) const { return m_local[option].state == On; }
    bool remoteEnabled(std::uint8_t option) const { return m_remote[option].state == On; }

private:
    enum State : std::uint8_t { Off, On, Asked };
    struct Side {
        bool supported = false;
        State state = Off;
    };
    // One side's answer to an enable (WILL/DO) or disable (WONT/DONT) request of the peer.
    static std::string answer(Side& side, bool enable, std::uint8_t yes, std::uint8_t no, std::uint8_t option);

    std::array<Side, 256> m_local {};
    std::array<Side, 256> m_remote {};
};

} // namespace corvanet::telnet
