#pragma once

#include "telnet/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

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
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    qint64 bytesToWrite() const { return m_socket.bytesToWrite(); }

    void sendData(const char* data, qsizetype size);
    // A COM-PORT-OPTION request (client command number and value).
    void request(std::uint8_t command, const std::string& value);

signals:
    void dataReceived(const QByteArray& data);
    // A COM-PORT-OPTION message of the server (its command number, 100 and up, and value).
    void answered(std::uint8_t command, const std::string& value);
    void bytesWritten();
    void disconnected(const QString& reason);

private:
    void onReadyRead();
    // The first line of text a server sent before it agreed to COM-PORT-OPTION (a server that
    // turns a client away says why, then closes), fit to print; empty when it sent none.
    QString reasonLine() const;

    QTcpSocket m_socket;
    // Until the option is agreed, data is kept here rather than handed on (bounded).
    bool m_negotiating = false;
    QByteArray m_saidBeforeAgreeing;
    telnet::Parser m_parser;
    telnet::Negotiator m_negotiator;
};

} // namespace corvanet
