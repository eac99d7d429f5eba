#pragma once

#include "corvanet/TransportOptions.h"
#include "protocol/Catalogue.h"
#include "protocol/Notices.h"
#include "remote/ClientSession.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <memory>

namespace corvanet {

class RemoteSerialPort;

// The connection that the RemoteSerialPorts of one server share (same host, port and transport):
// its session, which of its 16 port indexes each port has, the setup rows of all of them (one
// request sets all sixteen), and the requests whose outcome a port waits for.
//
// The server answers nothing it carries out and refuses with reply "1" "False" (a notice before
// it says why), in the order of the requests. So every request whose outcome matters is followed
// by a listing request: a refusal before the listing's answer is that request's.
class RemoteConnection : public QObject {
    Q_OBJECT
public:
    // The outcome of a request a port waits for: refused or not, and the notice that said why.
    struct Outcome {
        bool refused = false;
        protocol::NoticeKind why = protocol::NoticeKind::Other;
        QString text;
    };

    // The open connection to the server of `key`, made (and connected, within timeoutMs) when
    // there is none; nullptr with the reason in *error when it cannot be reached.
    static std::shared_ptr<RemoteConnection> to(const ServerAddress& address, const TransportOptions& transport,
                                                int timeoutMs, QString* error);
    ~RemoteConnection() override;

    ClientSession& session() { return m_session; }
    bool isConnected() const { return m_session.isConnected(); }

    // A free port index for `port`, or -1 when all 16 are taken.
    int attach(RemoteSerialPort& port);
    void detach(int index);
    // The setup row of port `index`; all rows go in one request.
    void setRow(int index, const protocol::PortSerialFields& row);
    bool sendRows();

    // Ends what was sent with a listing request; `done` gets the outcome when its answer came.
    void expectOutcome(int index, std::function<void(const Outcome&)> done);
    // Bytes of a transmit handed to the connection for port `index`: the port hears when they
    // have gone out (bytesWritten).
    void queued(int index, qint64 payload, qint64 wireBytes);
    qint64 pendingBytes(int index) const;

private:
    RemoteConnection(const QString& key, const TransportOptions& transport);
    void onNotice(const QString& text);
    void onRefused();
    void onListed();
    void onBytesSent();
    void onDisconnected(const QString& reason);
    RemoteSerialPort* portAt(int index) const;

    QString m_key;
    ClientSession m_session;
    std::array<QPointer<RemoteSerialPort>, protocol::kPortCount> m_ports;
    std::array<protocol::PortSerialFields, protocol::kPortCount> m_rows;

    struct Waiting {
        int index;
        std::function<void(const Outcome&)> done;
        Outcome outcome;
    };
    std::deque<Waiting> m_waiting;
    // The last notice that explains a refusal, until the refusal comes.
    protocol::Notice m_lastNotice;
    QString m_lastNoticeText;

    struct InFlight {
        int index;
        qint64 payload;
        qint64 endsAt; // m_queuedBytes once it was queued
    };
    std::deque<InFlight> m_inFlight;
    qint64 m_queuedBytes = 0;
};

} // namespace corvanet
