#pragma once

#include "Say.h"

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace corvanet {

// Routes SIGINT and SIGTERM into the event loop: the handler only writes a byte to a pipe, and
// onStop runs later as a normal event of `parent`, so shutdown may use any Qt call. Installed
// once per process.
void WatchStopSignals(QObject* parent, std::function<void()> onStop);

// Runs a command that serves until it is stopped (the attach forms): watches SIGINT and SIGTERM
// from here on, starts the command and, when it started, runs the event loop. A signal, also one
// that comes while start() runs the event loop, says stoppingMessage (unless the command is
// already stopping) and stops the command with 0, leaving nothing behind.
// Returns 0 when a signal stopped it, 1 when start() failed, else the event loop's exit code.
// Command has: bool start(); bool stopping() const; void stop(int exitCode).
template <class Command>
int RunUntilStopped(Command& command, const QString& stoppingMessage)
{
    const auto stoppedBySignal = std::make_shared<bool>(false);
    WatchStopSignals(&command, [&command, stoppedBySignal, stoppingMessage] {
        if (!command.stopping())
            say(stoppingMessage);
        *stoppedBySignal = true;
        command.stop(0);
    });
    const bool started = command.start();
    if (*stoppedBySignal)
        return 0;
    if (!started)
        return 1;
    return QCoreApplication::exec();
}

} // namespace corvanet
