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
enum class NoticeKind { DeviceLost, DeviceBack, Replaced, Stopping, Other };

struct Notice {
    NoticeKind kind = NoticeKind::Other;
    std::optional<int> port; // the port index (0 to 15) a device notice names
};

std::string DeviceLostNotice(int com, int port, std::string_view reason);
std::string DeviceBackNotice(int com, int port);
std::string ReplacedNotice(std::string_view newPeer);
std::string StoppingNotice();

// What a notice's text says; Other (no port) for any text that is not one of the above.
Notice ReadNotice(std::string_view text);

} // namespace corvanet::protocol
