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

int OpenLink(const QString& link)
{
    return ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// A served pty, an attach of it at a link, and a program that has the link open.
class AttachReconnect : public testing::TestWithParam<AttachForm> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.isValid() && m_folder.isValid());
        m_port = GetParam().serve(m_device.slavePath(), 0, m_server);
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
        m_link = m_folder.filePath(QStringLiteral("link"));
        m_attach = std::make_unique<TarlinkProcess>(GetParam().attachArguments(m_port, m_link));
        ASSERT_TRUE(m_attach->waitForStderr(QStringLiteral("attached"))) << attachLog();
        m_program = OpenLink(m_link);
        ASSERT_GE(m_program, 0);
    }

    void TearDown() override
    {
        if (m_program >= 0)
            ::close(m_program);
    }

    // Starts the server again on the port it had; true once it listens there.
    bool serveAgain() { return GetParam().serve(m_device.slavePath(), m_port, m_server) == m_port; }
    std::string attachLog() { return m_attach->stderrText().toStdString(); }

    PtyPair m_device;
    QTemporaryDir m_folder;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
    QString m_link;
    std::unique_ptr<TarlinkProcess> m_attach;
    int m_program = -1;
};

TEST_P(AttachReconnect, TheLinkSurvivesAServerRestart)
{
    EXPECT_EQ(testsupport::pump(m_program, m_device.masterFd(), "before"), QByteArray("before"));

    m_server.reset(); // SIGTERM: the server closes its ports and the connection
    ASSERT_TRUE(m_attach->waitForStderr(QStringLiteral("lost the connection"))) << attachLog();
    EXPECT_TRUE(m_attach->isRunning());
    EXPECT_TRUE(QFileInfo(m_link).isSymLink());
    ASSERT_TRUE(serveAgain()) << m_server->stderrText().toStdString();
    ASSERT_TRUE(m_attach->waitForStderr(QStringLiteral("reconnected"), 1, 30000)) << attachLog();

    const QByteArray data = testsupport::allByteValues() + "Quiv48";
    EXPECT_EQ(testsupport::pump(m_program, m_device.masterFd(), data), data);
    EXPECT_EQ(testsupport::pump(m_device.masterFd(), m_program, data), data);
    char byte;
    EXPECT_NE(::read(m_program, &byte, 1), 0) << "the program must not see end of file (a hang-up)";
}

TEST_P(AttachReconnect, BytesInFlightWhenTheServerDiesHangThePtyUp)
{
    // The program writes as fast as it can; nobody reads the device, so bytes pile up on the
    // way. The server dies without a word in the middle of it.
    const QByteArray block(4096, 'x');
    qint64 written = 0;
    ASSERT_TRUE(waitUntil([&] {
        const ssize_t n = ::write(m_program, block.constData(), size_t(block.size()));
        written += qMax<ssize_t>(n, 0);
        return written > 256 * 1024 || (n < 0 && errno == EAGAIN && written > 0);
    }, 20000));
    ::kill(pid_t(m_server->process().processId()), SIGKILL);
    m_server.reset();

    EXPECT_TRUE(waitUntil([&] {
        char byte = 'x';
        if (::write(m_program, &byte, 1) < 0 && errno != EAGAIN)
            return true;
        const ssize_t n = ::read(m_program, &byte, 1);
        return n == 0 || (n < 0 && errno != EAGAIN);
    }, 10000)) << "the program was not told that bytes it wrote may be lost\n" << attachLog();
    EXPECT_TRUE(m_attach->waitForStderr(QStringLiteral("bytes the server"))) << attachLog();
    EXPECT_FALSE(QFileInfo::exists(m_link)); // no link while nothing of ours is behind it

    // The link comes back, working, once the server does.
    ASSERT_TRUE(serveAgain()) << m_server->stderrText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(m_link); }, 30000)) << attachLog();
    ASSERT_TRUE(m_attach->waitForStderr(QStringLiteral("reconnected"), 1, 30000)) << attachLog();
    m_device.readAvailable(); // what reached the device before
    const int again = OpenLink(m_link);
    ASSERT_GE(again, 0);
    EXPECT_EQ(testsupport::pump(again, m_device.masterFd(), "after"), QByteArray("after"));
    ::close(again);
}

INSTANTIATE_TEST_SUITE_P(Forms, AttachReconnect,
                         testing::Values(AttachForm {"OurFormat", &ServeOurFormat, &AttachOurFormat},
                                         AttachForm {"Rfc2217", &ServeRfc2217, &AttachRfc2217}),
                         testsupport::RowName());

} // namespace
