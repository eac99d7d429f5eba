/*
 * Produces outgoing Telnet byte sequences: data with IAC doubled, three-byte negotiations, and
 * subnegotiations framed by IAC SB and IAC SE. AppendEscaped is the shared core of EscapeData and
 * Subnegotiation.
 */
#include "telnet/TelnetEncoding.h"

#include "telnet/TelnetCodes.h"

namespace corvanet::telnet {

void AppendEscaped(std::string& out, std::string_view data)
{
    // The reservation is a lower bound; each doubled IAC adds one more byte.
    out.reserve(out.size() + data.size());
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t iac = data.find(char(IAC), start);
        if (iac == std::string_view::npos) {
            out.append(data.substr(start));
            break;
        }
        // The copy runs through the IAC itself, then a second IAC follows, so "A\xFFB" becomes
        // "A\xFF\xFFB".
        out.append(data.substr(start, iac + 1 - start));
        out.push_back(char(IAC));
        start = iac + 1;
    }
}

std::string EscapeData(std::string_view data)
{
    std::string out;
    AppendEscaped(out, data);
    return out;
}

std::string Negotiation(std::uint8_t verb, std::uint8_t option)
{
    return {char(IAC), char(verb), char(option)};
}

std::string Subnegotiation(std::uint8_t option, std::string_view payload)
{
    std::string out {char(IAC), char(SB), char(option)};
    AppendEscaped(out, payload);
    // The closing IAC SE is appended after escaping, so it stays single and ends the frame.
    out.push_back(char(IAC));
    out.push_back(char(SE));
    return out;
}

} // namespace corvanet::telnet
