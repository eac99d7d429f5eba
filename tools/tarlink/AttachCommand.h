#pragma once

#include "PtyLineSettings.h"
#include "WireClient.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace corvanet {

// "tarlink attach HOST[:PORT] --com N[=LINK] ...": runs as a client of a tarlink server and makes
// each remote COM port a local pseudo-terminal, reachable at a symlink, that an unmodified
// program opens and drives with termios. Returns the exit code: 0 after SIGINT or SIGTERM,
// 1 when the server cannot be reached, a port cannot be opened or the server is lost, 2 when
// the command line is not understood.
struct AttachOptions {
    std::optional<bool> dtr; // the remote DTR after open; unset: as the server opens the port
    std::optional<bool> rts;
    bool verbose = false;    // log the remote's CD, CTS, DSR and RI changes
    TransportOptions transport; // TLS when transport.tls
};
int RunAttach(const QString& hostAndPort, const QStringList& comOptions, const AttachOptions& options);

class AttachCommand : public QObject {
    Q_OBJECT
public:
    // One remote port and its local pty.
    struct Port {
        int index = 0;  // the port index on the wire, 0 to 15
        int com = 0;    // COM number on the server, 1 to 16
        QString link;   // the symlink to the pty's slave
        int master = -1;
        int slave = -1; // held open, so the pty lives while no program has the link open
        QString slavePath;
        QSocketNotifier* readable = nullptr;
        QSocketNotifier* writable = nullptr;
        QByteArray toProgram;       // received from the remote, not yet taken by the pty
        bool receivePaused = false; // receive reports turned off while toProgram is full
        // The server told us to pause sending to this port (its hold is full): the pty is not read
        // until its next line report. A report with CTS "False" pauses only after we sent to the
        // port since the report before, which is what fills a hold.
        bool remotePaused = false;
        bool sentSinceReport = false;
        PtyLineSettings applied;    // what the remote port was last told
        bool linkCreated = false;
    };

    // Incoming data held for a program that does not read: above the high mark the remote's
    // receive reports go off (the data then waits in the remote tty), below the low mark on again.
    static constexpr qsizetype kHeldHighMark = 1 << 20;
    static constexpr qsizetype kHeldLowMark = 256 << 10;
    // Outgoing data queued on the socket above which the ptys are no longer read, so programs'
    // writes block as on a slow tty.
    static constexpr qint64 kQueuedSendLimit = 1 << 20;
    // Delays between attempts to reach a server that went away: doubled from the first to the last.
    static constexpr int kFirstRetryDelayMs = 500;
    static constexpr int kLastRetryDelayMs = 10000;

    AttachCommand(const ServerAddress& server, std::vector<Port> ports, const AttachOptions& options,
                  QObject* parent = nullptr);
    ~AttachCommand() override;

    // Connects, checks and opens every port, creates the ptys and links; false (with the reason
    // on stderr, nothing left behind) when any step fails.
    bool start();
    // Stops once: closes the remote ports and the connection, removes the links and ptys, and
    // ends the event loop with exitCode (none when negative).
    void stop(int exitCode);
    bool stopping() const { return m_stopping; }

private:
    bool createPty(Port& port);
    bool createLink(Port& port);
    void sendSerialSetup();
    void readFromProgram(Port& port);
    void applyLineSettingsIfChanged(Port& port);
    void writeToProgram(Port& port);
    void onReply(const protocol::Message& reply);
    void updateSendPacing();
    void setUpRemotePorts();
    void onConnectionLost(const QString& reason);
    void reconnect();
    void releaseLocal();

    void onLineReport(const protocol::Message& reply);

    ServerAddress m_server;
    AttachOptions m_options;
    std::vector<Port> m_ports;
    WireClient m_client;
    bool m_stopping = false;
    bool m_connected = false;
    int m_retryDelayMs = 0;
};

} // namespace corvanet
