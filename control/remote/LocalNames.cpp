/*
 * Resolves a "NAME.local" host by running a LocalNameLookup inside a local event loop, which stops
 * on the lookup's finished signal or when the timeout fires. On success it returns a copy of the
 * caller's ServerAddress with the found address and, unless the caller set one, the advertised
 * port.
 */
#include "remote/LocalNames.h"

#include "discovery/LocalNameLookup.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>

namespace corvanet {

bool IsLocalName(const QString& host)
{
    // sizeof ".local" counts the terminator (7), so the name needs more than 6 characters:
    // "x.local" passes and ".local" alone fails. isNull() rejects text that parses as a literal IP
    // address.
    return host.size() > int(sizeof ".local") - 1 && host.endsWith(QLatin1String(".local"), Qt::CaseInsensitive)
           && QHostAddress(host).isNull();
}

std::optional<ServerAddress> ResolveLocalName(const ServerAddress& address, int timeoutMs, QString* error,
                                              bool* advertisesTls)
{
    LocalNameLookup lookup(address.host);
    std::optional<LocalNameLookup::Result> found;
    bool answered = false;
    QEventLoop loop;
    QObject::connect(&lookup, &LocalNameLookup::finished, &loop,
                     [&](const std::optional<LocalNameLookup::Result>& result, const QString& why) {
                         answered = true;
                         found = result;
                         *error = why;
                         loop.quit();
                     });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // Blocks until the lambda or the single-shot timer quits the loop. If the timer wins,
    // `answered` stays false.
    loop.exec();
    if (!answered)
        *error = QStringLiteral("%1 was not found on the local network within %2 s").arg(address.host).arg(timeoutMs / 1000);
    if (advertisesTls)
        *advertisesTls = found && found->tls.value_or(false);
    if (!found)
        return std::nullopt;
    ServerAddress resolved = address;
    resolved.host = found->address.toString();
    // A port the user gave wins over the one the server advertises.
    if (found->port && !address.portGiven)
        resolved.port = *found->port;
    return resolved;
}

} // namespace corvanet
