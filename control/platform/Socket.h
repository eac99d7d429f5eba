#pragma once

#include "platform/ComponentFactory.h"
#include "corvanet/TransportOptions.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QObject>

#include <memory>
#include <QString>

namespace corvanet {

// The TCP socket component: one per Tarlink. It listens and then carries the accepted
// connection on a server, or connects on a client.
//
// Who calls it: the control, on the Qt event loop's thread; no member blocks.
// Errors: a refused member throws PlatformError and the socket keeps its state. Failures that
// happen later (a refused connection, a broken link) come as the error() signal.
class Socket : public QObject {
    Q_OBJECT
public:
    enum State {
        Closed = 0,
        Open = 1,
        Listening = 2,
        ConnectionPending = 3,
        ResolvingHost = 4,
        HostResolved = 5,
        Connecting = 6,
        Connected = 7,
        PeerClosing = 8,
        Error = 9,
    };

    using QObject::QObject;
    ~Socket() override = default;

    // Refused unless the socket is closed.
    virtual void setLocalPort(qint32 port) = 0;
    virtual qint32 localPort() const = 0;
    // Address to listen on; empty means every address. Refused unless closed.
    virtual void setBindAddress(const QString& address) = 0;
    // Starts listening; refused when not closed or when the port is taken.
    virtual void listen() = 0;

    virtual void setRemoteHost(const QString& host) = 0;
    virtual QString remoteHost() const = 0;
    virtual void setRemotePort(qint32 port) = 0;
    virtual qint32 remotePort() const = 0;
    // Starts connecting and returns at once (state 4 or 6); refused unless closed.
    virtual void connectToRemote() = 0;

    virtual int state() const = 0;
    // Ends listening or the connection; the state becomes Closed. Never refused.
    virtual void close() = 0;
    // Takes over the connection of a request announced by connectionRequest(); refused
    // unless the socket is closed or the request is unknown.
    virtual void accept(qintptr requestId) = 0;
    // Takes the connection of an announced request into a new socket of its own, Connected,
    // while this one goes on listening: how a server serves many clients at once. The new socket
    // has this one's keepalive and transport; refused (PlatformError) for an unknown request.
    virtual std::unique_ptr<Socket> takeRequest(qintptr requestId);
    // The address of the peer behind a connection request not accepted yet, for messages;
    // empty when unknown.
    virtual QString requestPeer(qintptr requestId) const
    {
        Q_UNUSED(requestId);
        return {};
    }

    // "address:port" of the peer of the current connection; empty when there is none.
    virtual QString peerAddress() const { return {}; }
    // Sends all bytes in order; refused unless connected.
    virtual void sendData(const QByteArray& data) = 0;
    // All received bytes not yet read (possibly none).
    virtual QByteArray getData() = 0;

    // Counts the connections and listenings this socket has ended: it changes with every close()
    // (and so before every accept and every new connection). A caller that holds on to "the
    // current connection" across a call that may run the event loop compares it before and after.
    virtual quint64 generation() const = 0;

    // TCP keepalive for every later connection, so that a peer that vanished without closing
    // (cable pulled, host crashed) is noticed: probes start after idleSeconds without traffic.
    // 0 turns keepalive off.
    virtual void setKeepAlive(int idleSeconds) = 0;

    // Peers allowed to connect to a listening socket, as (address, prefix length) subnets; an
    // IPv4 peer seen as an IPv4-mapped IPv6 address is matched as IPv4, by IPv4 rules and rules
    // written as ::ffff:a.b.c.d/n alone (never by ::/96 or ::/0). Others are closed at once,
    // never announced, and reported by peerRefused(). Empty: every peer is allowed.
    virtual void setAllowedPeers(const QList<QPair<QHostAddress, int>>& subnets) = 0;

    // While set, a listening socket goes on listening after accept() and close(): requests that
    // come while a connection is carried are announced too (a new client may replace the current
    // one). Clearing it while no one listens stops listening.
    virtual void setListenWhileConnected(bool on) = 0;
    // Back-pressure (not part of the original component).
    // Bytes accepted by sendData() that the system has not taken yet.
    virtual qint64 bytesToSend() const = 0;
    // While paused, the socket reads nothing more from the system, so the peer's sending stalls
    // once the system's buffers are full; bytes read before stay readable by getData(). On
    // resuming, dataArrival() comes again (from the event loop) when bytes are waiting. close()
    // resumes. A peer that leaves while reading is paused is not waited for (PeerClosing): what
    // it sent that was not read goes with it, counted in the log.
    virtual void setReadingPaused(bool paused) = 0;
    virtual bool readingPaused() const = 0;
    // Bytes the peer's protocol ignores (a message every client drops, a Telnet NOP), sent now
    // and then while reading is paused and nothing else waits to go. A peer that closed its end
    // while its own unsent bytes wait for our reading sends nothing more, not even its close; it
    // answers bytes that reach it with a reset, and the socket goes to PeerClosing. Empty (the
    // default): nothing is sent, and such a peer is seen to go only when it resets.
    virtual void setPausedPeerProbe(const QByteArray& bytes) { Q_UNUSED(bytes); }

    // TLS (not part of the original component): how every later listening and connection is
    // carried. Takes effect at the next listen() or connectToRemote(); the files are read there.
    // A listen() whose files cannot be used is refused; a connectToRemote() whose files cannot be
    // used, or whose handshake fails, ends in the Error state with error(), like any connect
    // failure. This default carries plain TCP only and refuses TLS.
    virtual void setTransportOptions(const TransportOptions& options);
    // Whether the last setTransportOptions() asked for TLS.
    virtual bool carriesTls() const { return false; }

signals:
    void dataArrival(qint64 bytesTotal);
    void connectionRequest(qintptr requestId);
    void error(int number, const QString& description);
    // Every change of state(); not part of the original component, used by programs that
    // serve one client after another.
    void stateChanged(int state);
    // A connection from a peer that setAllowedPeers() does not allow was closed at once.
    void peerRefused(const QString& peerAddress);
    // A connection to a listening TLS socket was closed before it was announced: a plain client,
    // a failed or refused handshake, or none in time. reason is for the log.
    void connectionDropped(const QString& peerAddress, const QString& reason);
    // The system took bytes given to sendData(): bytesToSend() went down.
    void bytesSent();
    // A connection that came while the socket was busy with another was closed unserved: it
    // waited too long for a listening, or too many waited.
    void connectionTurnedAway(const QString& peerAddress);
};

// Creates the socket components of new controls. The default makes a TcpSocket; a program that
// hands a control its bytes itself (the fuzz targets) installs a creator of its own.
using SocketFactory = ComponentFactory<Socket>;
template <>
std::unique_ptr<Socket> ComponentFactory<Socket>::makeDefault();

} // namespace corvanet
