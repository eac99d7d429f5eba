// Both forms of "tarlink attach" (our format and rfc2217://) against a "tarlink serve" that is
// stopped and started again: with nothing in flight the link stays, the program sees no hang-up,
// and once the new server listens attach opens the port again and bytes flow both ways as before;
// a server that dies with the program's bytes on the way hangs the program's pty up instead.

#include "support/PtyPair.h"
#include "support/Pump.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;

struct AttachForm {
    const char* name;
    // "tarlink serve" for COM1 on `device`; `port` 0 lets it choose. The port clients reach it
    // at, or 0 when it did not come up.
    quint16 (*serve)(const QString& device, quint16 port, std::unique_ptr<TarlinkProcess>& server);
    // The target attach is given for that port and link.
    QStringList (*attachArguments)(quint16 port, const QString& link);
};

quint16 ServeOurFormat(const QString& device, quint16 port, std::unique_ptr<TarlinkProcess>& server)
{
    server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(port, {{1, device}}));
    return server->listeningPort();
}

QStringList AttachOurFormat(quint16 port, const QString& link)
{
    return {QStringLiteral("attach"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--com"),
            QStringLiteral("1=") + link};
}

quint16 ServeRfc2217(const QString& device, quint16 port, std::unique_ptr<TarlinkProcess>& server)
{
    server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {{1, device}})
                                              << QStringLiteral("--rfc2217") << QStringLiteral("%1=1").arg(port));
    return server->rfc2217Port(1);
}

QStringList AttachRfc2217(quint16 port, const QString& link)
{
    return {QStringLiteral("attach"), QStringLiteral("rfc2217://127.0.0.1:%1=%2").arg(port).arg(link)};
}

class AttachReconnect : public testing::TestWithParam<AttachForm> {};

TEST_P(AttachReconnect, TheLinkSurvivesAServerRestart)
{
    PtyPair device;
    QTemporaryDir folder;
    ASSERT_TRUE(device.isValid() && folder.isValid());
    std::unique_ptr<TarlinkProcess> server;
    const quint16 port = GetParam().serve(device.slavePath(), 0, server);
    ASSERT_NE(port, 0) << server->stderrText().toStdString();
    const QString link = folder.filePath(QStringLiteral("link"));
    TarlinkProcess attach(GetParam().attachArguments(port, link));
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("attached"))) << attach.stderrText().toStdString();
    const int program = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);
    EXPECT_EQ(testsupport::pump(program, device.masterFd(), "before"), QByteArray("before"));

    server.reset(); // SIGTERM: the server closes its ports and the connection
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("lost the connection"))) << attach.stderrText().toStdString();
    EXPECT_TRUE(attach.isRunning());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    ASSERT_EQ(GetParam().serve(device.slavePath(), port, server), port) << server->stderrText().toStdString();
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("reconnected"), 1, 30000)) << attach.stderrText().toStdString();

    const QByteArray data = testsupport::allByteValues() + "Quiv48";
    EXPECT_EQ(testsupport::pump(program, device.masterFd(), data), data);
    EXPECT_EQ(testsupport::pump(device.masterFd(), program, data), data);
    char byte;
    EXPECT_NE(::read(program, &byte, 1), 0) << "the program must not see end of file (a hang-up)";
    ::close(program);
}

TEST_P(AttachReconnect, BytesInFlightWhenTheServerDiesHangThePtyUp)
{
    PtyPair device;
    QTemporaryDir folder;
    ASSERT_TRUE(device.isValid() && folder.isValid());
    std::unique_ptr<TarlinkProcess> server;
    const quint16 port = GetParam().serve(device.slavePath(), 0, server);
    ASSERT_NE(port, 0) << server->stderrText().toStdString();
    const QString link = folder.filePath(QStringLiteral("link"));
    TarlinkProcess attach(GetParam().attachArguments(port, link));
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("attached"))) << attach.stderrText().toStdString();
    const int program = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);

    // The program writes as fast as it can; nobody reads the device, so bytes pile up on the
    // way. The server dies without a word in the middle of it.
    const QByteArray block(4096, 'x');
    qint64 written = 0;
    ASSERT_TRUE(waitUntil([&] {
        const ssize_t n = ::write(program, block.constData(), size_t(block.size()));
        written += qMax<ssize_t>(n, 0);
        return written > 256 * 1024 || (n < 0 && errno == EAGAIN && written > 0);
    }, 20000));
    ::kill(pid_t(server->process().processId()), SIGKILL);
    server.reset();

    EXPECT_TRUE(waitUntil([&] {
        char byte = 'x';
        if (::write(program, &byte, 1) < 0 && errno != EAGAIN)
            return true;
        const ssize_t n = ::read(program, &byte, 1);
        return n == 0 || (n < 0 && errno != EAGAIN);
    }, 10000)) << "the program was not told that bytes it wrote may be lost\n" << attach.stderrText().toStdString();
    EXPECT_TRUE(attach.waitForStderr(QStringLiteral("bytes the server"))) << attach.stderrText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(link)); // no link while nothing of ours is behind it
    ::close(program);

    // The link comes back, working, once the server does.
    ASSERT_EQ(GetParam().serve(device.slavePath(), port, server), port) << server->stderrText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(link); }, 30000)) << attach.stderrText().toStdString();
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("reconnected"), 1, 30000)) << attach.stderrText().toStdString();
    device.readAvailable(); // what reached the device before
    const int again = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(testsupport::pump(again, device.masterFd(), "after"), QByteArray("after"));
    ::close(again);
}

INSTANTIATE_TEST_SUITE_P(Forms, AttachReconnect,
                         testing::Values(AttachForm {"OurFormat", &ServeOurFormat, &AttachOurFormat},
                                         AttachForm {"Rfc2217", &ServeRfc2217, &AttachRfc2217}),
                         testsupport::RowName());

} // namespace
