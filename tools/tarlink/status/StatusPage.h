#pragma once

#include <QByteArray>

namespace corvanet {

struct StatusSnapshot;

// The status page for a person: one HTML document rendered here (no script needed to read it)
// under the host's name, with how long the server has run; the clients served, each with the
// COMs it holds and since when; one row per served COM port (device, state, holder, settings in
// force, bytes each way and lately a second, modem lines, last error with its time); the
// listeners. It reloads itself every kStatusRefreshSeconds and reflows to one card per row on a
// narrow (phone) screen, where no date or path breaks at a hyphen.
QByteArray StatusPage(const StatusSnapshot& snapshot);

inline constexpr int kStatusRefreshSeconds = 5;

} // namespace corvanet
