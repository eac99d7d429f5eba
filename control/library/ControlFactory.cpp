/*
 * Builds controls by class name and chooses the host they report to: the installed provider's host
 * when it gives one, otherwise one console host shared by the whole process.
 */
#include "corvanet/ControlFactory.h"

#include "corvanet/ConsoleHost.h"
#include "corvanet/Tarlink.h"

namespace corvanet {

namespace {

HostProvider& hostProvider()
{
    static HostProvider provider = nullptr;
    return provider;
}

} // namespace

void SetDefaultHostProvider(HostProvider provider)
{
    hostProvider() = provider;
}

Host& DefaultHost()
{
    // A provider that returns nullptr also falls through to the console host.
    if (HostProvider provider = hostProvider()) {
        if (Host* host = provider())
            return *host;
    }
    static ConsoleHost consoleHost;
    return consoleHost;
}

Tarlink* CreateControl(const QString& className, QObject* container, Host* host)
{
    if (className != QLatin1String(Tarlink::kClassName))
        return nullptr;
    return new Tarlink(host ? *host : DefaultHost(), container);
}

} // namespace corvanet
