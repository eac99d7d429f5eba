// "tarlink ports" and stable device names: the listing of COM numbers under a mapping, and a
// port served through a symbolic link such as /dev/serial/by-id/... .

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace corvanet::protocol;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::WirePeer;

// A stable name for the pty, made the way udev makes /dev/serial/by-id entries: a symbolic link.
class StableName : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.isValid());
        ASSERT_TRUE(m_dir.isValid());
        m_link = m_dir.filePath(QStringLiteral("usb-Corvanet_Test_Adapter_T1-if00-port0"));
        ASSERT_TRUE(QFile::link(m_pty.slavePath(), m_link));
    }

    // Runs "tarlink ports" with the arguments; returns its standard output.
    QString ports(const QStringList& arguments, int* exitCode)
    {
        TarlinkProcess tarlink(QStringList {QStringLiteral("ports")} + arguments);
        EXPECT_TRUE(tarlink.waitForExit());
        *exitCode = tarlink.process().exitCode();
        return QString::fromLocal8Bit(tarlink.process().readAllStandardOutput());
    }

    PtyPair m_pty;
    QTemporaryDir m_dir;
    QString m_link;
};

TEST_F(StableName, PortsShowsTheComNumberOfEachMappedDevice)
{
    int exitCode = -1;
    const QString out = ports({QStringLiteral("--com"), QStringLiteral("3=") + m_link, QStringLiteral("--com"),
                               QStringLiteral("5=/dev/corvanet-no-such-device")},
                              &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(out.startsWith(QStringLiteral("DEVICE"))) << out.toStdString();
    // By number, each with the path the operator gave, not the pty its link points at.
    const qsizetype com3 = out.indexOf(QStringLiteral("COM3 -> %1 (present)").arg(m_link));
    const qsizetype com5 = out.indexOf(QStringLiteral("COM5 -> /dev/corvanet-no-such-device (missing)"));
    EXPECT_GE(com3, 0) << out.toStdString();
    EXPECT_GT(com5, com3) << out.toStdString();
    EXPECT_FALSE(out.contains(QFileInfo(m_pty.slavePath()).canonicalFilePath())) << out.toStdString();
}

TEST_F(StableName, PortsShowsAMappedComWhosePathIsTheDefaultOneToo)
{
    // COM9's own default path, mapped by the operator: shown whether or not the device is there.
    int exitCode = -1;
    const QString out = ports({QStringLiteral("--com"), QStringLiteral("9=/dev/ttyS8")}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(out.contains(QStringLiteral("COM9"))) << out.toStdString();
}

TEST_F(StableName, PortsRefusesABadMapping)
{
    int exitCode = -1;
    ports({QStringLiteral("--com"), QStringLiteral("17=") + m_link}, &exitCode);
    EXPECT_EQ(exitCode, 2);
}

TEST_F(StableName, ServeOpensAPortByItsStableName)
{
    TarlinkProcess server({QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("0"),
                           QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--com"),
                           QStringLiteral("1=") + m_link});
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();

    WirePeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    EXPECT_EQ(peer.portList(), "1 ");
    std::array<PortSerialFields, kPortCount> setup;
    for (int k = 0; k < int(setup.size()); ++k)
        setup[size_t(k)] = {"9600,N,8,1", "0", std::to_string(k + 1)};
    peer.send(SerialSetupRequest(setup));
    peer.send(OpenRequest(0));
    EXPECT_EQ(peer.portList(), ""); // COM1 is open now
    peer.transmit("through the stable name", 0);
    EXPECT_EQ(m_pty.readFromPort(23), QByteArray("through the stable name"));
}

TEST_F(StableName, AListingTouchesNoDevice)
{
    // Opening a port raises DTR and RTS, which resets many boards: a listing must not open one.
    // The kernel reports every open of the device node to a watch on it.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(m_pty.slavePath()).constData(), IN_OPEN), 0);
    // A device that another program holds (its lock file names a live process) is not listed.
    PtyPair held;
    const QString heldName = QFileInfo(m_dir.filePath(QStringLiteral("held-adapter"))).fileName()
                             + QString::number(::getpid());
    const QString heldLink = m_dir.filePath(heldName);
    ASSERT_TRUE(QFile::link(held.slavePath(), heldLink));
    QFile lock(QDir::tempPath() + QStringLiteral("/LCK..") + heldName);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(qint64(::getpid())) + "\ntest\nhost\n");
    lock.close();

    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, m_link}, {2, heldLink}, {3, m_dir.filePath(QStringLiteral("missing"))}}));
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    WirePeer peer;
    ASSERT_TRUE(peer.connectTo(port));
    EXPECT_EQ(peer.portList(), "1 ");
    EXPECT_EQ(peer.portList(), "1 ");
    lock.remove();
    EXPECT_EQ(peer.portList(), "1 2 ");
    inotify_event events[8];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the listing opened the device";
    ::close(watch);
}

} // namespace
