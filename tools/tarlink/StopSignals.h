#pragma once

#include <functional>

class QObject;

namespace corvanet {

// Routes SIGINT and SIGTERM into the event loop: the handler only writes a byte to a pipe, and
// onStop runs later as a normal event of `parent`, so shutdown may use any Qt call. Installed
// once per process.
void WatchStopSignals(QObject* parent, std::function<void()> onStop);

} // namespace corvanet
