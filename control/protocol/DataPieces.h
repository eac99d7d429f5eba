#pragma once

// The send side of port data. A field must never hold the delimiter, and a message must stay
// within the scrambler's limit; data that breaks either rule is cut into pieces that travel as
// consecutive messages and arrive, appended in order, as the original data.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvanet::protocol {

// Cuts data into pieces that, concatenated, equal data exactly; no piece holds kDelimiter (a cut
// falls inside each occurrence, just before its last character: "xQuiv48y" gives "xQuiv4" and
// "8y"); no piece is longer than maxPieceLength (taken as at least 1). Pieces are as long as
// these rules allow. Empty data gives one empty piece, so that sending it still sends a message.
std::vector<std::string> SplitDataForSending(std::string_view data, size_t maxPieceLength);

// The longest data field for which the message {code, data, port} joins to a text the scrambler
// still takes (kMaxScrambleInput); 0 when even empty data does not fit.
size_t MaxDataPerMessage(std::string_view code, int32_t port);

} // namespace corvanet::protocol
