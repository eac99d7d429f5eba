#pragma once

#include "telnet/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <cstdint>
#include <string>

namespace corvanet {

// The client end of an RFC 2217 (Telnet COM-PORT-OPTION) connection: data both ways with IAC
// doubled on the wire, the option negotiation, and COM-PORT-OPTION requests and answers.
class Rfc2217Client : public QObject {
    Q_OBJECT
public:
    explicit Rfc2217Client(QObject* parent = nullptr);

    // Connects and negotiates, waiting at most timeoutMs; false with a reason for the user in
    // *error (unknown host, refused, no answer, a server that does not speak COM-PORT-OPTION).
    bool connectTo(const QString& host, quint16 port, int timeoutMs, QString* error);
    void close(int flushTimeoutMs);
    // Whether the last connectTo() reached the server (the TCP connection was made), whatever
    // came of it: a server that then closed without serving turned us away in person.
    bool reachedServer() const { return m_reached; }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    qint64 bytesToWrite() const { return m_socket.bytesToWrite(); }

    void sendData(const char* data, qsizetype size);
    // A COM-PORT-OPTION request (client command number and value).
    void request(std::uint8_t command, const std::string& value);

    // A server of ours that ends a session says why in one line of text, "tarlink: ...", just
    // before it closes. Data that begins so is held this long: when the connection closes
    // meanwhile it was that line, shown to the user and never handed on as the device's data.
    static constexpr int kReasonLineWaitMs = 300;

signals:
    void dataReceived(const QByteArray& data);
    // The line a server said as it ended the session, fit to print.
    void saidOnClosing(const QString& reason);
    // A COM-PORT-OPTION message of the server (its command number, 100 and up, and value).
    void answered(std::uint8_t command, const std::string& value);
    void bytesWritten();
    void disconnected(const QString& reason);

private:
    void onReadyRead();
    void handOn(const QByteArray& data);
    void releaseHeldData();
    // The first line of text a server sent before it agreed to COM-PORT-OPTION (a server that
    // turns a client away says why, then closes), fit to print; empty when it sent none.
    QString reasonLine() const;

    QTcpSocket m_socket;
    // Until the option is agreed, data is kept here rather than handed on (bounded).
    bool m_negotiating = false;
    QByteArray m_saidBeforeAgreeing;
    QByteArray m_heldAsReason; // data that may be the server's closing line
    bool m_reached = false;
    QTimer* m_reasonWait;
    telnet::Parser m_parser;
    telnet::Negotiator m_negotiator;
};

} // namespace corvanet
