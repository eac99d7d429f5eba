#pragma once

#include "ServeOptions.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

namespace corvanet {

class Socket;

class ConsoleHost;
class PortRates;
class Rfc2217Serving;
class ServeAdvertising;
class SessionListener;
class StatusServer;
class WireTrace;


// Serves this machine's ports without a display: listens, serves many clients at once (each holds
// the COMs it opens), and on SIGINT or SIGTERM tells every client, closes every port and stops,
// after which nothing starts again.
class ServeCommand : public QObject {
    Q_OBJECT
public:
    explicit ServeCommand(const ServeOptions& options, QObject* parent = nullptr);
    ~ServeCommand() override;

    // Starts the trace (when asked for) and listening; false (with the reason on stderr) when the
    // trace cannot be written or the port cannot be listened on.
    bool start();

private:
    void onSignal();
    QString listenAddress() const;
    // Starts the --status listener; false (the reason on stderr) when it cannot listen.
    bool startStatus();
    // The listening socket of our own format.
    Socket& socket() const;

    ServeOptions m_options;
    std::unique_ptr<ConsoleHost> m_host;
    SessionListener* m_sessions = nullptr;
    Rfc2217Serving* m_rfc2217 = nullptr;
    ServeAdvertising* m_advertising = nullptr; // with --advertise
    StatusServer* m_status = nullptr;          // with --status
    std::unique_ptr<PortRates> m_rates;        // with --status
    QDateTime m_startedAt;
    std::unique_ptr<WireTrace> m_trace;        // with --trace or --trace-dir
    bool m_stopping = false;
};

} // namespace corvanet
