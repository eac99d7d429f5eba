#pragma once

#include <QByteArray>

namespace corvanet {

struct StatusSnapshot;

// The snapshot in the Prometheus text exposition format (version 0.0.4): every family with its
// HELP and TYPE, units in the names, counters ending in _total, one label per COM number,
// direction, reason or line.
QByteArray MetricsText(const StatusSnapshot& snapshot);

// The Content-Type of MetricsText.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

} // namespace corvanet
