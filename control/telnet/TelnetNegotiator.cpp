/*
 * Tracks each option's state for both directions of Telnet negotiation. m_local holds options this
 * side performs, answered with WILL/WONT. m_remote holds options the peer performs, answered with
 * DO/DONT. The constructor marks which options are supported. start() offers them and marks them
 * Asked, and receive() passes each incoming verb to answer(), which returns the bytes to send or
 * an empty string. Only a change of state is answered, so a repeat or an acknowledgement of the
 * current state gets no reply.
 */
#include "telnet/TelnetNegotiator.h"

#include "telnet/TelnetCodes.h"
#include "telnet/TelnetEncoding.h"

namespace corvanet::telnet {

Negotiator::Negotiator(std::initializer_list<std::uint8_t> local, std::initializer_list<std::uint8_t> remote)
{
    for (std::uint8_t option : local)
        m_local[option].supported = true;
    for (std::uint8_t option : remote)
        m_remote[option].supported = true;
}

std::string Negotiator::start()
{
    std::string offers;
    // All 256 options are reset, so calling start() again begins negotiation afresh.
    for (std::size_t option = 0; option < 256; ++option) {
        m_local[option].state = m_local[option].supported ? Asked : Off;
        m_remote[option].state = m_remote[option].supported ? Asked : Off;
        if (m_local[option].supported)
            offers += Negotiation(WILL, std::uint8_t(option));
        if (m_remote[option].supported)
            offers += Negotiation(DO, std::uint8_t(option));
    }
    return offers;
}

std::string Negotiator::answer(Side& side, bool enable, std::uint8_t yes, std::uint8_t no, std::uint8_t option)
{
    if (enable) {
        switch (side.state) {
        case On:
            return {};
        case Asked: // the peer agreed to our offer
            side.state = On;
            return {};
        case Off:
            // An unsupported option the peer asks for is refused and stays Off.
            if (!side.supported)
                return Negotiation(no, option);
            side.state = On;
            // A supported option enabled by the peer is accepted and acknowledged.
            return Negotiation(yes, option);
        }
    }
    switch (side.state) {
    case Off:
        return {};
    case Asked: // the peer refused our offer
        side.state = Off;
        return {};
    case On:
        side.state = Off;
        // With option 44 supported remotely, start() sends DO 44 and the peer's WILL turns it On
        // silently. A later WONT turns it Off and sends DONT 44.
        return Negotiation(no, option);
    }
    return {};
}

std::string Negotiator::receive(std::uint8_t verb, std::uint8_t option)
{
    switch (verb) {
    // WILL and WONT concern what the peer performs, so they update m_remote and are answered with
    // DO/DONT. DO and DONT update m_local and are answered with WILL/WONT.
    case WILL: return answer(m_remote[option], true, DO, DONT, option);
    case WONT: return answer(m_remote[option], false, DO, DONT, option);
    case DO: return answer(m_local[option], true, WILL, WONT, option);
    case DONT: return answer(m_local[option], false, WILL, WONT, option);
    // Any other verb changes nothing and sends nothing.
    default: return {};
    }
}

} // namespace corvanet::telnet
