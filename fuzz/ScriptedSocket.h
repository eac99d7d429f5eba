#pragma once

#include "platform/Socket.h"

#include <QByteArray>

namespace fuzzing {

// A socket component that is connected from the start and whose bytes the fuzz target hands it:
// arrive() delivers one arrival as the network would (dataArrival at once), and what the control
// sends is kept for the target to check. Listening, connecting and accepting are refused.
class ScriptedSocket : public corvanet::Socket {
    Q_OBJECT
public:
    void arrive(const QByteArray& bytes);
    // Removes and returns everything the control sent so far.
    QByteArray takeSent();

    void setLocalPort(qint32) override { refuse(); }
    qint32 localPort() const override { return 0; }
    void setBindAddress(const QString&) override { refuse(); }
    void listen() override { refuse(); }
    void setRemoteHost(const QString& host) override { m_remoteHost = host; }
    QString remoteHost() const override { return m_remoteHost; }
    void setRemotePort(qint32 port) override { m_remotePort = port; }
    qint32 remotePort() const override { return m_remotePort; }
    void connectToRemote() override { refuse(); }
    int state() const override { return m_state; }
    void close() override;
    void accept(qintptr) override { refuse(); }
    void sendData(const QByteArray& data) override;
    QByteArray getData() override;
    quint64 generation() const override { return m_generation; }
    void setKeepAlive(int) override {}
    void setAllowedPeers(const QList<QPair<QHostAddress, int>>&) override {}
    void setListenWhileConnected(bool) override {}
    qint64 bytesToSend() const override { return 0; }
    void setReadingPaused(bool paused) override { m_paused = paused; }
    bool readingPaused() const override { return m_paused; }

private:
    [[noreturn]] static void refuse();

    int m_state = Connected;
    QString m_remoteHost;
    qint32 m_remotePort = 0;
    QByteArray m_received;
    QByteArray m_sent;
    bool m_paused = false;
    quint64 m_generation = 0;
};

} // namespace fuzzing
