// When a device or a client goes away behind a real "tarlink serve", the person at the other end
// is told: a refused open is answered (reply "1" "False") and logged with its reason; a device
// that is lost or comes back, a client that is replaced and a server that stops are told in a
// notice (reply "6"). "tarlink attach" acts on them as a local adapter would: a lost device hangs
// the program's pty up, a device that is back gives it a working pty behind the same link, and an
// attach that was replaced exits instead of taking the port back.

#include "support/PluggableDevice.h"
#include "support/PtyPair.h"
#include "support/Pump.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"
#include "protocol/Notices.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <vector>
#include <unistd.h>

namespace {

using namespace corvanet::protocol;
using testsupport::PluggableDevice;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;
using testsupport::WirePeer;

// Opens a link as a program does.
int OpenAsProgram(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// True once a write or a read of the program's pty fails (EIO) or reads end of file: the hang-up
// an unplugged local adapter gives.
bool ProgramSeesHangUp(int program, int timeoutMs = 5000)
{
    return waitUntil([&] {
        char byte = 'x';
        if (::write(program, &byte, 1) < 0 && errno != EAGAIN)
            return true;
        const ssize_t n = ::read(program, &byte, 1);
        return n == 0 || (n < 0 && errno != EAGAIN);
    }, timeoutMs);
}

// A client of our format with its port 0 on COM `com`, opened.
std::unique_ptr<WirePeer> ClientOf(quint16 port, int com, bool lineReports)
{
    auto peer = std::make_unique<WirePeer>();
    if (!peer->connectTo(port))
        return nullptr;
    std::array<PortSerialFields, kPortCount> ports;
    ports.fill({"115200,N,8,1", "0", "1"});
    ports[0].comPort = std::to_string(com);
    peer->send(SerialSetupRequest(ports));
    peer->send(OpenRequest(0));
    if (lineReports)
        peer->send(SignalRequest(true, 0));
    peer->send(RxRequest(true, 0));
    peer->portList();
    return peer;
}

// A served adapter: "tarlink serve" with COM1 on a pluggable device, and attaches to it.
class ServedAdapter : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_device = std::make_unique<PluggableDevice>(m_folder.filePath(QStringLiteral("adapter")));
        m_server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {{1, m_device->link()}}));
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
    }

    // "tarlink attach" of COM1 at a link of this name, once it says it is attached.
    std::unique_ptr<TarlinkProcess> attach(const QString& name)
    {
        auto process = std::make_unique<TarlinkProcess>(
            QStringList {QStringLiteral("attach"), QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--com"),
                         QStringLiteral("1=") + m_folder.filePath(name)});
        EXPECT_TRUE(process->waitForStderr(QStringLiteral("attached"))) << process->stderrText().toStdString();
        return process;
    }
    QString linkOf(const QString& name) const { return m_folder.filePath(name); }

    QTemporaryDir m_folder;
    std::unique_ptr<PluggableDevice> m_device;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

TEST(FailureNotices, ARefusedOpenIsAnsweredAndLoggedWithItsReason)
{
    PtyPair com1;
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("nonexist"));
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, com1.slavePath()}, {5, missing}}));
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    // A device missing at start is a warning: the server serves.
    EXPECT_TRUE(server.stderrText().contains(QStringLiteral("warning: COM5 (%1) does not exist now").arg(missing)));

    auto client = ClientOf(port, 5, false);
    ASSERT_TRUE(client);
    const WirePeer::Message refused = client->waitForCode("1");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[1], "False");
    EXPECT_TRUE(server.waitForStderr(QStringLiteral("open of COM5 (port 0) refused for a Tarlink client at 127.0.0.1:")))
        << server.stderrText().toStdString();
    EXPECT_TRUE(server.stderrText().contains(QStringLiteral(": COM5 (%1) does not exist").arg(missing)))
        << server.stderrText().toStdString();
    // Closing the port that never opened is no event worth a line.
    client->send(CloseRequest(0));
    client->portList();
    EXPECT_FALSE(server.stderrText().contains(QStringLiteral("closed COM5")));

    // An open that succeeds is answered by nothing, as before; the connection goes on.
    std::array<PortSerialFields, kPortCount> ports;
    ports.fill({"115200,N,8,1", "0", "1"});
    client->send(SerialSetupRequest(ports));
    client->send(OpenRequest(0));
    EXPECT_EQ(client->portList(), ""); // COM1 is ours now, COM5 is still missing
    EXPECT_EQ(client->withCode("1").size(), 1u);
}

TEST_F(ServedAdapter, ALostDeviceIsToldWithItsLinesAndReopenedWhenBack)
{
    PluggableDevice& device = *m_device;
    TarlinkProcess& server = *m_server;
    auto client = ClientOf(m_port, 1, true);
    ASSERT_TRUE(client);
    device.pty().writeToPort("before");
    EXPECT_EQ(client->waitForData(0, 6), QByteArray("before"));
    client->clearReceived();

    device.unplug();
    const WirePeer::Message lost = client->waitForCode("6");
    ASSERT_EQ(lost.size(), 2u) << server.stderrText().toStdString();
    EXPECT_EQ(lost[1].rfind("COM1 (port 0) lost its device (hang-up)", 0), 0u) << lost[1];
    const WirePeer::Message lines = client->waitForCode("3");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(WirePeer::Message(lines.begin() + 1, lines.end()), (WirePeer::Message {"False", "False", "False", "False", "0"}));

    device.plugIn();
    const WirePeer::Message back = client->waitForCode("6", 2);
    ASSERT_EQ(back.size(), 2u) << server.stderrText().toStdString();
    EXPECT_EQ(back[1], "COM1 (port 0) is back: open again");
    // Receive reporting and the port's settings are as the client left them.
    device.pty().writeToPort("after");
    EXPECT_EQ(client->waitForData(0, 5), QByteArray("after"));
    client->transmit("to the device", 0);
    EXPECT_EQ(device.pty().readFromPort(13), QByteArray("to the device"));
}

TEST_F(ServedAdapter, AttachHangsUpTheProgramWhileTheDeviceIsGone)
{
    PluggableDevice& device = *m_device;
    const std::unique_ptr<TarlinkProcess> attaching = attach(QStringLiteral("gps"));
    TarlinkProcess& attach = *attaching;
    const QString link = linkOf(QStringLiteral("gps"));
    const int program = OpenAsProgram(link);
    ASSERT_GE(program, 0);
    EXPECT_EQ(testsupport::pump(program, device.pty().masterFd(), "before"), QByteArray("before"));

    device.unplug();
    EXPECT_TRUE(ProgramSeesHangUp(program)) << attach.stderrText().toStdString();
    EXPECT_TRUE(attach.waitForStderr(QStringLiteral("COM1: the remote device is gone"))) << attach.stderrText().toStdString();
    ::close(program);

    device.plugIn();
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("COM1: the remote device is back"))) << attach.stderrText().toStdString();
    const int again = OpenAsProgram(link);
    ASSERT_GE(again, 0);
    const QByteArray data = testsupport::allByteValues();
    EXPECT_EQ(testsupport::pump(again, device.pty().masterFd(), data), data);
    EXPECT_EQ(testsupport::pump(device.pty().masterFd(), again, data), data);
    ::close(again);
    EXPECT_TRUE(attach.isRunning());
}

TEST_F(ServedAdapter, TheLinkNeverLeadsToAPtyThatIsNotOurs)
{
    PluggableDevice& device = *m_device;
    const std::unique_ptr<TarlinkProcess> attaching = attach(QStringLiteral("gps"));
    TarlinkProcess& attach = *attaching;
    const QString link = linkOf(QStringLiteral("gps"));
    const QString oldPty = QFileInfo(link).symLinkTarget();
    ASSERT_FALSE(oldPty.isEmpty());

    device.unplug();
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("COM1: the remote device is gone"))) << attach.stderrText().toStdString();
    // Other programs open ptys until one is given the number attach let go of. Whatever each
    // got, opening the link reaches none of them: it fails.
    std::vector<std::unique_ptr<PtyPair>> strangers;
    bool oldNumberTaken = false;
    for (int k = 0; k < 64 && !oldNumberTaken; ++k) {
        strangers.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(strangers.back()->isValid());
        oldNumberTaken = strangers.back()->slavePath() == oldPty;
        const int program = OpenAsProgram(link);
        EXPECT_LT(program, 0) << "opened " << QFileInfo(link).symLinkTarget().toStdString() << " while the device is away";
        EXPECT_EQ(errno, ENOENT);
        if (program >= 0)
            ::close(program);
    }
    EXPECT_TRUE(oldNumberTaken) << "the kernel did not hand out " << oldPty.toStdString() << " again";
    for (const auto& stranger : strangers)
        EXPECT_EQ(stranger->readAvailable(), QByteArray());

    device.plugIn();
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("COM1: the remote device is back"))) << attach.stderrText().toStdString();
    const int again = OpenAsProgram(link);
    ASSERT_GE(again, 0);
    EXPECT_EQ(testsupport::pump(again, device.pty().masterFd(), "back"), QByteArray("back"));
    ::close(again);
}

TEST(FailureNotices, AReplacedAttachExitsWithTheNoticeInsteadOfTakingThePortBack)
{
    PtyPair device;
    QTemporaryDir folder;
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, device.slavePath()}}) << QStringLiteral("--takeover"));
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    const auto attachTo = [&](const QString& name) {
        return std::make_unique<TarlinkProcess>(QStringList {QStringLiteral("attach"), QStringLiteral("127.0.0.1:%1").arg(port),
                                                             QStringLiteral("--com"), QStringLiteral("1=") + folder.filePath(name)});
    };
    auto first = attachTo(QStringLiteral("first"));
    ASSERT_TRUE(first->waitForStderr(QStringLiteral("attached"))) << first->stderrText().toStdString();
    auto second = attachTo(QStringLiteral("second"));
    ASSERT_TRUE(second->waitForStderr(QStringLiteral("attached"))) << second->stderrText().toStdString();

    ASSERT_TRUE(first->waitForExit()) << first->stderrText().toStdString();
    EXPECT_EQ(first->process().exitCode(), 1);
    EXPECT_TRUE(first->stderrText().contains(
        QStringLiteral("the server says: COM1 (port 0) was taken over by a new client from 127.0.0.1:")))
        << first->stderrText().toStdString();
    // One takeover, and the port stays with the second attach.
    testsupport::settle(2000);
    EXPECT_EQ(server.countInStderr(QStringLiteral("COM1 taken over by the client from")), 1) << server.stderrText().toStdString();
    EXPECT_TRUE(second->isRunning());
    const int program = OpenAsProgram(folder.filePath(QStringLiteral("second")));
    ASSERT_GE(program, 0);
    EXPECT_EQ(testsupport::pump(program, device.masterFd(), "mine"), QByteArray("mine"));
    ::close(program);
}

TEST_F(ServedAdapter, AStoppingServerSaysSoAndAttachTreatsAPortItCannotReopenAsLost)
{
    PluggableDevice& device = *m_device;
    std::unique_ptr<TarlinkProcess>& server = m_server;
    const quint16 port = m_port;
    const std::unique_ptr<TarlinkProcess> attaching = attach(QStringLiteral("gps"));
    TarlinkProcess& attach = *attaching;
    const int program = OpenAsProgram(linkOf(QStringLiteral("gps")));
    ASSERT_GE(program, 0);

    server.reset(); // SIGTERM
    EXPECT_TRUE(attach.waitForStderr(QStringLiteral("the server says: the server is stopping")))
        << attach.stderrText().toStdString();
    // The server comes back without the device: the port does not open, and the program knows.
    device.unplug();
    QFile::remove(device.link());
    server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(port, {{1, device.link()}}));
    ASSERT_EQ(server->listeningPort(), port) << server->stderrText().toStdString();
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("but the server did not open COM1"), 1, 30000))
        << attach.stderrText().toStdString();
    EXPECT_TRUE(ProgramSeesHangUp(program));
    ::close(program);
}

TEST(FailureNotices, ListShowsWhatTheServerSays)
{
    // A server of this format that answers the listing request with a notice first.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* connection = server.nextPendingConnection();
        QObject::connect(connection, &QIODevice::readyRead, connection, [connection] {
            connection->readAll();
            connection->write(WirePeer::encode(NoticeReply(StoppingNotice())));
            connection->write(WirePeer::encode(NoticeReply("\x1b]0;owned\x07\x1b[2Jcleared")));
            connection->write(WirePeer::encode(PortListReply("1 ")));
        });
    });
    TarlinkProcess list({QStringLiteral("list"), QStringLiteral("127.0.0.1:%1").arg(server.serverPort())});
    ASSERT_TRUE(list.waitForExit());
    EXPECT_EQ(list.process().exitCode(), 0);
    EXPECT_TRUE(list.stderrText().contains(QStringLiteral("the server says: the server is stopping")))
        << list.stderrText().toStdString();
    EXPECT_EQ(list.process().readAllStandardOutput(), QByteArray("COM1\n"));
    // A server's control bytes never reach the terminal: they are shown escaped.
    EXPECT_TRUE(list.stderrText().contains(QStringLiteral("the server says: \\x1b]0;owned\\x07\\x1b[2Jcleared")))
        << list.stderrText().toStdString();
    EXPECT_FALSE(list.stderrText().contains(QChar(0x1b)));
}

} // namespace
