#pragma once

// Messages of the catalogue, as its builders make them, for the seed corpora of the fuzz
// targets: every request and every reply, data with all 256 byte values and the delimiter cut
// as a sender cuts it, and the foreign messages the decoder must not let shift the framing.

#include "protocol/Catalogue.h"
#include "protocol/DataPieces.h"

#include <string>
#include <vector>

namespace fuzzing {

inline std::string EveryByteValue()
{
    std::string data;
    for (int i = 0; i < 256; ++i)
        data += char(i);
    return data + "Quiv48 ab ";
}

inline std::vector<corvanet::protocol::Message> CatalogueRequests()
{
    using namespace corvanet::protocol;
    std::array<PortSerialFields, kPortCount> ports;
    for (size_t k = 0; k < ports.size(); ++k)
        ports[k] = {"115200,N,8,1", "0", std::to_string(k + 1)};
    std::vector<Message> messages {SerialSetupRequest(ports), RtsRequest(true, 1), DtrRequest(false, 2),
                                   RxRequest(true, 0), SignalRequest(true, 3),
                                   AdvancedSettingsRequest(1024, 512, 0, true, false, 4), OpenRequest(0),
                                   CloseRequest(5), PortListRequest()};
    for (const std::string& piece : SplitDataForSending(EveryByteValue(), MaxDataPerMessage("2", 15)))
        messages.push_back(TransmitRequest(piece, 15));
    return messages;
}

inline std::vector<corvanet::protocol::Message> CatalogueReplies()
{
    using namespace corvanet::protocol;
    std::vector<Message> messages {SerialSetupReply("False"), SignalReply("True", "False", "True", "False", 2),
                                   PortListReply("1 2 5 "), ReturnReply("7"), NoticeReply("notice")};
    for (const std::string& piece : SplitDataForSending(EveryByteValue(), MaxDataPerMessage("2", 3)))
        messages.push_back(ReceivedDataReply(piece, 3));
    return messages;
}

// Messages whose codes a receiver does not know, or knows only in the other direction.
inline std::vector<corvanet::protocol::Message> ForeignMessages()
{
    using namespace corvanet::protocol;
    return {{"11", "Hello", "2"}, SignalReply("True", "False", "False", "False", 5), OpenRequest(3), {"", "x"}};
}

} // namespace fuzzing
