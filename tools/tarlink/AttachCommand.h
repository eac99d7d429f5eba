#pragma once

#include "AttachOptions.h"
#include "DeliveryProof.h"
#include "remote/ClientSession.h"

#include <QObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace corvanet {

class AttachControl;
class AttachedPty;
class Reconnector;

// "tarlink attach HOST[:PORT] --com N[=LINK] ...": runs as a client of a tarlink server and makes
// each remote COM port a local pseudo-terminal, reachable at a symlink, that an unmodified
// program opens and drives with termios. Returns the exit code: 0 after SIGINT or SIGTERM,
// 1 when the server cannot be reached, a port cannot be opened or the server is lost, 2 when
// the command line is not understood.
int RunAttach(const QString& hostAndPort, const QStringList& comOptions, const AttachOptions& options);

class AttachCommand : public QObject {
    Q_OBJECT
public:
    // One remote port and its local pty.
    struct Port {
        int index = 0;  // the port index on the wire, 0 to 15
        int com = 0;    // COM number on the server, 1 to 16
        QString link;   // the symlink to the pty's slave
        AttachedPty* pty = nullptr;
        AttachControl* control = nullptr; // "tarlink break LINK" reaches us here
        // The server told us to pause sending to this port (its hold is full): the pty is not read
        // until its next line report. A report with CTS "False" pauses only after we sent to the
        // port since the report before, which is what fills a hold.
        bool remotePaused = false;
        bool sentSinceReport = false;
        // Another client took the port's COM over: its pty stays hung up and the port is not
        // opened again (taking it back would take it from that client in turn).
        bool takenOver = false;
    };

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
    void sendSerialSetup();
    void onProgramWrote(Port& port, std::string_view data);
    void onReply(const protocol::Message& reply);
    void onReceivedData(const protocol::Message& reply);
    void onLineReport(const protocol::Message& reply);
    void onNotice(const std::string& text);
    void onDeviceLost(Port& port);
    void onTakenOver(Port& port);
    // The connection ended with bytes of the port that the server may not have taken: the
    // program is told as of a lost device.
    void onBytesLostInFlight(Port& port, quint64 bytes);
    void onDeviceBack(Port& port);
    // The COM numbers the server can open now (its port listing); nullopt with the reason in
    // *error when it did not answer.
    std::optional<QSet<int>> openableComs(QString* error);
    // Sends the setup and an open for each port, then reads the listing again: a COM that was
    // in `openable` and is no longer listed was opened for us. The ports it did not open; nullopt
    // with the reason in *error when the server did not answer.
    std::optional<std::vector<Port*>> openRemotePorts(const QSet<int>& openable, QString* error);
    Port* portNamedIn(const std::string& field);
    void updateSendPacing();
    void setUpRemotePorts();
    void onConnectionLost(const QString& reason);
    bool reconnect(QString* error);
    void releaseLocal();

    ServerAddress m_server;
    AttachOptions m_options;
    std::vector<Port> m_ports;
    ClientSession m_client;
    DeliveryProof* m_proof;
    Reconnector* m_reconnector;
    bool m_stopping = false;
    bool m_connected = false;
    // COM numbers the server said another client holds (its notice), with who holds each, in short.
    QMap<int, QString> m_heldComs;
    // Refusals (reply "1" "False") received on any connection so far.
    quint64 m_refusals = 0;
};

} // namespace corvanet
