// Both forms of "tarlink attach" (our format and rfc2217://) against a "tarlink serve" that is
// stopped and started again: the link stays, the program sees no hang-up, and once the new
// server listens attach opens the port again and bytes flow both ways as before.

#include "support/PtyPair.h"
#include "support/Pump.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using testsupport::PtyPair;
using testsupport::TarlinkProcess;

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

INSTANTIATE_TEST_SUITE_P(Forms, AttachReconnect,
                         testing::Values(AttachForm {"OurFormat", &ServeOurFormat, &AttachOurFormat},
                                         AttachForm {"Rfc2217", &ServeRfc2217, &AttachRfc2217}),
                         testsupport::RowName());

} // namespace
