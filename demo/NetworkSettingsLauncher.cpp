/*
 * Finds and starts the desktop's network settings tool, and lists this computer's addresses.
 * command() picks the command line and launch() starts it without waiting; addresses() stands
 * apart and reads the network interfaces.
 */
#include "NetworkSettingsLauncher.h"

#include "Log.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>

namespace pelmora {

QStringList NetworkSettingsLauncher::command()
{
    const QString configured = qEnvironmentVariable("PELMORA_NETWORK_SETTINGS");
    // A blank or whitespace-only variable counts as unset. A set one is split as a shell would
    // split it, so quoted arguments stay whole.
    if (!configured.trimmed().isEmpty())
        return QProcess::splitCommand(configured);

    const QList<QStringList> candidates {
        {QStringLiteral("nm-connection-editor")},
        {QStringLiteral("gnome-control-center"), QStringLiteral("network")},
    };
    for (const QStringList& candidate : candidates) {
        // Searched on the PATH, and the first one found wins. Its full path replaces the bare name
        // while its arguments stay.
        const QString program = QStandardPaths::findExecutable(candidate.first());
        if (!program.isEmpty()) {
            QStringList found = candidate;
            found.first() = program;
            return found;
        }
    }
    return {};
}

bool NetworkSettingsLauncher::launch(QString* why)
{
    QStringList line = command();
    if (line.isEmpty()) {
        qCInfo(lcPelmora, "no network settings tool is installed");
        if (why)
            *why = QStringLiteral("No network settings tool is installed on this computer (Pelmora opens "
                                  "nm-connection-editor or \"gnome-control-center network\", or the command in "
                                  "PELMORA_NETWORK_SETTINGS).");
        return false;
    }
    const QString program = line.takeFirst();
    // Returns as soon as the process starts; the tool's exit is never observed.
    const bool started = QProcess::startDetached(program, line);
    if (!started) {
        qCWarning(lcPelmora, "cannot start the network settings tool %s", qPrintable(program));
        if (why)
            *why = QStringLiteral("The network settings tool %1 could not be started.").arg(program);
    }
    return started;
}

QStringList NetworkSettingsLauncher::addresses()
{
    QStringList found;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        // Down and loopback interfaces are skipped, and link-local and loopback addresses are
        // dropped below. An interface with two usable addresses, say one IPv4 and one IPv6, gives
        // two entries.
        if (!(interface.flags() & QNetworkInterface::IsUp) || (interface.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.isLinkLocal() || address.isLoopback())
                continue;
            found.append(QStringLiteral("%1 (%2)").arg(address.toString(), interface.humanReadableName()));
        }
    }
    return found;
}

} // namespace pelmora
