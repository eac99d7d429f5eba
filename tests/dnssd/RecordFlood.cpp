/*
 * Publishes m_count "_tarlink._tcp" services through one AvahiSession, one entry group per record,
 * as soon as the session signals ready. Avahi reports each group's state through onGroupState,
 * which counts established groups or records a failure in m_failure. waitEstablished polls that
 * shared state until every record is up or something failed. withdraw, also run by the destructor,
 * frees the groups while the client still exists. A lost session clears the groups and stores its
 * reason, which also ends any wait.
 */
#include "RecordFlood.h"

#include "discovery/AvahiConversions.h"
#include "discovery/ServerRecord.h"

#include "support/Wait.h"

#include <QNetworkInterface>

#include <avahi-client/client.h>
#include <avahi-common/error.h>

namespace testsupport {

RecordFlood::RecordFlood(const QString& stem, int count) : m_stem(stem), m_count(count)
{
    // Groups need a connected client, so publishing waits for ready. Using m_session as the
    // context object ties both connections to the session's lifetime.
    QObject::connect(&m_session, &corvanet::AvahiSession::ready, &m_session, [this] { publish(); });
    QObject::connect(&m_session, &corvanet::AvahiSession::lost, &m_session, [this](const QString& reason) {
        m_groups.clear(); // freed with the client
        m_failure = reason;
    });
}

RecordFlood::~RecordFlood()
{
    withdraw();
}

void RecordFlood::publish()
{
    // interfaceIndexFromName gives 0 when there is no "lo", and then the record goes on
    // AVAHI_IF_UNSPEC instead.
    const int loopback = QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo"));
    for (int n = 0; n < m_count; ++n) {
        // One group per record lets each record establish or fail on its own and be counted
        // separately.
        AvahiEntryGroup* group = avahi_entry_group_new(m_session.client(), &RecordFlood::onGroupState, this);
        if (!group) {
            m_failure = QStringLiteral("entry group %1: %2").arg(n).arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(m_session.client()))));
            return;
        }
        // Appended before the service is added, so withdraw frees the group even when adding or
        // committing fails below.
        m_groups.append(group);
        // The id is n in hex, so record 26 carries "1a" and every record's id differs. Each record
        // serves COM 1 without TLS.
        const corvanet::ServerRecord record {1, {1}, false, QByteArray::number(n, 16)};
        const corvanet::AvahiTxtList txt = corvanet::ToAvahiTxt(record.toTxt());
        // Record n listens on port 40000 + n, so record 5 uses 40005. Records are IPv4 only.
        int error = avahi_entry_group_add_service_strlst(group, loopback > 0 ? loopback : AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                         AvahiPublishFlags(0), nameOf(n).toUtf8().constData(),
                                                         corvanet::kTarlinkServiceType, nullptr, nullptr, quint16(40000 + n),
                                                         txt.get());
        // Commit only after the add succeeded. A failure at either step stops the loop and leaves
        // earlier records published.
        if (error >= 0)
            error = avahi_entry_group_commit(group);
        if (error < 0) {
            m_failure = QStringLiteral("record %1: %2").arg(n).arg(QString::fromUtf8(avahi_strerror(error)));
            return;
        }
    }
}

void RecordFlood::onGroupState(AvahiEntryGroup*, AvahiEntryGroupState state, void* self)
{
    auto* flood = static_cast<RecordFlood*>(self);
    // self is the RecordFlood passed to avahi_entry_group_new. A later collision or failure
    // overwrites the same message.
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED)
        ++flood->m_established;
    else if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE)
        flood->m_failure = QStringLiteral("a record of the flood collided or failed");
}

bool RecordFlood::waitEstablished(int timeoutMs, QString* why)
{
    // Any failure ends the wait early instead of running to the timeout.
    const bool done = waitUntil([this] { return m_established >= m_count || !m_failure.isEmpty(); }, timeoutMs);
    if (done && m_failure.isEmpty())
        return true;
    *why = m_failure.isEmpty() ? QStringLiteral("%1 of %2 records established in time").arg(m_established).arg(m_count) : m_failure;
    return false;
}

void RecordFlood::withdraw()
{
    // With no client the groups have already gone with it, so only the list is cleared.
    if (m_session.client())
        for (AvahiEntryGroup* group : std::as_const(m_groups))
            avahi_entry_group_free(group);
    m_groups.clear();
}

} // namespace testsupport
