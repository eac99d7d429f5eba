/*
 * Routes each server reply kind to a handler that writes the public ClientState or shows a message
 * box through the host. Notices about a refused or held port are not shown when they arrive. They
 * are queued, up to kMaxReasons, and the next serial setup reply of "False" shows the oldest one
 * as its reason. A reply that names a port is applied only when the port text is a valid port
 * number written exactly as NumberToText would write it; any other reply of that kind is dropped
 * without a word.
 */
#include "client/ClientReplies.h"

#include "core/ClientState.h"
#include "corvanet/Host.h"
#include "protocol/Notices.h"
#include "settings/Text.h"

#include <optional>

namespace corvanet {

namespace {

using protocol::PortIndex;

// A port named by a reply must be written exactly as "0" to "15".
std::optional<PortIndex> exactPortIndex(const QString& text)
{
    // If TextToNumber reads a text that NumberToText would write differently, the round trip below
    // rejects it; "16" fails at PortIndex::from.
    const auto number = TextToNumber(text);
    const auto index = number ? PortIndex::from(*number) : std::nullopt;
    if (index && NumberToText(index->value()) == text)
        return index;
    return std::nullopt;
}

} // namespace

ClientReplies::ClientReplies(ClientState& state, Host& host)
    : m_state(state)
    , m_host(host)
{
}

void ClientReplies::registerHandlers(Handlers& replies)
{
    using protocol::Kind;
    // A PortListReply is stored as raw text, without any check of what it holds.
    replies.on(Kind::SerialSetupReply, [this](const ReceivedMessage& reply) { SerialSetupReport(reply.field(1)); })
        .on(Kind::ReceivedDataReply, [this](const ReceivedMessage& reply) { receivedData(reply); })
        .on(Kind::SignalReply, [this](const ReceivedMessage& reply) { lineStates(reply); })
        .on(Kind::PortListReply, [this](const ReceivedMessage& reply) { m_state.sNumberOfPort = reply.field(1); })
        .on(Kind::ReturnReply,
            [this](const ReceivedMessage& reply) {
                // A non-numeric field leaves vReturn at its previous value.
                if (auto n = TextToNumber(reply.field(1)))
                    m_state.vReturn = *n;
            })
        .on(Kind::NoticeReply, [this](const ReceivedMessage& reply) { notice(reply.field(1)); });
}

void ClientReplies::notice(const QString& text)
{
    const protocol::NoticeKind kind = protocol::ReadNotice(ToWire(text)).kind;
    // Any notice other than Refused or Held is shown at once, with an OK button only.
    if (kind != protocol::NoticeKind::Refused && kind != protocol::NoticeKind::Held) {
        m_host.messageBox(text, Host::ButtonsOk);
        return;
    }
    // Shown with its refusal, which follows.
    if (qsizetype(m_refusalReasons.size()) >= kMaxReasons)
        m_refusalReasons.pop_front();
    m_refusalReasons.push_back(text);
}

void ClientReplies::SerialSetupReport(const QString& result)
{
    // Only "False" or "false" counts as a refusal. "FALSE", "True" or an empty field returns
    // without showing anything.
    if (result != QLatin1String("False") && result != QLatin1String("false"))
        return;
    if (m_refusalReasons.empty()) {
        m_host.messageBox(QStringLiteral("The port is not available! \rIt may be used by the other application\r"
                                         "Please try different port!"),
                          Host::ButtonsOk);
        return;
    }
    // Refusals take reasons in arrival order, so the oldest waiting reason goes with this refusal.
    const QString reason = m_refusalReasons.front();
    m_refusalReasons.pop_front();
    m_host.messageBox(QStringLiteral("The port is not available! \r") + reason, Host::ButtonsOk);
}

void ClientReplies::receivedData(const ReceivedMessage& reply)
{
    // Field 2 names the port and field 1 carries the data; data for a malformed port is lost.
    if (const auto k = exactPortIndex(reply.field(2)))
        AppendReceived(m_state, k->value(), reply.field(1));
}

void ClientReplies::lineStates(const ReceivedMessage& reply)
{
    // Field 5 names the port, and fields 1 to 4 carry CD, CTS, DSR and RI, in that order.
    const auto k = exactPortIndex(reply.field(5));
    if (!k)
        return;
    // Each line is its own step: a field that is no flag leaves that line as it was.
    const auto update = [&](auto& family, size_t field) {
        if (auto flag = TextToFlag(reply.field(field)))
            family[k->slot()] = *flag;
    };
    update(m_state.b_CD_On, 1);
    update(m_state.b_CTS_On, 2);
    update(m_state.b_DSR_On, 3);
    update(m_state.b_RI_On, 4);
}

} // namespace corvanet
