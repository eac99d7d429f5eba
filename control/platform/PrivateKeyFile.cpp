#include "platform/PrivateKeyFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanet {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

std::optional<QByteArray> ReadPrivateKeyFile(const QString& path, QString* error)
{
    // The permissions are judged on the file that is read, not on a name that could change
    // between the check and the read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot read the private key %1: %2").arg(path, systemError());
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("the private key %1 is not a regular file").arg(path);
        ::close(fd);
        return std::nullopt;
    }
    const mode_t tooOpen = info.st_uid == ::getuid() ? (S_IRWXG | S_IRWXO) : S_IRWXO;
    if ((info.st_mode & tooOpen) != 0) {
        *error = QStringLiteral("the private key %1 is not protected: its permissions %2 let others read it; "
                                "make it readable by its owner only (chmod 600 %1)")
                     .arg(path)
                     .arg(QString::number(info.st_mode & 07777, 8).rightJustified(4, u'0'));
        ::close(fd);
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *error = QStringLiteral("cannot read the private key %1: %2").arg(path, file.errorString());
        ::close(fd);
        return std::nullopt;
    }
    // A key file is a few kilobytes; anything far larger is not one.
    constexpr qint64 kLargestKeyFile = 1 << 20;
    QByteArray contents = file.read(kLargestKeyFile);
    return contents;
}

} // namespace corvanet
