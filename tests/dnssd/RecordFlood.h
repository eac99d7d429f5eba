#pragma once

#include "discovery/AvahiSession.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <avahi-client/publish.h>

namespace testsupport {

// Many "_tarlink._tcp" records at once, as a flood on the network (or a very large site) would
// advertise them: `count` services called STEM-N, each with a well-formed server record, on the
// loopback interface, all through one connection to the Avahi daemon. Withdrawn by withdraw() or
// when it goes.
class RecordFlood {
public:
    RecordFlood(const QString& stem, int count);
    ~RecordFlood();
    RecordFlood(const RecordFlood&) = delete;
    RecordFlood& operator=(const RecordFlood&) = delete;

    // Waits (bounded) until the daemon has established every record; false with the reason.
    bool waitEstablished(int timeoutMs, QString* why);
    void withdraw();

    QString nameOf(int n) const { return QStringLiteral("%1-%2").arg(m_stem).arg(n); }

private:
    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
    void publish();

    corvanet::AvahiSession m_session;
    QString m_stem;
    int m_count;
    QList<AvahiEntryGroup*> m_groups;
    int m_established = 0;
    QString m_failure;
};

} // namespace testsupport
