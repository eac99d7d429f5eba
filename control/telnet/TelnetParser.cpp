/*
 * Turns Telnet bytes, cut into reads at any point, into Data, Negotiation, Subnegotiation and
 * Command events. It does this with a state machine whose state, verb, option and partial payload
 * persist between feed calls. feed takes plain data up to the next IAC in one search and hands
 * each byte after an IAC to command, which picks the next state. A subnegotiation payload collects
 * in m_sub; overflow only sets m_subTooLong, so the whole subnegotiation is dropped and counted at
 * its end. reset keeps the dropped count.
 */
#include "telnet/TelnetParser.h"

#include "telnet/TelnetCodes.h"

namespace corvanet::telnet {

namespace {

void appendData(std::vector<Event>& events, std::string_view run)
{
    if (run.empty())
        return;
    // Joins with a Data event already last in the vector, so text around an escaped 0xFF comes out
    // as one run: "ab" IAC IAC "cd" gives one Data event "ab\xffcd".
    if (!events.empty() && events.back().kind == Event::Kind::Data)
        events.back().bytes.append(run);
    else
        events.push_back(Event {Event::Kind::Data, 0, 0, std::string(run)});
}

bool isVerb(std::uint8_t byte)
{
    return byte == WILL || byte == WONT || byte == DO || byte == DONT;
}

} // namespace

void Parser::reset()
{
    m_state = State::Data;
    m_sub.clear();
    m_subTooLong = false;
}

void Parser::feed(std::string_view bytes, std::vector<Event>& events)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = std::uint8_t(bytes[i]);
        switch (m_state) {
        case State::Data: {
            // Runs of plain data are taken whole.
            const std::size_t iac = bytes.find(char(IAC), i);
            const std::size_t end = iac == std::string_view::npos ? bytes.size() : iac;
            appendData(events, bytes.substr(i, end - i));
            i = end;
            if (iac != std::string_view::npos) {
                m_state = State::Iac;
                // Steps over the IAC; continue then skips the shared ++i below, since i is already
                // placed.
                ++i;
            }
            continue;
        }
        case State::Iac:
            command(byte, events);
            break;
        case State::Verb:
            events.push_back(Event {Event::Kind::Negotiation, m_verb, byte, {}});
            m_state = State::Data;
            break;
        case State::SubOption:
            m_subOption = byte;
            m_sub.clear();
            m_subTooLong = false;
            m_state = State::Sub;
            break;
        case State::Sub:
            if (byte == IAC) {
                m_state = State::SubIac;
            } else if (m_sub.size() < kMaxSubnegotiation) {
                m_sub.push_back(char(byte));
            } else {
                m_subTooLong = true;
            }
            break;
        case State::SubIac:
            if (byte == IAC) {
                if (m_sub.size() < kMaxSubnegotiation)
                    m_sub.push_back(char(IAC));
                else
                    m_subTooLong = true;
                m_state = State::Sub;
            } else if (byte == SE) {
                if (m_subTooLong)
                    ++m_dropped;
                else
                    events.push_back(Event {Event::Kind::Subnegotiation, 0, m_subOption, m_sub});
                m_sub.clear();
                m_state = State::Data;
            } else {
                // The subnegotiation never ended; this IAC starts a command of its own.
                ++m_dropped;
                // E.g. IAC SB o ... IAC WILL 1 counts one drop and yields Negotiation WILL 1.
                m_sub.clear();
                command(byte, events);
            }
            break;
        }
        ++i;
    }
    // A buffer grown by a long subnegotiation is given back once it is done.
    if (m_state != State::Sub && m_state != State::SubIac && m_sub.capacity() > 64)
        std::string().swap(m_sub);
}

void Parser::command(std::uint8_t byte, std::vector<Event>& events)
{
    if (byte == IAC) {
        appendData(events, std::string_view("\xff", 1));
        m_state = State::Data;
    } else if (isVerb(byte)) {
        m_verb = byte;
        m_state = State::Verb;
    } else if (byte == SB) {
        m_state = State::SubOption;
    } else {
        if (byte != SE) // an SE without its SB ends nothing
            events.push_back(Event {Event::Kind::Command, byte, 0, {}});
        m_state = State::Data;
    }
}

} // namespace corvanet::telnet
