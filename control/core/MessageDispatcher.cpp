#include "core/MessageDispatcher.h"

#include "core/BackPressure.h"

#include "core/GoOn.h"
#include "core/SharedState.h"
#include "core/ControlCore.h"
#include "settings/Text.h"
#include "corvanet/Host.h"
#include "platform/Logging.h"
#include "platform/Socket.h"
#include "protocol/Codec.h"

#include <QDeadlineTimer>
#include <QScopedValueRollback>

#include <optional>
#include <iterator>

namespace corvanet {

namespace {

const QString kInvalidRoleMessage = QStringLiteral("Type of Terminal is not valid \r"
                                                   "Please change the TypeTerminal properties to Server or Client");

} // namespace

MessageDispatcher::MessageDispatcher(ControlCore& control)
    : m_control(control)
{
}

void MessageDispatcher::onDataArrival(qint64)
{
    // A nested event pass (a failed send disconnects, and DisConnect delivers pending events)
    // must not start a second run over the same stream: the running one reads what came.
    if (m_running)
        return;
    run();
}

void MessageDispatcher::run()
{
    QScopedValueRollback<bool> running(m_running, true);
    QDeadlineTimer slice(kRunSliceMs);
    const Socket& socket = m_control.tcpTarlink();
    while (!m_pending.empty() || readArrival()) {
        // The invalid-role message is shown once per arrival, however many messages it held.
        bool invalidRoleShown = false;
        while (!m_pending.empty()) {
            // A connection's work ends with it: once it was closed (by its peer, the send path
            // or a newer client), nothing more that came on it is carried out.
            if (socket.generation() != m_pendingConnection) {
                qCDebug(lcCore) << "dropping" << m_pending.size() << "messages of a closed connection";
                m_pending.clear();
                break;
            }
            if (slice.hasExpired()) {
                resumeLater();
                return;
            }
            std::shared_ptr<const ReceivedFields> message = std::move(m_pending.front());
            m_pending.pop_front();
            dispatch(std::move(message), &invalidRoleShown);
        }
    }
}

void MessageDispatcher::resumeLater()
{
    if (m_resumeScheduled)
        return;
    m_resumeScheduled = true;
    QMetaObject::invokeMethod(
        &m_control,
        [this] {
            m_resumeScheduled = false;
            if (!m_running)
                run();
        },
        Qt::QueuedConnection);
}

bool MessageDispatcher::readArrival()
{
    // What was carried out so far may have filled a port's hold: the queues decide whether the
    // socket is read now.
    m_control.backPressure().update();
    QByteArray received;
    LogAndGoOn(lcCore(), "reading the socket", [&] { received = m_control.tcpTarlink().getData(); });
    if (received.isEmpty())
        return false;
    m_pendingConnection = m_control.tcpTarlink().generation();

    // The framing depends on the role: the same code has other field counts as a request
    // (on a server) and as a reply (on a client).
    static const auto requests = protocol::StreamDecoder::FramingOf(protocol::Direction::Request);
    static const auto replies = protocol::StreamDecoder::FramingOf(protocol::Direction::Reply);
    // Each read is one arrival: the decoder drops what follows damage in it, and starts afresh
    // at an arrival when the bytes held before it cannot begin a known message.
    // Each field is copied once, out of the decoder, into the bytes its handler and the slots share.
    m_decoder.feed(std::string_view(received.constData(), size_t(received.size())),
                   m_control.role() == ControlCore::Role::Client ? replies : requests,
                   [this](std::span<const std::string_view> fields) {
                       auto message = std::make_shared<ReceivedFields>();
                       message->reserve(fields.size());
                       for (std::string_view field : fields)
                           message->emplace_back(field.data(), qsizetype(field.size()));
                       m_pending.push_back(std::move(message));
                   });
    return true;
}

void MessageDispatcher::dispatch(std::shared_ptr<const ReceivedFields> message, bool* invalidRoleShown)
{
    // The handler and the slots share the message's fields; a handler that takes its data as
    // bytes leaves them unconverted, and the slots become text only when someone reads them.
    ++m_dispatched;
    if (!m_control.isSession())
        SharedState::instance().fieldSlots.take(message);
    const ReceivedMessage received(std::move(message));
    const std::string code(received.bytes(0));
    qCDebug(lcCore) << "received code" << received.field(0) << "fields" << received.size();
    const auto handle = [&](protocol::Direction direction, const Handlers& handlers) {
        if (const auto kind = protocol::KindOf(direction, code))
            LogAndGoOn(lcCore(), "receive step", [&] { handlers.dispatch(*kind, received); });
    };
    switch (m_control.role()) {
    case ControlCore::Role::Server:
        handle(protocol::Direction::Request, m_requestHandlers);
        break;
    case ControlCore::Role::Client:
        handle(protocol::Direction::Reply, m_replyHandlers);
        break;
    case ControlCore::Role::Empty:
        if (!invalidRoleShown || !*invalidRoleShown)
            m_control.host().messageBox(kInvalidRoleMessage, Host::ButtonsOk);
        if (invalidRoleShown)
            *invalidRoleShown = true;
        break;
    case ControlCore::Role::Other:
        break; // not a role: dropped without a word
    }
}

} // namespace corvanet
