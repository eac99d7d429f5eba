/*
 * Serves one client connection: the session builds its own ControlCore over ServedPort components
 * and a ServerPortEngine that carries out the client's requests. Arriving bytes go to the
 * dispatcher, and sharing events from the components reach the client as notices. A COM taken over
 * by another client is given up port by port. The session ends once, through finish: polling
 * stops, its ports close, then the socket closes, and `finished` is emitted with the reason.
 * Sending a notice can end the session and lead to its deletion, so the callers that go on
 * afterwards check a QPointer first.
 */
#include "server/ServerSession.h"

#include "core/BackPressure.h"
#include "core/ControlCore.h"
#include "core/GoOn.h"
#include "core/MessageDispatcher.h"
#include "platform/Logging.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "protocol/Catalogue.h"
#include "protocol/Notices.h"
#include "server/ServerPortEngine.h"
#include "serving/ServedPort.h"

#include <QPointer>

#include <algorithm>

namespace corvanet {

ServerSession::ServerSession(std::unique_ptr<Socket> connection, Host& host, QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<ClientState>())
    , m_peer(connection->peerAddress())
    , m_since(QDateTime::currentDateTimeUtc())
{
    // The factory makes every serial component a ServedPort, which connectSharing relies on when
    // it casts.
    m_core = std::make_unique<ControlCore>(host, *m_state, std::move(connection), holderName(),
                                           [] { return std::make_unique<ServedPort>(); });
    m_engine = std::make_unique<ServerPortEngine>(*m_core);
    m_engine->setKeepReceived(false); // nobody reads a session's vDataReceive
    m_engine->registerHandlers(m_core->dispatcher().requestHandlers());
    // The logged reason follows the socket state: PeerClosing or Error reads "disconnected", any
    // other state "a send to it failed".
    m_core->disconnectAfterFailedSend = [this] {
        // A send fails mostly because the client has left; the log says so in the usual words.
        const int state = m_core->tcpTarlink().state();
        finish(state == Socket::PeerClosing || state == Socket::Error ? QStringLiteral("disconnected")
                                                                       : QStringLiteral("a send to it failed"));
    };
    ConnectServerEvents(*m_core, *m_engine, this);
    connectSharing();
    Socket& socket = m_core->tcpTarlink();
    connect(&socket, &Socket::dataArrival, this, [this](qint64 bytes) {
        m_core->dispatcher().onDataArrival(bytes);
        // Handling the arrival may have finished the session, so back-pressure is updated only
        // while it is live.
        if (!m_ended)
            m_core->backPressure().update(); // ports still busy with this arrival hold back the next one
    });
    connect(&socket, &Socket::stateChanged, this, &ServerSession::onConnectionState);
    // Bytes that came with the connection, before anyone listened.
    QMetaObject::invokeMethod(this, [this] {
        if (!m_ended && m_core->tcpTarlink().state() == Socket::Connected)
            m_core->dispatcher().onDataArrival(0);
        onConnectionState();
    }, Qt::QueuedConnection);
}

ServerSession::~ServerSession()
{
    // An empty reason makes finish emit no `finished`, so destruction is not reported as a leaving
    // client.
    finish(QString());
    // Signals of the components must not reach the parts being torn down.
    m_core->detachFrom(this);
}

QString ServerSession::holderName() const
{
    return QStringLiteral("a Tarlink client at %1").arg(m_peer);
}

QList<int> ServerSession::heldComs() const
{
    // A port counts when it is open or waiting for its device to return; the list is sorted
    // ascending and duplicates are kept.
    QList<int> coms;
    for (int i = 0; i < protocol::kPortCount; ++i) {
        const SerialPort& port = m_core->mscTarlink(i);
        if (port.portOpen() || m_engine->isWaitingForDevice(i))
            coms.append(port.commPort());
    }
    std::sort(coms.begin(), coms.end());
    return coms;
}

bool ServerSession::hasSpoken() const
{
    return m_core->dispatcher().dispatched() > 0;
}

void ServerSession::tell(const std::string& notice)
{
    // Notices to an ended or unconnected session are dropped silently.
    if (m_ended || m_core->tcpTarlink().state() != Socket::Connected)
        return;
    LogAndGoOn(lcServer(), "telling a client", [&] { m_core->sendMessage(protocol::NoticeReply(notice)); });
}

void ServerSession::setTakeOver(std::function<void(int com)> takeOver)
{
    m_core->takeOverCom = std::move(takeOver);
}

void ServerSession::giveUpCom(int com, const std::string& takerPeer)
{
    for (int i = 0; i < protocol::kPortCount; ++i) {
        SerialPort& port = m_core->mscTarlink(i);
        // Only ports set to `com` and held (open, or waiting for their device) are given up; any
        // others are left as they are.
        if (port.commPort() != com || !(port.portOpen() || m_engine->isWaitingForDevice(i)))
            continue;
        const QPointer<ServerSession> alive(this);
        tell(protocol::TakenOverNotice(com, i, takerPeer));
        // The notice send may have ended and deleted the session, so nothing more is touched.
        if (!alive)
            return;
        m_engine->closePort(i);
    }
}

void ServerSession::end(const std::string& notice, const QString& why)
{
    // Repeated calls do nothing; the notice goes first, so the client can still read it before the
    // connection closes.
    if (m_ended)
        return;
    const QPointer<ServerSession> alive(this);
    if (!notice.empty())
        tell(notice);
    if (alive)
        finish(why);
}

void ServerSession::connectSharing()
{
    for (int i = 0; i < protocol::kPortCount; ++i) {
        auto* port = static_cast<ServedPort*>(&m_core->mscTarlink(i));
        // A client dropped from a share is told why, then its port is closed, provided the notice
        // did not end the session.
        connect(port, &ServedPort::droppedFromShare, this, [this, i, port](const QString& reason) {
            const int com = port->commPort();
            qCInfo(lcServer).noquote() << QStringLiteral("COM%1 dropped %2 from its share: %3").arg(com).arg(holderName(), reason);
            const QPointer<ServerSession> alive(this);
            tell(protocol::DroppedFromShareNotice(com, i, reason.toStdString()));
            if (alive)
                m_engine->closePort(i);
        });
        connect(port, &ServedPort::settingsChangedByOther, this, [this, i, port](const QString& settings) {
            tell(protocol::SettingsChangedNotice(port->commPort(), i, settings.toStdString()));
        });
    }
}

void ServerSession::onConnectionState()
{
    const int state = m_core->tcpTarlink().state();
    if (state == Socket::PeerClosing || state == Socket::Error || state == Socket::Closed)
        finish(QStringLiteral("disconnected"));
}

void ServerSession::finish(const QString& why)
{
    if (m_ended)
        return;
    // Set before anything closes, so finish calls that re-enter from failed sends during closing
    // return at once.
    m_ended = true;
    // Its ports close first (their COMs are free for others at once), then the connection.
    m_engine->stopPolling();
    for (int i = 0; i < ControlCore::kSerialComponents; ++i)
        LogAndGoOn(lcServer(), "closing a port of a leaving client", [&] { m_engine->closePort(i); });
    LogAndGoOn(lcServer(), "closing a client's connection", [&] { m_core->tcpTarlink().close(); });
    if (!why.isEmpty())
        emit finished(why);
}

} // namespace corvanet
