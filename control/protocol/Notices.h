#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvanet::protocol {

// The notices a server sends its client (reply "6"): one plain sentence for the person at the
// other end, which our own clients also read by its words to act on it. Every peer of this
// format shows a notice's text as it is.
//
//   "COM3 (port 0) lost its device (hang-up): closed until the device is back"
//   "COM3 (port 0) is back: open again"
//   "replaced by a new client from 192.0.2.7: this connection ends"
//   "the server is stopping: this connection ends"
//   "COM3 (port 0) was taken over by a new client from 192.0.2.7:51000: closed"
//   "COM3 is held by a Tarlink client at 192.0.2.7:51000: not opened"
//   "the server already serves its most clients (32): try again later"
//   "COM3 (port 0) setup refused: COM3 is open: close it before choosing another port"
//   "COM3 (port 0) open refused: COM3 is already open"
//   "COM3 (port 0) was dropped from the shared port: this client read too slowly: closed"
//   "COM3 (port 0) settings changed by another client: 19200,N,8,1"
// A refusal is told just before the reply "1" "False" it explains.
enum class NoticeKind {
    DeviceLost, DeviceBack, Replaced, Stopping, TakenOver, Held, Full, Refused, DroppedFromShare, SettingsChanged, Other
};

struct Notice {
    NoticeKind kind = NoticeKind::Other;
    std::optional<int> port; // the port index (0 to 15) a device or takeover notice names
    std::optional<int> com;  // the COM number a held notice names
    std::string holder;      // who holds it, as a held notice names them
};

std::string DeviceLostNotice(int com, int port, std::string_view reason);
std::string DeviceBackNotice(int com, int port);
std::string ReplacedNotice(std::string_view newPeer);
std::string StoppingNotice();
// Another client opened the port's COM and took it (the server serves with takeover).
std::string TakenOverNotice(int com, int port, std::string_view newPeer);
// An open of the COM was refused because another client holds it.
std::string HeldNotice(int com, std::string_view holder);
// The connection was refused: the server serves as many clients as it may.
std::string FullNotice(int maxClients);
// A client of a shared COM that did not take the device's bytes fast enough was dropped from it,
// so that it does not hold the device back for the others; `reason` says how far behind it was.
std::string DroppedFromShareNotice(int com, int port, std::string_view reason);
// Another client of a shared COM changed the line's settings (`settings` as the control writes
// them): they apply to this client's port too.
std::string SettingsChangedNotice(int com, int port, std::string_view settings);
// The port's setup or open (`what`: "setup" or "open") was refused, for `reason`.
std::string RefusedNotice(int com, int port, std::string_view what, std::string_view reason);

// What a notice's text says; Other (no port) for any text that is not one of the above.
Notice ReadNotice(std::string_view text);

// A holder as a held notice names it, in a person's short words: "192.0.2.7:51000 (our
// protocol)", "192.0.2.7:40000 (RFC 2217)"; a holder named otherwise, as it is.
std::string HolderInShort(std::string_view holder);

} // namespace corvanet::protocol
