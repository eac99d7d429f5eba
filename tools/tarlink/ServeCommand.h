#pragma once

#include "ServeOptions.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

namespace corvanet {

class Socket;

class ConsoleHost;
class Rfc2217Serving;
class ServeAdvertising;
class StatusServer;
class Tarlink;
class WireTrace;


// Runs one control in the server role without a display: listens, serves one client at a time,
// listens again when the client goes away, and closes every port on SIGINT or SIGTERM, after
// which nothing starts again.
class ServeCommand : public QObject {
    Q_OBJECT
public:
    explicit ServeCommand(const ServeOptions& options, QObject* parent = nullptr);
    ~ServeCommand() override;

    // Starts the trace (when asked for) and listening; false (with the reason on stderr) when the
    // trace cannot be written or the port cannot be listened on.
    bool start();

private:
    void onSocketState();
    void listenAgain();
    void onSignal();
    QString listenAddress() const;
    // Starts the --status listener; false (the reason on stderr) when it cannot listen.
    bool startStatus();
    // The control's socket: listening, or carrying the client.
    Socket& socket() const;

    ServeOptions m_options;
    std::unique_ptr<ConsoleHost> m_host;
    Tarlink* m_control = nullptr;
    Rfc2217Serving* m_rfc2217 = nullptr;
    ServeAdvertising* m_advertising = nullptr; // with --advertise
    StatusServer* m_status = nullptr;          // with --status
    QDateTime m_startedAt;
    std::unique_ptr<WireTrace> m_trace;        // with --trace or --trace-dir
    bool m_serving = false;
    quint64 m_servedConnection = 0; // the socket's generation while m_serving
    bool m_stopping = false;
};

} // namespace corvanet
