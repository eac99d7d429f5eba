#pragma once

#include <QByteArray>

namespace corvanet {

struct StatusSnapshot;

// The snapshot as a JSON document for scripts: the server, its listeners, its connections and
// one object per served COM port, with the same counters as the metrics.
QByteArray StatusJson(const StatusSnapshot& snapshot);

} // namespace corvanet
