#pragma once

#include <QByteArray>

namespace corvanet {

struct StatusSnapshot;

// The status page for a person: one HTML document rendered here (no script needed to read it),
// one row per served COM port (device, open or not, held by, settings in force, bytes each way,
// line states, last error with its time), the listeners and the current client. It reloads
// itself every kRefreshSeconds and reflows to one card per port on a narrow (phone) screen.
QByteArray StatusPage(const StatusSnapshot& snapshot);

inline constexpr int kStatusRefreshSeconds = 5;

} // namespace corvanet
