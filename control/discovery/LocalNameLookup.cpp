#include "LocalNameLookup.h"

#include "AvahiConversions.h"
#include "ServerRecord.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

namespace corvanet {

namespace {
// How long a host that answered waits for a tarlink server of the same name to answer too.
constexpr int kServiceGraceMs = 1500;
} // namespace

LocalNameLookup::LocalNameLookup(const QString& name, QObject* parent) : QObject(parent), m_name(name)
{
    m_graceForService.setSingleShot(true);
    m_graceForService.setInterval(kServiceGraceMs);
    connect(&m_graceForService, &QTimer::timeout, this, [this] {
        m_serviceDone = true;
        decide();
    });
    connect(&m_session, &AvahiSession::ready, this, &LocalNameLookup::start);
    connect(&m_session, &AvahiSession::lost, this, [this](const QString& reason) {
        m_service = nullptr; // freed with the client
        m_host = nullptr;
        finish(std::nullopt, QStringLiteral("cannot look %1 up: %2").arg(m_name, reason));
    });
}

LocalNameLookup::~LocalNameLookup()
{
    freeResolvers();
}

void LocalNameLookup::freeResolvers()
{
    if (!m_session.client())
        return;
    if (m_service)
        avahi_service_resolver_free(m_service);
    if (m_host)
        avahi_host_name_resolver_free(m_host);
    m_service = nullptr;
    m_host = nullptr;
}

void LocalNameLookup::start()
{
    if (m_finished || m_service || m_host)
        return;
    const QByteArray serviceName = m_name.left(m_name.size() - int(sizeof ".local") + 1).toUtf8();
    m_service = avahi_service_resolver_new(m_session.client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, serviceName.constData(),
                                           kTarlinkServiceType, "local", AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                           &LocalNameLookup::onService, this);
    m_serviceDone = !m_service;
    m_host = avahi_host_name_resolver_new(m_session.client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, m_name.toUtf8().constData(),
                                          AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                          &LocalNameLookup::onHost, this);
    m_hostDone = !m_host;
    decide();
}

void LocalNameLookup::onService(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                                const char*, const char*, const char*, const char*, const AvahiAddress* address,
                                uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* self)
{
    auto* lookup = static_cast<LocalNameLookup*>(self);
    lookup->m_serviceDone = true;
    if (event == AVAHI_RESOLVER_FOUND) {
        const QHostAddress host = ToHostAddress(address, interface);
        if (!host.isNull() && port != 0)
            lookup->m_serviceResult = Result {host, port};
    }
    lookup->decide();
}

void LocalNameLookup::onHost(AvahiHostNameResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                             const char*, const AvahiAddress* address, AvahiLookupResultFlags, void* self)
{
    auto* lookup = static_cast<LocalNameLookup*>(self);
    lookup->m_hostDone = true;
    if (event == AVAHI_RESOLVER_FOUND) {
        const QHostAddress host = ToHostAddress(address, interface);
        if (!host.isNull())
            lookup->m_hostResult = Result {host, std::nullopt};
    }
    lookup->decide();
}

void LocalNameLookup::decide()
{
    if (m_finished)
        return;
    if (m_serviceResult) {
        finish(m_serviceResult, {});
        return;
    }
    if (!m_serviceDone) {
        if (m_hostResult && !m_graceForService.isActive())
            m_graceForService.start();
        return;
    }
    if (m_hostResult)
        finish(m_hostResult, {});
    else if (m_hostDone)
        finish(std::nullopt, QStringLiteral("no tarlink server or host called %1 answered on the local network").arg(m_name));
}

void LocalNameLookup::finish(const std::optional<Result>& result, const QString& error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_graceForService.stop();
    // From the event loop: the resolvers are freed outside their own callbacks.
    QMetaObject::invokeMethod(this, [this, result, error] {
        freeResolvers();
        emit finished(result, error);
    }, Qt::QueuedConnection);
}

} // namespace corvanet
