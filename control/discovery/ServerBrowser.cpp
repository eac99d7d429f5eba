/*
 * Finds "_tarlink._tcp" services on the local network through the Avahi daemon and reports them as
 * found, changed and lost signals on ServerBrowser. Browse events go to onNew and onRemove, which
 * ask the SightingQueue whether a sighting is resolved now. Resolver answers go through
 * DiscoveredServerTable, whose returned Event tell() turns into a signal. When the session is
 * lost, the Avahi objects are forgotten without freeing, and every known server is reported lost.
 * settled() fires at most once per browser, after the main browse's all-for-now with no resolver
 * pending; cutChanged() fires only when isCut() changes.
 */
#include "corvanet/ServerBrowser.h"

#include "platform/PrintableText.h"

#include "AvahiSession.h"
#include "AvahiConversions.h"
#include "DiscoveredServerTable.h"
#include "ServerRecord.h"
#include "SightingQueue.h"

#include <QLoggingCategory>
#include <QMap>

#include <set>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

namespace corvanet {

QString DiscoveredServer::displayName() const
{
    // The advertised name comes from the network, so it is escaped and cut short before it is
    // shown.
    return PrintableText(name);
}

namespace {
// With QtInfoMsg as the default level, info and warnings of this category show; debug output stays
// off unless enabled.
Q_LOGGING_CATEGORY(lcDiscovery, "corvanet.discovery", QtInfoMsg)
}

// The Avahi side of the browser: one service browser for "_tarlink._tcp" while the daemon runs,
// and one resolver per sighting it reports, kept so that later record changes arrive too. The
// sightings' queue decides which are resolved now and which wait for room; a second, short-lived
// browser reports everything again when sightings had to be dropped.
class ServerBrowser::Private {
public:
    explicit Private(ServerBrowser& q) : q(q)
    {
        QObject::connect(&session, &AvahiSession::ready, &q, [this] { startBrowsing(); });
        QObject::connect(&session, &AvahiSession::lost, &q, [this](const QString& reason) { onLost(reason); });
    }

    ~Private()
    {
        // Without a client, the daemon has already dropped every browser and resolver (onLost
        // nulled the pointers), so there is nothing to free. The session member is destroyed only
        // after this body, so the client is still valid here.
        if (!session.client())
            return;
        for (AvahiServiceResolver* resolver : std::as_const(resolvers))
            avahi_service_resolver_free(resolver);
        if (catchUp)
            avahi_service_browser_free(catchUp);
        if (browser)
            avahi_service_browser_free(browser);
    }

    AvahiServiceBrowser* newBrowser()
    {
        // Serves both the main browse and the catch-up browse, which onBrowse tells apart by
        // pointer. The unspecified interface and protocol browse every interface over both IPv4
        // and IPv6; the null domain is the daemon's default.
        return avahi_service_browser_new(session.client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kTarlinkServiceType,
                                         nullptr, AvahiLookupFlags(0), &Private::onBrowse, this);
    }

    void startBrowsing()
    {
        browser = newBrowser();
        // A refused browse leaves browser null, and the only report is the unavailable signal.
        if (!browser)
            emit q.unavailable(QStringLiteral("cannot browse the network: the Avahi daemon refused"));
    }

    void onLost(const QString& reason)
    {
        // The browsers and resolvers went with the daemon's client.
        browser = nullptr;
        catchUp = nullptr;
        resolvers.clear();
        pending.clear();
        sightings.clear();
        // Reset so that checkSettled waits for the next browser's all-for-now; settled itself
        // stays true, so settled() is not emitted again.
        allForNow = false;
        // clear() hands back the servers the table held, and each is reported lost.
        for (const DiscoveredServer& server : table.clear())
            emit q.serverLost(server);
        // With the sightings cleared and no catch-up, nothing is cut, so a cut told earlier is now
        // told as over.
        tellCut();
        emit q.unavailable(reason);
    }

    static void onBrowse(AvahiServiceBrowser* from, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                         const char* name, const char*, const char* domain, AvahiLookupResultFlags, void* self)
    {
        auto* d = static_cast<Private*>(self);
        switch (event) {
        case AVAHI_BROWSER_NEW:
            // A sighting is keyed by interface, protocol, name and domain, so one service seen on
            // two interfaces, or over both IPv4 and IPv6, makes two sightings.
            d->onNew({interface, protocol, QString::fromUtf8(name), QString::fromUtf8(domain)});
            return;
        case AVAHI_BROWSER_REMOVE:
            d->onRemove({interface, protocol, QString::fromUtf8(name), QString::fromUtf8(domain)});
            return;
        case AVAHI_BROWSER_ALL_FOR_NOW:
            // The catch-up browser's all-for-now only ends the catch-up; only the main browser's
            // all-for-now counts toward settling.
            if (from == d->catchUp)
                d->endCatchUp(from);
            else
                d->allForNow = true;
            d->checkSettled();
            return;
        // Other events, such as failure or cache exhaustion, are ignored.
        default:
            return;
        }
    }

    void onNew(const ServiceInstanceKey& key)
    {
        // Waiting, Known and Dropped sightings start nothing here; a drop can still turn the cut
        // on.
        if (sightings.seen(key) == SightingQueue::Outcome::Resolve)
            resolve(key);
        tellCut();
    }

    // Starts looking `key` up, which holds a slot; a look-up the daemon refuses gives its slot
    // to the next sighting in line.
    void resolve(ServiceInstanceKey key)
    {
        // Loops because the sighting handed the freed slot may be refused too; it ends at the
        // first accepted look-up or when nobody waits.
        for (;;) {
            AvahiServiceResolver* resolver = avahi_service_resolver_new(
                session.client(), key.interfaceIndex, key.protocol, key.name.toUtf8().constData(), kTarlinkServiceType,
                key.domain.toUtf8().constData(), AvahiProtocol(key.protocol), AvahiLookupFlags(0), &Private::onResolve, this);
            if (resolver) {
                resolvers.insert(key, resolver);
                // settled() is held back until this resolver answers once.
                pending.insert(key);
                return;
            }
            qCWarning(lcDiscovery).noquote() << QStringLiteral("the Avahi daemon refused to resolve \"%1\": skipped")
                                                    .arg(PrintableText(key.name));
            const std::optional<ServiceInstanceKey> next = sightings.gone(key);
            if (!next)
                return;
            key = *next;
        }
    }

    void onRemove(const ServiceInstanceKey& key)
    {
        // Freeing the resolver here means no later answer for this key arrives.
        if (AvahiServiceResolver* resolver = resolvers.take(key))
            avahi_service_resolver_free(resolver);
        pending.erase(key);
        tell(table.removed(key));
        // The freed slot goes to the first sighting in line, which is resolved at once.
        if (const std::optional<ServiceInstanceKey> next = sightings.gone(key))
            resolve(*next);
        // A removal can empty the waiting line, which is when a catch-up becomes due after drops.
        startCatchUpIfDue();
        tellCut();
        // The removed key may have been the last pending one that settling waited for.
        checkSettled();
    }

    void startCatchUpIfDue()
    {
        // takeCatchUp is consulted only when no catch-up runs and a client exists, because a true
        // answer resets the drop count.
        if (catchUp || !session.client() || !sightings.takeCatchUp())
            return;
        catchUp = newBrowser();
        if (!catchUp)
            qCWarning(lcDiscovery) << "the Avahi daemon refused a second browse: dropped sightings stay unseen";
    }

    void endCatchUp(AvahiServiceBrowser* done)
    {
        // Freed from the event loop, not from inside its own callback.
        QMetaObject::invokeMethod(&q, [this, done] {
            if (catchUp != done)
                return; // gone with the daemon's client
            avahi_service_browser_free(catchUp);
            catchUp = nullptr;
            // Drops during this catch-up can call for another one once the line empties.
            startCatchUpIfDue();
            tellCut();
        }, Qt::QueuedConnection);
    }

    static void onResolve(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiResolverEvent event,
                          const char* name, const char*, const char* domain, const char* hostName,
                          const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                          void* self)
    {
        auto* d = static_cast<Private*>(self);
        const ServiceInstanceKey key {interface, protocol, QString::fromUtf8(name), QString::fromUtf8(domain)};
        // Any answer, found or failure, clears the pending mark. A kept resolver may answer again
        // later, and erasing a key that is absent does nothing.
        d->pending.erase(key);
        if (event == AVAHI_RESOLVER_FOUND) {
            ResolvedInstance instance;
            instance.hostName = QString::fromUtf8(hostName);
            instance.address = ToHostAddress(address, interface);
            instance.port = port;
            instance.txt = FromAvahiTxt(txt);
            d->tell(d->table.resolved(key, instance));
        } else {
            d->tell(d->table.removed(key)); // an instance that does not resolve shows nothing
        }
        d->checkSettled();
    }

    void tell(const DiscoveredServerTable::Event& event)
    {
        switch (event.change) {
        case DiscoveredServerTable::Change::Found:
            emit q.serverFound(event.server);
            return;
        case DiscoveredServerTable::Change::Changed:
            emit q.serverChanged(event.server);
            return;
        case DiscoveredServerTable::Change::Lost:
            emit q.serverLost(event.server);
            return;
        case DiscoveredServerTable::Change::None:
            return;
        }
    }

    void checkSettled()
    {
        // Needs the main browser's all-for-now and no resolver still pending.
        if (settled || !allForNow || !pending.empty())
            return;
        settled = true;
        emit q.settled();
    }

    // A running catch-up also counts as cut, since sightings it reports may not be seen yet.
    bool isCut() const { return sightings.isCut() || catchUp; }

    void tellCut()
    {
        const bool cut = isCut();
        if (cut == toldCut)
            return;
        toldCut = cut;
        emit q.cutChanged(cut);
    }

    ServerBrowser& q;
    AvahiSession session;
    AvahiServiceBrowser* browser = nullptr;
    AvahiServiceBrowser* catchUp = nullptr; // reports everything again after sightings were dropped
    // One per resolving sighting, freed on removal; kept after its answer so that later record
    // changes arrive through onResolve.
    QMap<ServiceInstanceKey, AvahiServiceResolver*> resolvers;
    std::set<ServiceInstanceKey> pending; // resolvers that have not answered yet
    SightingQueue sightings;
    DiscoveredServerTable table;
    bool allForNow = false;
    bool settled = false;
    bool toldCut = false;
};

ServerBrowser::ServerBrowser(QObject* parent) : QObject(parent), d(std::make_unique<Private>(*this)) {}

ServerBrowser::~ServerBrowser() = default;

QList<DiscoveredServer> ServerBrowser::servers() const
{
    return d->table.servers();
}

bool ServerBrowser::hasSettled() const
{
    return d->settled;
}

bool ServerBrowser::isCut() const
{
    return d->isCut();
}

int ServerBrowser::waitingCount() const
{
    // Sightings that are not resolved: those waiting, plus those dropped since the last catch-up.
    return int(d->sightings.waitingCount() + d->sightings.droppedCount());
}

QString ServerBrowser::unavailableReason() const
{
    return d->session.unavailableReason();
}

} // namespace corvanet
