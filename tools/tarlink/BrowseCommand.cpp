/*
 * Browses the local network for advertised tarlink servers and prints them. BrowseServers() runs a
 * local event loop around a ServerBrowser until one of three things ends it: the browser reports
 * it is unavailable, it settles (only when no SECONDS was given), or the timer runs out. Then it
 * prints what the browser collected, one tab-separated line per server, and warns when the
 * browser's list was cut.
 */
#include "BrowseCommand.h"

#include "Say.h"
#include "corvanet/ServerBrowser.h"
#include "platform/PrintableText.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace corvanet {

namespace {
constexpr int kMaxSeconds = 3600;
constexpr int kSettleLimitMs = 5000; // without SECONDS: the most to wait for the daemon's answers

// Example: a server offering COM1 and COM3 over TLS gives its name, address, port, "COM1,COM3" and
// "tls" joined by tabs; a server with no COM numbers shows "-" in that column.
QString lineOf(const DiscoveredServer& server)
{
    QStringList coms;
    for (int com : server.coms)
        coms.append(QStringLiteral("COM%1").arg(com));
    return QStringList {server.displayName(), server.address().toString(), QString::number(server.port),
                        coms.isEmpty() ? QStringLiteral("-") : coms.join(u','),
                        server.tls ? QStringLiteral("tls") : QStringLiteral("plain")}
        .join(u'\t');
}

} // namespace

int BrowseServers(const QString& secondsText)
{
    // Zero stands for no SECONDS: the loop ends when the browser settles, or after kSettleLimitMs
    // at most.
    int seconds = 0;
    if (!secondsText.isEmpty()) {
        bool ok = false;
        seconds = secondsText.toInt(&ok);
        if (!ok || seconds < 1 || seconds > kMaxSeconds) {
            sayError(QStringLiteral("list --browse takes a number of seconds from 1 to %1, not \"%2\"").arg(kMaxSeconds).arg(secondsText));
            return 2;
        }
    }
    ServerBrowser browser;
    QEventLoop loop;
    QString unavailable;
    // The reason also quits the loop at once, whatever the timer or settling would have done.
    QObject::connect(&browser, &ServerBrowser::unavailable, &loop, [&](const QString& reason) {
        unavailable = reason;
        loop.quit();
    });
    if (seconds == 0)
        QObject::connect(&browser, &ServerBrowser::settled, &loop, &QEventLoop::quit);
    QTimer::singleShot(seconds > 0 ? seconds * 1000 : kSettleLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
    // An unavailable daemon wins over anything found so far: nothing is printed on stdout.
    if (!unavailable.isEmpty()) {
        sayError(QStringLiteral("cannot browse the local network: %1").arg(unavailable));
        return 1;
    }
    const QList<DiscoveredServer> servers = browser.servers();
    // When the list is cut, the warning below is given instead of this note about an empty list.
    if (servers.isEmpty() && !browser.isCut())
        say(QStringLiteral("no tarlink server answered on the local network"));
    for (const DiscoveredServer& server : servers)
        std::fprintf(stdout, "%s\n", qPrintable(lineOf(server)));
    std::fflush(stdout);
    if (browser.isCut())
        sayWarning(QStringLiteral("the list is cut: %1 more records on the network wait to be looked up (at most %2 "
                                  "at a time); a server may be among them, so try again later or give a longer SECONDS")
                       .arg(browser.waitingCount())
                       .arg(ServerBrowser::kMaxLookUps));
    return 0;
}

} // namespace corvanet
