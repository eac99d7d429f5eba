/*
 * Resolves one .local name by asking the Avahi daemon four things at once: the tarlink service
 * instance of that name and the host of that name, each over IPv4 and IPv6 multicast DNS. Asking
 * starts when its own session reports ready. Every resolver callback fills one slot of m_answers
 * and calls decide, which picks an answer by the order of m_answers and waits a short grace for a
 * better pending one. finish makes the result final once, then frees the resolvers and emits
 * finished from the event loop.
 */
#include "LocalNameLookup.h"

#include "AvahiConversions.h"
#include "ServerRecord.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

namespace corvanet {

namespace {
constexpr AvahiProtocol kFamilies[2] = {AVAHI_PROTO_INET, AVAHI_PROTO_INET6};
} // namespace

LocalNameLookup::LocalNameLookup(const QString& name, QObject* parent) : QObject(parent), m_name(name)
{
    m_graceForBetter.setSingleShot(true);
    m_graceForBetter.setInterval(kBetterAnswerGraceMs);
    connect(&m_graceForBetter, &QTimer::timeout, this, [this] {
        m_graceOver = true;
        decide();
    });
    connect(&m_session, &AvahiSession::ready, this, &LocalNameLookup::start);
    connect(&m_session, &AvahiSession::lost, this, [this](const QString& reason) {
        // Not freed here: the client that owned them is already gone, so the pointers are just
        // dropped.
        m_services = {}; // freed with the client
        m_hosts = {};
        finish(std::nullopt, QStringLiteral("cannot look %1 up: %2").arg(m_name, reason));
    });
}

LocalNameLookup::~LocalNameLookup()
{
    freeResolvers();
}

void LocalNameLookup::freeResolvers()
{
    // Resolvers are freed only while the client lives; after lost() they went with it.
    if (m_session.client()) {
        for (AvahiServiceResolver* resolver : m_services)
            if (resolver)
                avahi_service_resolver_free(resolver);
        for (AvahiHostNameResolver* resolver : m_hosts)
            if (resolver)
                avahi_host_name_resolver_free(resolver);
    }
    m_services = {};
    m_hosts = {};
}

void LocalNameLookup::start()
{
    // Runs only once: ready() can come again after a host-name collision, when resolvers already
    // exist or an answer is already in.
    if (m_finished || m_answers[ServiceIPv4].done || m_services[0] || m_hosts[0])
        return;
    // Drops the last six characters, since sizeof ".local" is 7 with its terminator: printer.local
    // becomes printer, the service instance name.
    const QByteArray serviceName = m_name.left(m_name.size() - int(sizeof ".local") + 1).toUtf8();
    const QByteArray hostName = m_name.toUtf8();
    for (int family = 0; family < 2; ++family) {
        // Asked over multicast DNS of the same family, as the browser resolves each sighting: a
        // daemon does not publish its IPv4 address over IPv6 by default.
        m_services[family] = avahi_service_resolver_new(
            m_session.client(), AVAHI_IF_UNSPEC, kFamilies[family], serviceName.constData(), kTarlinkServiceType, "local",
            kFamilies[family], AvahiLookupFlags(0), &LocalNameLookup::onService, this);
        // A resolver that could not be created counts as a failed answer, so decide does not wait
        // for it.
        m_answers[ServiceIPv4 + family].done = !m_services[family];
        m_hosts[family] = avahi_host_name_resolver_new(m_session.client(), AVAHI_IF_UNSPEC, kFamilies[family],
                                                       hostName.constData(), kFamilies[family], AvahiLookupFlags(0),
                                                       &LocalNameLookup::onHost, this);
        m_answers[HostIPv4 + family].done = !m_hosts[family];
    }
    decide();
}

void LocalNameLookup::onService(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                                const char*, const char*, const char*, const char*, const AvahiAddress* address,
                                uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* self)
{
    auto* lookup = static_cast<LocalNameLookup*>(self);
    // The same callback serves both families, and the resolver pointer tells which slot it fills.
    const int family = resolver == lookup->m_services[0] ? 0 : 1;
    Answer& answer = lookup->m_answers[ServiceIPv4 + family];
    answer.done = true;
    if (event == AVAHI_RESOLVER_FOUND) {
        const QHostAddress host = ToHostAddress(address, interface);
        if (!host.isNull() && port != 0) {
            const std::optional<ServerRecord> record = ServerRecord::fromTxt(FromAvahiTxt(txt));
            // The TLS flag is known only when the TXT record is well-formed, but an address and
            // port alone still count as an answer.
            answer.result = Result {host, port, record ? std::optional<bool>(record->tls) : std::nullopt};
        }
    }
    lookup->decide();
}

void LocalNameLookup::onHost(AvahiHostNameResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                             const char*, const AvahiAddress* address, AvahiLookupResultFlags, void* self)
{
    auto* lookup = static_cast<LocalNameLookup*>(self);
    const int family = resolver == lookup->m_hosts[0] ? 0 : 1;
    Answer& answer = lookup->m_answers[HostIPv4 + family];
    answer.done = true;
    if (event == AVAHI_RESOLVER_FOUND) {
        const QHostAddress host = ToHostAddress(address, interface);
        if (!host.isNull())
            answer.result = Result {host, std::nullopt, std::nullopt};
    }
    lookup->decide();
}

void LocalNameLookup::decide()
{
    if (m_finished)
        return;
    // The first answer in order of preference whose betters have all failed; after the grace,
    // the best answer there is.
    std::optional<Result> best;
    bool betterOpen = false;
    for (const Answer& answer : m_answers) {
        if (answer.result) {
            best = answer.result;
            break;
        }
        // An earlier slot still pending can beat the current best, so it holds the decision back.
        betterOpen = betterOpen || !answer.done;
    }
    // For example, if the IPv4 service slot is pending and the IPv6 one has answered, the grace
    // timer starts. Then either the IPv4 answer or the timeout decides.
    if (best && (!betterOpen || m_graceOver)) {
        finish(best, {});
        return;
    }
    if (best) {
        if (!m_graceForBetter.isActive())
            m_graceForBetter.start();
        return;
    }
    if (!betterOpen)
        finish(std::nullopt, QStringLiteral("no tarlink server or host called %1 answered on the local network").arg(m_name));
}

void LocalNameLookup::finish(const std::optional<Result>& result, const QString& error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_graceForBetter.stop();
    // From the event loop: the resolvers are freed outside their own callbacks.
    QMetaObject::invokeMethod(this, [this, result, error] {
        freeResolvers();
        emit finished(result, error);
    }, Qt::QueuedConnection);
}

} // namespace corvanet
