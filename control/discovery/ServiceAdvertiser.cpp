/*
 * Registers the given services with the Avahi daemon through one entry group, under m_name. The
 * session's ready signal leads to registerAll. registerAll creates or resets the group, adds each
 * service, renames past local collisions and commits; the daemon then reports the group's state
 * through onGroupState. m_services holds what is wanted and m_published what the group holds,
 * which lets setServices update TXT records in place when the endpoints are unchanged. Losing the
 * session drops the group pointer without freeing it, since the group went with the client.
 */
#include "ServiceAdvertiser.h"

#include "AvahiConversions.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

namespace corvanet {

namespace {
// Endless renaming cannot come of a hostile network: past this many, give up and say so.
constexpr int kMaxRenames = 50;
} // namespace

ServiceAdvertiser::ServiceAdvertiser(const QString& name, QObject* parent)
    : QObject(parent)
    , m_name(name)
{
    connect(&m_session, &AvahiSession::ready, this, &ServiceAdvertiser::onSessionReady);
    connect(&m_session, &AvahiSession::lost, this, &ServiceAdvertiser::onSessionLost);
    connect(&m_session, &AvahiSession::hostNameCollision, this, [this] {
        // Records under the old host name would point nowhere: withdrawn until the daemon runs again.
        if (m_group)
            avahi_entry_group_reset(m_group);
        // With m_published empty, the next setServices registers everything again instead of
        // updating.
        m_published.clear();
    });
}

ServiceAdvertiser::~ServiceAdvertiser()
{
    // Without a client, the group is already gone with it.
    if (m_group && m_session.client())
        avahi_entry_group_free(m_group); // withdraws the records; the session's client goes next
}

void ServiceAdvertiser::setServices(const QList<AdvertisedService>& services)
{
    m_services = services;
    if (!m_session.client())
        return; // registered when the daemon is ready
    // Endpoints are compared position by position, so the same services in another order count as
    // changed and are registered again. A null group also leads to a full registration.
    bool sameEndpoints = m_group && services.size() == m_published.size();
    for (qsizetype i = 0; sameEndpoints && i < services.size(); ++i)
        sameEndpoints = services[i].sameEndpoint(m_published[i]);
    if (!sameEndpoints) {
        registerAll();
        return;
    }
    for (qsizetype i = 0; i < services.size(); ++i) {
        // Only records that differ are sent; the others stay as published.
        if (services[i].txt == m_published[i].txt)
            continue;
        const AvahiTxtList txt = ToAvahiTxt(services[i].txt);
        const int error = avahi_entry_group_update_service_txt_strlst(
            m_group, services[i].interfaceIndex, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), m_name.toUtf8().constData(),
            services[i].type.constData(), nullptr, txt.get());
        // On failure, m_published keeps the old records for this entry and the ones after it, so a
        // later call tries them again.
        if (error < 0) {
            publishFailed(QStringLiteral("cannot update the records"), error);
            return;
        }
        m_published[i] = services[i];
    }
}

void ServiceAdvertiser::onSessionReady()
{
    // Told only after a loss, not on the first start.
    if (m_daemonWasLost)
        emit notice(QStringLiteral("the Avahi daemon is back: advertising again"));
    m_daemonWasLost = false;
    // The name held before the daemon went away is kept: another server that wanted the same
    // name took the next one and keeps it too, so neither name moves to the other server.
    if (m_name.isEmpty())
        m_name = QString::fromUtf8(avahi_client_get_host_name(m_session.client()));
    // With the name settled, every wanted service is registered again from scratch.
    registerAll();
}

void ServiceAdvertiser::onSessionLost(const QString& reason)
{
    m_group = nullptr; // freed with the client
    // Cleared so that setServices registers anew once the daemon is back.
    m_published.clear();
    m_daemonWasLost = true;
    emit notice(QStringLiteral("not advertised on the network: %1 (serving goes on; advertised again when it is back)")
                    .arg(reason));
}

void ServiceAdvertiser::registerAll()
{
    AvahiClient* client = m_session.client();
    if (!client)
        return;
    // The group is made once and reused; a reset empties it of earlier entries.
    if (!m_group) {
        m_group = avahi_entry_group_new(client, &ServiceAdvertiser::onGroupState, this);
        if (!m_group) {
            publishFailed(QStringLiteral("cannot make an entry group"), avahi_client_errno(client));
            return;
        }
    } else {
        avahi_entry_group_reset(m_group);
    }
    m_published.clear();
    // Each new registration announces its ESTABLISHED state once again.
    m_toldEstablished = false;
    // With no services, the reset group stays empty and uncommitted, so anything held before is
    // withdrawn.
    if (m_services.isEmpty())
        return;
    // Each pass adds every service under the current name; a local collision resets the group and
    // retries under the next name. With kMaxRenames at 50, the 51st collision in a row falls
    // through to the failure branch.
    for (int renames = 0;; ++renames) {
        int error = 0;
        for (const AdvertisedService& service : std::as_const(m_services)) {
            const AvahiTxtList txt = ToAvahiTxt(service.txt);
            error = avahi_entry_group_add_service_strlst(m_group, service.interfaceIndex, AVAHI_PROTO_UNSPEC,
                                                         AvahiPublishFlags(0), m_name.toUtf8().constData(),
                                                         service.type.constData(), nullptr, nullptr, service.port, txt.get());
            // The first failing service ends the pass, and error keeps its code.
            if (error < 0)
                break;
        }
        if (error == AVAHI_ERR_COLLISION && renames < kMaxRenames) { // taken by a service of this machine
            avahi_entry_group_reset(m_group);
            takeNextName();
            continue;
        }
        if (error < 0) {
            avahi_entry_group_reset(m_group);
            publishFailed(QStringLiteral("cannot advertise \"%1\"").arg(m_name), error);
            return;
        }
        break;
    }
    // The commit starts the daemon's work; success or a network collision is reported later to
    // onGroupState.
    const int error = avahi_entry_group_commit(m_group);
    if (error < 0) {
        publishFailed(QStringLiteral("cannot advertise \"%1\"").arg(m_name), error);
        return;
    }
    // Recorded at commit, before the daemon reports the group established.
    m_published = m_services;
}

void ServiceAdvertiser::takeNextName()
{
    // avahi_alternative_service_name returns a new string that the caller frees with avahi_free,
    // after it has been copied into m_name.
    char* next = avahi_alternative_service_name(m_name.toUtf8().constData());
    const QString taken = m_name;
    m_name = QString::fromUtf8(next);
    avahi_free(next);
    emit notice(QStringLiteral("the name \"%1\" is taken on the network: advertising as \"%2\"").arg(taken, m_name));
}

void ServiceAdvertiser::onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self)
{
    auto* advertiser = static_cast<ServiceAdvertiser*>(self);
    // States of a group other than the current one are ignored; while m_group is null, any group's
    // state is handled.
    if (advertiser->m_group && group != advertiser->m_group)
        return;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        // Each registration is announced once, however often the daemon reports it established.
        if (!advertiser->m_toldEstablished) {
            advertiser->m_toldEstablished = true;
            emit advertiser->notice(QStringLiteral("advertised on the network as \"%1\"").arg(advertiser->m_name));
        }
        return;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host took the name while we probed: the next name, from the event loop.
        QMetaObject::invokeMethod(advertiser, [advertiser] {
            // Deferred to the event loop rather than run inside the daemon's callback, since
            // registerAll resets this same group.
            advertiser->takeNextName();
            advertiser->registerAll();
        }, Qt::QueuedConnection);
        return;
    case AVAHI_ENTRY_GROUP_FAILURE:
        // The error code is read from the group's client, which holds its last failure.
        advertiser->publishFailed(QStringLiteral("advertising \"%1\" failed").arg(advertiser->m_name),
                                  avahi_client_errno(avahi_entry_group_get_client(group)));
        return;
    default:
        return;
    }
}

void ServiceAdvertiser::publishFailed(const QString& what, int error)
{
    // For example: "cannot advertise "NAME": " followed by Avahi's text for the error code.
    emit notice(QStringLiteral("%1: %2").arg(what, QString::fromUtf8(avahi_strerror(error))));
}

} // namespace corvanet
