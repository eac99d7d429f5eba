/*
 * Manages the control's single TCP socket for both roles. As server it listens on the shared local
 * port and accepts clients; as client it connects to the shared remote host and port. SetServer
 * and SetConnect first run a modal setup dialog, and go on only once a dialog of that kind has
 * been confirmed in this process. BeServer and Connect act directly when the shared terminal type
 * names the matching role. Each new connection resets the control's receive stream. DisConnect
 * closes the socket, and on the server also every serial port and the polling, logging and
 * skipping any step that throws.
 */
#include "core/ConnectionManager.h"

#include "core/GoOn.h"
#include "core/MessageDispatcher.h"
#include "core/SetupConfirmations.h"
#include "core/SetupForms.h"
#include "core/SharedState.h"
#include "core/ControlCore.h"
#include "core/ClientState.h"
#include "corvanet/Host.h"
#include "platform/Logging.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "protocol/Notices.h"
#include "settings/Text.h"

#include <QPointer>
#include <QStringList>


namespace corvanet {

namespace {

// SetServer shows this text whenever any of its steps fails, whatever the failure was.
const QString kServerAlreadySet = QStringLiteral("The Server has been already set!");

bool isServerRole()
{
    return ControlCore::currentRole() == ControlCore::Role::Server;
}

bool isClientRole()
{
    return ControlCore::currentRole() == ControlCore::Role::Client;
}

// A step of DisConnect: one that fails is skipped without a word.
template <typename Step>
void quietly(Step&& run)
{
    // LogAndGoOn logs a throwing step under lcCore and lets the caller go on, so one failed step
    // does not stop the later ones.
    LogAndGoOn(lcCore(), "DisConnect step", std::forward<Step>(run));
}

} // namespace

ConnectionManager::ConnectionManager(ControlCore& control, std::function<void()> stopPolling)
    : m_control(control)
    , m_stopPolling(std::move(stopPolling))
{
    Socket& socket = m_control.tcpTarlink();
    QObject::connect(&socket, &Socket::connectionRequest, &m_control,
                     [this](qintptr id) { tcpTarlink_ConnectionRequest(id); });
    QObject::connect(&socket, &Socket::error, &m_control,
                     [this](int number, const QString& description) { tcpTarlink_Error(number, description); });
}

QString ConnectionManager::stateText(int state)
{
    // The texts are indexed by the socket's state number. For example, 7 gives "Connected" and 9
    // gives "Error".
    static const QStringList texts = {
        QStringLiteral("Closed"),
        QStringLiteral("Open"),
        QStringLiteral("Listening"),
        QStringLiteral("Connection pending"),
        QStringLiteral("Resolving host"),
        QStringLiteral("Host resolved"),
        QStringLiteral("Connecting"),
        QStringLiteral("Connected"),
        QStringLiteral("Peer is closing the connection"),
        QStringLiteral("Error"),
    };
    // Any value outside 0 to 9 gives an empty text, so ConnectStatus keeps the previous status
    // text.
    return state >= 0 && state < texts.size() ? texts[state] : QString();
}

void ConnectionManager::SetServer()
{
    Socket& socket = m_control.tcpTarlink();
    // Each step is guarded separately. If setLocalPort fails, the box is shown but listen is still
    // attempted, and it may show the box a second time.
    const auto step = [this](const auto& run) {
        if (!LogAndGoOn(lcCore(), "SetServer step", run))
            m_control.host().messageBox(kServerAlreadySet, Host::ButtonsOk);
    };
    bool controlStillHere = true;
    step([&] {
        ServerSetupForm form;
        controlStillHere = runSetupDialog(form, &SetupConfirmations::recordServer);
    });
    // The dialog ran the event loop; if the control was destroyed meanwhile, nothing of it may be
    // touched.
    if (!controlStillHere)
        return;
    // Any server dialog confirmed in this process counts, not only the one just run.
    if (!SetupConfirmations::instance().serverConfirmed())
        return;
    const SharedState& shared = SharedState::instance();
    // PortLocal is read after the dialog, so values entered in it take effect.
    step([&] { socket.setLocalPort(shared.net.PortLocal); });
    step([&] { socket.listen(); });
}

void ConnectionManager::BeServer()
{
    // There is no dialog and no guard here, so socket errors reach the caller.
    if (!isServerRole())
        return;
    Socket& socket = m_control.tcpTarlink();
    socket.setLocalPort(SharedState::instance().net.PortLocal);
    socket.listen();
}

void ConnectionManager::SetConnect()
{
    ClientSetupForm form;
    // The form is told whether the socket carries TLS before it is shown.
    form.connectsWithTls = m_control.tcpTarlink().carriesTls();
    if (!runSetupDialog(form, &SetupConfirmations::recordClient))
        return;
    // Any client dialog confirmed in this process counts, not only the one just run.
    if (!SetupConfirmations::instance().clientConfirmed())
        return;
    startConnecting();
}

void ConnectionManager::Connect()
{
    if (isClientRole())
        startConnecting();
}

bool ConnectionManager::runSetupDialog(FormModel& form, void (SetupConfirmations::*record)())
{
    // QPointer becomes null if the control is destroyed while the modal form runs its event loop.
    const QPointer<ControlCore> control(&m_control);
    if (m_control.host().runModalForm(form))
        (SetupConfirmations::instance().*record)();
    return !control.isNull();
}

void ConnectionManager::startConnecting()
{
    const SharedState& shared = SharedState::instance();
    Socket& socket = m_control.tcpTarlink();
    // A connection that its peer ended or that failed (a server that went away and came back)
    // waits for DisConnect; a Connect means a new one, so the dead one is closed first. A live
    // connection, or one being made, is left alone: connecting then fails to the caller.
    const int state = socket.state();
    // For example, a server that dropped the link leaves the socket in Error; it is closed here so
    // that connectToRemote starts from Closed.
    if (state == Socket::PeerClosing || state == Socket::Error) {
        qCInfo(lcCore) << "closing the ended connection (state" << state << ") before connecting again";
        socket.close();
    }
    socket.setRemotePort(shared.net.PortRemote);
    socket.setRemoteHost(shared.net.HostRemote);
    socket.connectToRemote();
    // The dispatcher is reset for each new connection attempt, so that its receive state starts
    // fresh.
    m_control.resetReceiveStream();
}

qint32 ConnectionManager::ConnectStatus()
{
    // The state is both the return value and the key for the status text; the text is stored only
    // when it is known.
    const qint16 state = qint16(m_control.tcpTarlink().state());
    const QString text = stateText(state);
    if (!text.isEmpty())
        m_control.state().sConnectionStatus = text;
    return state;
}

void ConnectionManager::DisConnect()
{
    // For a terminal type that names neither role, DisConnect does nothing.
    if (isServerRole()) {
        closeServerSide();
        quietly([this] { m_control.host().processPendingEvents(); });
    } else if (isClientRole()) {
        quietly([this] { m_control.tcpTarlink().close(); });
    }
}

void ConnectionManager::closeServerSide()
{
    quietly([this] { m_control.tcpTarlink().close(); });
    // Each port is closed in its own quiet step, so one port that fails to close does not keep the
    // others open.
    for (int i = 0; i < ControlCore::kSerialComponents; ++i)
        quietly([this, i] { m_control.mscTarlink(i).setPortOpen(false); });
    quietly([this] { m_stopPolling(); });
}

void ConnectionManager::tellReplacedClient(const QString& newPeer)
{
    // Only a connected client can be told; otherwise the replacement goes ahead silently.
    if (m_control.tcpTarlink().state() != Socket::Connected)
        return;
    // An empty peer address is reported as "another address".
    const QString who = newPeer.isEmpty() ? QStringLiteral("another address") : newPeer;
    LogAndGoOn(lcCore(), "telling the replaced client", [&] {
        m_control.sendMessage(protocol::NoticeReply(protocol::ReplacedNotice(ToWire(who))));
    });
}

void ConnectionManager::tcpTarlink_ConnectionRequest(qintptr requestId)
{
    LogAndGoOn(lcCore(), "accepting a connection request", [&] {
        Socket& socket = m_control.tcpTarlink();
        const int state = socket.state();
        // A server socket that is neither Closed nor Listening carries a client, which gets
        // replaced. Otherwise any socket not yet Closed, a listening one included, is closed
        // before the accept.
        if (isServerRole() && state != Socket::Closed && state != Socket::Listening) {
            // A socket that goes on listening while it carries a client announces the next one:
            // it replaces the current client, whose connection and ports are closed first.
            qCInfo(lcCore) << "a new client replaces the current one: closing it and its ports";
            tellReplacedClient(socket.requestPeer(requestId));
            closeServerSide();
        } else if (state != Socket::Closed) {
            socket.close();
        }
        socket.accept(requestId);
        m_control.resetReceiveStream();
        qCInfo(lcCore) << "client accepted";
    });
}

void ConnectionManager::tcpTarlink_Error(int, const QString& description)
{
    // The error number is ignored. The box shows the description, and then the socket is closed
    // whatever its state.
    m_control.host().messageBox(QStringLiteral("Error has occur: \rDescription: ") + description, Host::ButtonsOk);
    LogAndGoOn(lcCore(), "closing after an error", [this] { m_control.tcpTarlink().close(); });
}

} // namespace corvanet
