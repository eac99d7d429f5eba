// "tarlink ports" and stable device names: the listing of COM numbers under a mapping, and a
// port served through a symbolic link such as /dev/serial/by-id/... .

#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    const QString pty = QFileInfo(m_pty.slavePath()).canonicalFilePath();
    EXPECT_TRUE(out.contains(QStringLiteral("COM3 -> %1 (present)").arg(pty))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("COM5 -> /dev/corvanet-no-such-device (missing)"))) << out.toStdString();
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

} // namespace
