#include "NetworkSettingsLauncher.h"

#include "Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace pelmora {

QStringList NetworkSettingsLauncher::command()
{
    const QString configured = qEnvironmentVariable("PELMORA_NETWORK_SETTINGS");
    if (!configured.trimmed().isEmpty())
        return QProcess::splitCommand(configured);

    const QList<QStringList> candidates {
        {QStringLiteral("nm-connection-editor")},
        {QStringLiteral("gnome-control-center"), QStringLiteral("network")},
    };
    for (const QStringList& candidate : candidates) {
        const QString program = QStandardPaths::findExecutable(candidate.first());
        if (!program.isEmpty()) {
            QStringList found = candidate;
            found.first() = program;
            return found;
        }
    }
    return {};
}

bool NetworkSettingsLauncher::launch()
{
    QStringList line = command();
    if (line.isEmpty()) {
        qCInfo(lcPelmora, "no network settings tool is installed");
        return false;
    }
    const QString program = line.takeFirst();
    const bool started = QProcess::startDetached(program, line);
    if (!started)
        qCWarning(lcPelmora, "cannot start the network settings tool %s", qPrintable(program));
    return started;
}

} // namespace pelmora
