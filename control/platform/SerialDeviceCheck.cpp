#include "platform/SerialDeviceCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanet {

namespace {

// A serial driver's port with no hardware behind it reads "0" (unknown UART type) in sysfs.
bool uartAbsent(const QString& deviceName)
{
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(deviceName));
    if (!type.open(QIODevice::ReadOnly))
        return false; // not a driver that says: a pty, a USB adapter
    return type.readAll().trimmed() == "0";
}

// The folders serial programs keep "LCK..NAME" lock files in, as Qt Serial Port looks for them.
bool lockHeldByLiveProcess(const QString& deviceName)
{
    static const char* const kFolders[] = {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp"};
    QStringList folders;
    for (const char* folder : kFolders)
        folders.append(QString::fromLatin1(folder));
    folders.append(QDir::tempPath());
    for (const QString& folder : folders) {
        const QString lock = folder + QStringLiteral("/LCK..") + deviceName;
        if (!QFileInfo::exists(lock))
            continue;
        qint64 pid = 0;
        QString host;
        QString application;
        if (!QLockFile(lock).getLockInfo(&pid, &host, &application) || pid <= 0)
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno == EPERM)
            return true;
    }
    return false;
}

} // namespace

bool SerialDeviceLooksFree(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if (::stat(encoded.constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    if (::access(encoded.constData(), R_OK | W_OK) != 0)
        return false;
    const QString deviceName = QFileInfo(QFileInfo(path).canonicalFilePath()).fileName();
    if (uartAbsent(deviceName))
        return false;
    return !lockHeldByLiveProcess(deviceName) && !lockHeldByLiveProcess(QFileInfo(path).fileName());
}

} // namespace corvanet
