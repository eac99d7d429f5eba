#include "core/ControlCore.h"

#include "core/BackPressure.h"
#include "core/ClientState.h"
#include "core/MessageDispatcher.h"
#include "core/SharedState.h"
#include "settings/Text.h"
#include "corvanet/Host.h"
#include "platform/Logging.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "protocol/Codec.h"
#include "protocol/DataPieces.h"
#include "protocol/WireError.h"

namespace corvanet {

namespace {
const QString kSendFailedMessage = QStringLiteral("This Terminal or the other terminal is not connected OR\r"
                                                  "This Terminal or the other terminal was disconnected");
} // namespace

ControlRole CurrentRole()
{
    const QString& role = SharedState::instance().net.TerminalType;
    if (role == QLatin1String("Server") || role == QLatin1String("server"))
        return ControlRole::Server;
    if (role == QLatin1String("Client") || role == QLatin1String("client"))
        return ControlRole::Client;
    return role.isEmpty() ? ControlRole::Empty : ControlRole::Other;
}

ControlCore::ControlCore(Host& host, ClientState& state)
    : ControlCore(host, state, SocketFactory::create(), false, QStringLiteral("a Tarlink client"),
                  [] { return SerialPortFactory::create(); })
{
}

ControlCore::ControlCore(Host& host, ClientState& state, std::unique_ptr<Socket> connection, const QString& holder,
                         const PortMaker& makePort)
    : ControlCore(host, state, std::move(connection), true, holder, makePort)
{
    m_sessionTable.resetToNewInstanceValues();
}

ControlCore::ControlCore(Host& host, ClientState& state, std::unique_ptr<Socket> socket, bool session,
                         const QString& holder, const PortMaker& makePort)
    : m_host(host)
    , m_state(state)
    , m_socket(std::move(socket))
    , m_session(session)
    , m_holder(holder)
{
    for (auto& port : m_serial)
        port = makePort();
    m_timer.setInterval(1);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_dispatcher = std::make_unique<MessageDispatcher>(*this);
    m_backPressure = std::make_unique<BackPressure>(*this);
}

PortSettingsTable& ControlCore::portTable()
{
    return m_session ? m_sessionTable : SharedState::instance().ports;
}

ControlCore::~ControlCore()
{
    // The components outlive nothing that listens to them: handlers connected in this context
    // (the connection code's) are gone before the components are.
    m_timer.stop();
    m_backPressure.reset();
    m_socket->disconnect(this);
    for (auto& port : m_serial)
        port->disconnect(this);
}

void ControlCore::SendTask()
{
    sendText(SharedState::instance().messageBuffer);
}

void ControlCore::sendText(const std::string& text)
{
    try {
        // Scrambled straight into the bytes handed to the socket.
        QByteArray wire(qsizetype(2 * text.size()), Qt::Uninitialized);
        if (!protocol::ScrambleInto(text, wire.data()))
            throw protocol::WireError("message too long to send");
        m_socket->sendData(wire);
        m_backPressure->update(); // replies that pile up hold back the requests that cause them
    } catch (const std::exception& e) {
        qCInfo(lcCore) << "send failed:" << e.what();
        const quint64 connection = m_socket->generation();
        const bool listening = m_socket->state() == Socket::Listening;
        // A session has no one at a screen: its connection simply ends.
        if (!m_session)
            m_host.messageBox(kSendFailedMessage, Host::ButtonsOk | Host::IconCritical);
        // The send failed for the connection it was meant for. When the message box ran the
        // event loop and that connection ended meanwhile, or when there is none and the socket
        // listens for the next client, disconnecting would end someone else's.
        if (!listening && m_socket->generation() == connection && disconnectAfterFailedSend)
            disconnectAfterFailedSend();
    }
}

void ControlCore::sendMessage(const protocol::Message& message)
{
    sendMessage(protocol::Message(message));
}

void ControlCore::sendMessage(protocol::Message&& message)
{
    qCDebug(lcCore) << "sending code" << message.front().c_str() << "fields" << message.size();
    if (m_session) {
        sendText(protocol::JoinFields(message, protocol::kDelimiter));
        return;
    }
    SharedState& shared = SharedState::instance();
    shared.outgoingFields = std::move(message);
    shared.messageBuffer = protocol::JoinFields(shared.outgoingFields, protocol::kDelimiter);
    SendTask();
}

void ControlCore::sendPortData(protocol::Kind kind, const QString& data, qint32 port)
{
    sendPortData(kind, std::string_view(ToWire(data)), port);
}

void ControlCore::sendPortData(protocol::Kind kind, std::string_view bytes, qint32 port)
{
    const std::string code(protocol::InfoOf(kind).code);
    const std::string portText = protocol::NumberToText(port);
    const size_t limit = protocol::MaxDataPerMessage(code, port);
    const quint64 connection = m_socket->generation();
    for (std::string& piece : protocol::SplitDataForSending(bytes, limit)) {
        sendMessage(protocol::Message {code, std::move(piece), portText});
        // A failure was shown once and the rest cannot go either; a connection that changed
        // while the send ran the event loop is not the one this data was meant for.
        if (m_socket->state() != Socket::Connected || m_socket->generation() != connection)
            break;
    }
}

void ControlCore::detachFrom(QObject* receiver)
{
    m_timer.stop();
    disconnectAfterFailedSend = nullptr;
    takeOverCom = nullptr;
    QObject::disconnect(m_backPressure.get(), nullptr, receiver, nullptr);
    m_socket->disconnect(receiver);
    for (auto& port : m_serial)
        port->disconnect(receiver);
}

void ControlCore::resetReceiveStream()
{
    m_dispatcher->reset();
}

} // namespace corvanet
