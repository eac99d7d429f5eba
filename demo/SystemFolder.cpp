/*
 * Maps Windows-style paths onto one local folder: resolve keeps only the last path component, and
 * findFile looks that name up there, first exactly and then without regard to case.
 */
#include "SystemFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace pelmora {

QString SystemFolder::directory()
{
    const QString fromEnvironment = qEnvironmentVariable("PELMORA_SYSTEM_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/system");
}

QString SystemFolder::resolve(const QString& windowsPath)
{
    QString name = windowsPath;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    // A path that ends in a separator, such as "c:\x\", has an empty last section and finds
    // nothing.
    if (name.isEmpty())
        return {};
    return findFile(directory(), name);
}

QString SystemFolder::findFile(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    if (name.isEmpty() || !dir.exists())
        return {};
    if (QFileInfo(dir.filePath(name)).isFile())
        return dir.filePath(name);
    // Hidden files count too, and the first entry that matches without regard to case wins.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return {};
}

} // namespace pelmora
