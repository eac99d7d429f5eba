#pragma once

#include "AttachOptions.h"
#include "Rfc2217Client.h"

#include <QObject>
#include <QString>

namespace corvanet {

class AttachedPty;
class Reconnector;

// "tarlink attach rfc2217://HOST:PORT[=LINK]": the remote serial port of an RFC 2217 server
// (ser2net, a device server, "tarlink serve --rfc2217") as a local pty at LINK. As for our own
// format: bytes unchanged both ways, the program's termios forwarded live (SET-BAUDRATE,
// SET-DATASIZE, SET-PARITY, SET-STOPSIZE, flow control), DTR and RTS from --dtr/--rts, the
// remote's CD, CTS, DSR and RI logged on change, and a lost server reconnected with the link
// kept. Back-pressure: data for a program that does not read is held up to a bound, then the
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
    void setUpRemotePort();
    void sendLineSettings();
    void onAnswer(std::uint8_t command, const std::string& value);
    void updateSendPacing();
    void onConnectionLost(const QString& reason);
    bool reconnect(QString* error);
    QString label() const;

    QString m_host;
    quint16 m_port = 0;
    AttachOptions m_options;
    Rfc2217Client m_client;
    AttachedPty* m_pty;
    Reconnector* m_reconnector;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_suspendedByServer = false; // the server asked us to stop sending
    int m_modemLines = -1;            // last CD/CTS/DSR/RI bits logged
};

} // namespace corvanet
