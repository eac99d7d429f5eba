// Fuzz target: the Telnet stream parser and option negotiator of the RFC 2217 face, fed
// arbitrary bytes cut into arbitrary arrivals. Checks, besides the sanitizers: the events do not
// depend on where the stream was cut (the whole stream in one piece gives the same); no
// subnegotiation payload passes its bound; data re-encoded with IAC doubled parses back to the
// same data; and the negotiator answers each negotiation with at most one negotiation of the
// same option, never an agreement to an option it does not support.
#include "Arrivals.h"

#include "telnet/ComPortOption.h"
#include "telnet/TelnetCodes.h"
#include "telnet/TelnetEncoding.h"
#include "telnet/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"

#include <cstdio>
#include <cstdlib>

using namespace corvanet::telnet;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_telnet: %s\n", what);
        std::abort();
    }
}

std::vector<Event> merged(const std::vector<Event>& events)
{
    std::vector<Event> out;
    for (const Event& event : events) {
        if (event.kind == Event::Kind::Data && !out.empty() && out.back().kind == Event::Kind::Data)
            out.back().bytes += event.bytes;
        else
            out.push_back(event);
    }
    return out;
}

bool supported(std::uint8_t option)
{
    return option == BinaryTransmission || option == SuppressGoAhead || option == ComPortOption;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Parser cutParser;
    std::vector<Event> cutEvents;
    for (const fuzzing::Arrival& arrival : fuzzing::CutIntoArrivals(data, size))
        cutParser.feed(arrival.bytes, cutEvents);

    Parser wholeParser;
    std::vector<Event> wholeEvents;
    wholeParser.feed(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), wholeEvents);
    cutEvents = merged(cutEvents);
    require(cutEvents == merged(wholeEvents), "the events depend on where the stream was cut");
    require(cutParser.droppedSubnegotiations() == wholeParser.droppedSubnegotiations(), "drops depend on the cuts");

    Negotiator negotiator({BinaryTransmission, SuppressGoAhead, ComPortOption},
                          {BinaryTransmission, SuppressGoAhead, ComPortOption});
    negotiator.start();
    std::string allData;
    for (const Event& event : cutEvents) {
        switch (event.kind) {
        case Event::Kind::Data:
            allData += event.bytes;
            break;
        case Event::Kind::Subnegotiation:
            require(event.bytes.size() <= Parser::kMaxSubnegotiation, "a subnegotiation past its bound");
            break;
        case Event::Kind::Negotiation: {
            const std::string answer = negotiator.receive(event.verb, event.option);
            require(answer.empty() || (answer.size() == 3 && std::uint8_t(answer[0]) == IAC
                                       && std::uint8_t(answer[2]) == event.option),
                    "an answer that is not one negotiation of the same option");
            if (!answer.empty() && !supported(event.option))
                require(std::uint8_t(answer[1]) == WONT || std::uint8_t(answer[1]) == DONT,
                        "an unsupported option agreed to");
            break;
        }
        case Event::Kind::Command:
            break;
        }
    }

    // Data survives its own encoding, and so does a COM-PORT-OPTION message around it.
    Parser again;
    std::vector<Event> decoded;
    again.feed(EscapeData(allData), decoded);
    require(merged(decoded) == (allData.empty() ? std::vector<Event> {} : std::vector<Event> {{Event::Kind::Data, 0, 0, allData}}),
            "escaped data does not parse back");
    const std::string payload = allData.substr(0, Parser::kMaxSubnegotiation - 1);
    decoded.clear();
    Parser subParser;
    subParser.feed(corvanet::comport::Message(1, payload), decoded);
    require(decoded.size() == 1 && decoded[0].kind == Event::Kind::Subnegotiation && decoded[0].bytes == '\x01' + payload,
            "a COM-PORT-OPTION message does not parse back");
    return 0;
}
