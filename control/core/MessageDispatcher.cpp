#include "core/MessageDispatcher.h"

#include "core/GoOn.h"
#include "core/SharedState.h"
#include "corvanet/Tarlink.h"
#include "core/Text.h"
#include "corvanet/Host.h"
#include "platform/Logging.h"
#include "platform/Socket.h"
#include "protocol/Codec.h"
#include "server/ServerPortEngine.h"

#include <QDeadlineTimer>
#include <QScopedValueRollback>

#include <optional>
#include <iterator>

namespace corvanet {

namespace {

const QString kInvalidRoleMessage = QStringLiteral("Type of Terminal is not valid \r"
                                                   "Please change the TypeTerminal properties to Server or Client");

// Runs one step of a handler on its own: a step that fails is skipped and the next one runs.
template <typename Step>
void guarded(Step&& step)
{
    LogAndGoOn(lcCore(), "receive step", std::forward<Step>(step));
}

// A port named by a reply must be written exactly as "0" to "15".
std::optional<PortIndex> exactPortIndex(const QString& text)
{
    const auto number = TextToNumber(text);
    const auto index = number ? PortIndex::from(*number) : std::nullopt;
    if (index && NumberToText(index->value()) == text)
        return index;
    return std::nullopt;
}

qint32 portFromSlot(int slot)
{
    return TextToNumber(SharedState::instance().fieldSlots[size_t(slot)]).value_or(-1);
}

} // namespace

MessageDispatcher::MessageDispatcher(Tarlink& control)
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
            const protocol::Message message = std::move(m_pending.front());
            m_pending.pop_front();
            dispatch(message, &invalidRoleShown);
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
    QByteArray received;
    guarded([&] { received = m_control.tcpTarlink().getData(); });
    if (received.isEmpty())
        return false;
    m_pendingConnection = m_control.tcpTarlink().generation();

    // The framing depends on the role: the same code has other field counts as a request
    // (on a server) and as a reply (on a client).
    const auto fieldsNeeded = [](std::string_view code) {
        const auto direction = Tarlink::currentRole() == Tarlink::Role::Client ? protocol::Direction::Reply
                                                                               : protocol::Direction::Request;
        return protocol::FieldCount(direction, code);
    };
    // Each read is one arrival: the decoder drops what follows an unknown code in it, and a
    // partial message left idle before it.
    auto messages = m_decoder.feed(std::string_view(received.constData(), size_t(received.size())), fieldsNeeded,
                                   protocol::StreamDecoder::Clock::now());
    std::move(messages.begin(), messages.end(), std::back_inserter(m_pending));
    return true;
}

void MessageDispatcher::dispatch(const protocol::Message& message, bool* invalidRoleShown)
{
    SharedState& shared = SharedState::instance();
    shared.messageBuffer = protocol::JoinFields(message, protocol::kDelimiter);
    const size_t count = std::min(message.size(), shared.fieldSlots.size());
    for (size_t k = 0; k < count; ++k) {
        // Only field 1 keeps its surrounding spaces (it carries data).
        const std::string field = k == 1 ? message[k] : protocol::Trim(message[k]);
        shared.fieldSlots[k] = FromWire(field);
    }
    const QString code = shared.fieldSlots[0];
    qCDebug(lcCore) << "received code" << code << "fields" << message.size();
    switch (Tarlink::currentRole()) {
    case Tarlink::Role::Server:
        dispatchServer(code);
        break;
    case Tarlink::Role::Client:
        dispatchClient(code);
        break;
    case Tarlink::Role::Empty:
        if (!invalidRoleShown || !*invalidRoleShown)
            m_control.host().messageBox(kInvalidRoleMessage, Host::ButtonsOk);
        if (invalidRoleShown)
            *invalidRoleShown = true;
        break;
    case Tarlink::Role::Other:
        break; // not a role: dropped without a word
    }
}

void MessageDispatcher::dispatchServer(const QString& code)
{
    ServerPortEngine& server = m_control.server();
    guarded([&] {
        if (code == "1")
            server.SrvSetSerialCom();
        else if (code == "2")
            server.SrvTxDataOf(portFromSlot(2));
        else if (code == "3")
            server.SrvSetRTSof(portFromSlot(2));
        else if (code == "4")
            server.SrvSetDTRof(portFromSlot(2));
        else if (code == "5")
            server.SrvReceiveSwitch(portFromSlot(2));
        else if (code == "6")
            server.SrvSignalSwitch(portFromSlot(2));
        else if (code == "7")
            server.SrvAdvancedSettings(portFromSlot(6));
        else if (code == "8")
            server.SrvOpenNthCom(portFromSlot(1));
        else if (code == "9")
            server.SrvCloseNthCom(portFromSlot(1));
        else if (code == "10")
            server.SrvNumberOfPortReport();
    });
}

void MessageDispatcher::dispatchClient(const QString& code)
{
    const auto& fields = SharedState::instance().fieldSlots;
    if (code == "1") {
        guarded([&] { m_control.SerialSetupReport(); });
    } else if (code == "2") {
        if (const auto k = exactPortIndex(fields[2]))
            m_control.appendReceived(k->value(), fields[1]);
    } else if (code == "3") {
        const auto k = exactPortIndex(fields[5]);
        if (!k)
            return;
        // Each line is its own step: a field that is no flag leaves that line as it was.
        const auto update = [&](auto& family, int slot) {
            if (auto flag = TextToFlag(fields[size_t(slot)]))
                family[k->slot()] = *flag;
        };
        update(m_control.b_CD_On, 1);
        update(m_control.b_CTS_On, 2);
        update(m_control.b_DSR_On, 3);
        update(m_control.b_RI_On, 4);
    } else if (code == "4") {
        m_control.sNumberOfPort = fields[1];
    } else if (code == "5") {
        if (auto n = TextToNumber(fields[1]))
            m_control.vReturn = *n;
    } else if (code == "6") {
        guarded([&] { m_control.host().messageBox(fields[1], Host::ButtonsOk); });
    }
}

} // namespace corvanet
