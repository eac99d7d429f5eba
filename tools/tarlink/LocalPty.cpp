/*
 * Builds the local end of an attached port: a raw pseudo-terminal whose master reports the slave's
 * termios changes, a symlink that replaces a stale one, and a private per-user folder and file
 * name for links nobody named.
 */
#include "LocalPty.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace corvanet {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool LocalPty::open(termios* attributes, QString* error)
{
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        *error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(systemError());
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    slavePath = QString::fromLocal8Bit(::ptsname(master));
    // A serial line passes bytes unchanged until the program asks otherwise. EXTPROC with
    // packet mode makes the kernel tell the master of every termios change on the slave.
    ::tcgetattr(slave, attributes);
    ::cfmakeraw(attributes);
    ::cfsetspeed(attributes, B115200);
    // cfmakeraw leaves CLOCAL and CREAD alone, so they are set here to ignore modem lines and
    // enable receiving; EXTPROC lets the packet-mode master see termios changes.
    attributes->c_cflag |= CLOCAL | CREAD;
    attributes->c_lflag |= EXTPROC;
    ::tcsetattr(slave, TCSANOW, attributes);
    // With packet mode on, each read from the master starts with a status byte.
    int on = 1;
    ::ioctl(master, TIOCPKT, &on);
    return true;
}

void LocalPty::close()
{
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
    // Resetting to -1 makes a second close() do nothing.
    master = slave = -1;
}

bool CreatePtyLink(const QString& link, const QString& target, QString* error)
{
    const QByteArray path = QFile::encodeName(link);
    struct stat info {};
    // lstat judges the link itself rather than its target, so a dangling link from an earlier run
    // is still found.
    if (::lstat(path.constData(), &info) == 0) {
        // A link left by an attach that did not stop cleanly is replaced; anything else is kept.
        if (!S_ISLNK(info.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a symlink: not replaced").arg(link);
            return false;
        }
        ::unlink(path.constData());
    }
    if (::symlink(QFile::encodeName(target).constData(), path.constData()) != 0) {
        *error = QStringLiteral("cannot create the link %1: %2").arg(link, systemError());
        return false;
    }
    return true;
}

std::optional<QString> DefaultLinkFolder(QString* error)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = runtime.isEmpty() ? QStringLiteral("/tmp/tarlink-%1").arg(::getuid())
                                             : runtime + QStringLiteral("/tarlink");
    const QByteArray path = QFile::encodeName(folder);
    // An existing entry is accepted here; the lstat below decides whether it may be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2").arg(folder, systemError());
        return std::nullopt;
    }
    struct stat info {};
    // lstat refuses a symlink standing in for the folder, and the owner check refuses a folder
    // another user made.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
        *error = QStringLiteral("%1 is not a folder of this user").arg(folder);
        return std::nullopt;
    }
    return folder;
}

QString DefaultLinkPath(const QString& folder, QString host, const QString& name)
{
    // For example, host "fe80::1" with name "COM3" gives FOLDER/fe80__1-COM3.
    host.replace(u'/', u'_').replace(u':', u'_');
    return QStringLiteral("%1/%2-%3").arg(folder, host, name);
}

} // namespace corvanet
