#pragma once

#include "AttachOptions.h"
#include "DeliveryProof.h"
#include "remote/Rfc2217Client.h"

#include <QObject>
#include <QString>

#include <functional>

namespace corvanet {

class AttachControl;
class AttachedPty;
class Reconnector;

// "tarlink attach rfc2217://HOST:PORT[=LINK]": the remote serial port of an RFC 2217 server
// (ser2net, a device server, "tarlink serve --rfc2217") as a local pty at LINK. As for our own
// format: bytes unchanged both ways, the program's termios forwarded live (SET-BAUDRATE,
// SET-DATASIZE, SET-PARITY, SET-STOPSIZE, flow control), DTR and RTS from --dtr/--rts, the
// remote's CD, CTS, DSR and RI logged on change, and a lost server reconnected with the link
// kept. The program's bytes go to a connection only once the server answered a COM-PORT-OPTION
// request on it; a connection that ends with bytes not proven taken (see DeliveryProof) hangs
// the pty up, as does a server that closes without serving the port. Back-pressure: data for a program that does not read is held up to a bound, then the
// server is asked to stop sending (FLOWCONTROL-SUSPEND) until it has drained; the pty is not
// read while the socket holds too much or the server asked us to stop.
// Returns the exit code as RunAttach() does.
int RunRfc2217Attach(const QString& target, const AttachOptions& options);

class Rfc2217Attach : public QObject {
    Q_OBJECT
public:
    Rfc2217Attach(const QString& host, quint16 port, const QString& link, const AttachOptions& options,
                  QObject* parent = nullptr);
    ~Rfc2217Attach() override;

    // Connects, creates the pty and the link; false (the reason on stderr) when a step fails.
    bool start();
    // Stops once: closes the connection, removes the link and ends the event loop with exitCode.
    void stop(int exitCode);
    bool stopping() const { return m_stopping; }

private:
    // Connects and sets the port up, then waits until the server answers a COM-PORT-OPTION
    // request: only a server that answers serves the port (one whose device is missing may agree
    // to the option and then close). False with the reason in *error; *closedUnserved tells a
    // server that was reached but closed without serving.
    bool connectAndAwaitService(QString* error, bool* closedUnserved);
    void setUpRemotePort();
    void sendLineSettings();
    void request(std::uint8_t command, const std::string& value);
    void onAnswer(std::uint8_t command, const std::string& value);
    void updateSendPacing();
    // "tarlink break LINK MS": SET-CONTROL break on, and off after ms; done once the server
    // answers the first.
    void sendBreak(int ms, std::function<void(const QString&)> done);
    void onConnectionLost(const QString& reason);
    // The program is told as by an unplugged adapter: the pty hangs up and the link goes.
    void hangUp(const QString& why);
    bool reconnect(QString* error);
    QString label() const;

    QString m_host;
    quint16 m_port = 0;
    AttachOptions m_options;
    Rfc2217Client m_client;
    DeliveryProof* m_proof;
    AttachedPty* m_pty;
    AttachControl* m_control;
    std::function<void(const QString&)> m_breakAnswer; // a break request awaits the server's answer
    quint64 m_breaks = 0;                              // break requests so far
    Reconnector* m_reconnector;
    bool m_connected = false;
    bool m_served = false; // the server answered a COM-PORT-OPTION request on this connection
    bool m_stopping = false;
    bool m_suspendedByServer = false; // the server asked us to stop sending
    int m_modemLines = -1;            // last CD/CTS/DSR/RI bits logged
    qint64 m_speedSaid = -1;          // the server's speed last answered
};

} // namespace corvanet
