#include "protocol/DataPieces.h"

#include "protocol/Codec.h"
#include "protocol/Conversions.h"

#include <algorithm>

namespace corvanet::protocol {

std::vector<std::string> SplitDataForSending(std::string_view data, size_t maxPieceLength)
{
    const size_t longest = std::max<size_t>(maxPieceLength, 1);
    std::vector<std::string> pieces;
    if (data.empty()) {
        pieces.emplace_back();
        return pieces;
    }
    // Occurrences of the delimiter cannot overlap one another, so cutting each one before its
    // last character leaves no occurrence in any piece, and no new one appears where a piece
    // meets the delimiter that follows it in a message.
    size_t start = 0;
    size_t next = data.find(kDelimiter);
    while (start < data.size()) {
        size_t end = std::min(data.size(), start + longest);
        if (next != std::string_view::npos && next + kDelimiter.size() <= end) {
            end = next + kDelimiter.size() - 1;
            next = data.find(kDelimiter, end);
        } else if (next != std::string_view::npos && next < end) {
            // The length limit already cuts through this occurrence; the next one starts at or
            // after the cut.
            next = data.find(kDelimiter, end);
        }
        pieces.emplace_back(data.substr(start, end - start));
        start = end;
    }
    return pieces;
}

size_t MaxDataPerMessage(std::string_view code, int32_t port)
{
    const size_t overhead = code.size() + NumberToText(port).size() + 3 * kDelimiter.size();
    return overhead >= kMaxScrambleInput ? 0 : kMaxScrambleInput - overhead;
}

} // namespace corvanet::protocol
