// The client commands of the tarlink program, each run as a child process against a real
// "tarlink serve" whose COM ports are ptys: "list" prints what the server can open, and
// "attach" makes a remote port a local pty that the test opens through its link like any
// program would, checking bytes both ways, line settings, start-up failures and stopping.

#include "support/FreePort.h"
#include "support/PtyPair.h"
#include "support/Pump.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// A loopback port that refuses connections, held for the whole test program.
quint16 refusingPort()
{
    static const testsupport::UnlistenedPort port;
    return port.port();
}

using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::allByteValues;
using testsupport::pump;
using testsupport::waitUntil;

// "tarlink serve" with ptys as COM1 and COM3.
class TarlinkClientCommand : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_com1.isValid() && m_com3.isValid());
        m_server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(
            0, {{1, m_com1.slavePath()}, {3, m_com3.slavePath()}}));
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
        ASSERT_TRUE(m_folder.isValid());
    }

    QString serverAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString linkPath(const QString& name) const { return m_folder.filePath(name); }

    // Starts attach for COM1 at the link "com1" and waits until it says it is attached.
    std::unique_ptr<TarlinkProcess> attachCom1()
    {
        auto attach = std::make_unique<TarlinkProcess>(QStringList {
            QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"), QStringLiteral("1=") + linkPath("com1")});
        EXPECT_TRUE(attach->waitForStderr(QStringLiteral("attached COM1"))) << attach->stderrText().toStdString();
        return attach;
    }

    // Opens the link as a program opens a serial device.
    int openLink(const QString& link)
    {
        const int fd = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << link.toStdString() << ": " << std::strerror(errno);
        return fd;
    }

    PtyPair m_com1;
    PtyPair m_com3;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
    QTemporaryDir m_folder;
};

TEST_F(TarlinkClientCommand, ListPrintsThePortsTheServerCanOpen)
{
    TarlinkProcess list({QStringLiteral("list"), serverAddress()});
    ASSERT_TRUE(list.waitForExit());
    EXPECT_EQ(list.process().exitCode(), 0) << list.stderrText().toStdString();
    EXPECT_EQ(list.process().readAllStandardOutput(), QByteArray("COM1\nCOM3\n"));
}

// A second client while one is served: the server serves both, each with the COMs it opens.
// list shows what is still free; an attach of the held COM is told who holds it; an attach of
// a free COM is served beside the first.
TEST_F(TarlinkClientCommand, ASecondClientIsServedAndToldWhoHoldsACom)
{
    auto first = attachCom1();
    TarlinkProcess list({QStringLiteral("list"), serverAddress()});
    ASSERT_TRUE(list.waitForExit());
    EXPECT_EQ(list.process().exitCode(), 0) << list.stderrText().toStdString();
    EXPECT_EQ(list.process().readAllStandardOutput(), QByteArray("COM3\n"));

    TarlinkProcess held({QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"), QStringLiteral("1=") + linkPath("again")});
    ASSERT_TRUE(held.waitForExit());
    EXPECT_EQ(held.process().exitCode(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("COM1 is held by 127\\.0\\.0\\.1:\\d+ \\(our protocol\\)"))
                    .match(held.stderrText())
                    .hasMatch())
        << held.stderrText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(linkPath("again")));

    TarlinkProcess beside({QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"), QStringLiteral("3=") + linkPath("com3")});
    ASSERT_TRUE(beside.waitForStderr(QStringLiteral("attached COM3"))) << beside.stderrText().toStdString();
    const int one = openLink(linkPath("com1"));
    const int three = openLink(linkPath("com3"));
    EXPECT_EQ(pump(one, m_com1.masterFd(), "first"), QByteArray("first"));
    EXPECT_EQ(pump(three, m_com3.masterFd(), "second"), QByteArray("second"));
    ::close(one);
    ::close(three);
    EXPECT_TRUE(first->isRunning()) << "the served client is not disturbed";
}

TEST_F(TarlinkClientCommand, AttachCarriesEveryByteValueBothWays)
{
    auto attach = attachCom1();
    const int program = openLink(linkPath("com1"));
    ASSERT_GE(program, 0);
    EXPECT_EQ(QFileInfo(linkPath("com1")).symLinkTarget().startsWith("/dev/pts/"), true);

    const QByteArray data = allByteValues() + "xQuiv48y" + allByteValues() + "Quiv48";
    EXPECT_EQ(pump(program, m_com1.masterFd(), data), data);
    EXPECT_EQ(pump(m_com1.masterFd(), program, data), data);
    ::close(program);
}

TEST_F(TarlinkClientCommand, AttachCarriesAMegabyteBurstEachWay)
{
    auto attach = attachCom1();
    const int program = openLink(linkPath("com1"));
    ASSERT_GE(program, 0);
    QByteArray burst;
    for (int i = 0; burst.size() < (1 << 20); ++i)
        burst += allByteValues() + QByteArray::number(i) + "Quiv48";
    EXPECT_TRUE(pump(program, m_com1.masterFd(), burst) == burst);
    EXPECT_TRUE(pump(m_com1.masterFd(), program, burst) == burst);
    ::close(program);
}

// A remote device that takes no data blocks the program's writes to its link, as a local tty
// whose device stopped does; the other attached port goes on meanwhile, and nothing is lost.
TEST_F(TarlinkClientCommand, AStuckRemotePortBlocksItsWriterAloneAndLosesNothing)
{
    auto attach = std::make_unique<TarlinkProcess>(QStringList {
        QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"), QStringLiteral("1=") + linkPath("com1"),
        QStringLiteral("--com"), QStringLiteral("3=") + linkPath("com3")});
    ASSERT_TRUE(attach->waitForStderr(QStringLiteral("attached COM3"))) << attach->stderrText().toStdString();
    const int stuckWriter = openLink(linkPath("com1"));
    const int otherWriter = openLink(linkPath("com3"));
    ASSERT_GE(stuckWriter, 0);
    ASSERT_GE(otherWriter, 0);

    // Nobody reads COM1's device: the program writes until its writes no longer go.
    QByteArray written;
    int refusedInARow = 0;
    const bool blocked = waitUntil([&] {
        char chunk[4096];
        for (size_t k = 0; k < sizeof chunk; ++k)
            chunk[k] = char('a' + (written.size() + qsizetype(k)) % 26);
        const ssize_t n = ::write(stuckWriter, chunk, sizeof chunk);
        if (n > 0) {
            written.append(chunk, n);
            refusedInARow = 0;
        } else if (n < 0 && errno == EAGAIN) {
            ++refusedInARow;
        }
        return refusedInARow >= 300;
    }, 60000);
    ASSERT_TRUE(blocked) << "the program's writes never blocked: " << written.size() << " bytes taken";

    // The other port is not held up by the stuck one.
    ASSERT_EQ(::write(otherWriter, "to COM3", 7), 7);
    EXPECT_EQ(m_com3.readFromPort(7, 10000), QByteArray("to COM3")) << attach->stderrText().toStdString();

    // Once the device reads, everything the program wrote arrives, in order.
    QByteArray received;
    waitUntil([&] {
        received += m_com1.readFromPort(1, 10);
        return received.size() >= written.size();
    }, 60000);
    EXPECT_EQ(received.size(), written.size());
    EXPECT_TRUE(received == written) << "the bytes differ";
    // And the program writes again.
    EXPECT_EQ(::write(stuckWriter, "more", 4), 4);
    EXPECT_EQ(m_com1.readFromPort(4, 10000), QByteArray("more"));
    ::close(stuckWriter);
    ::close(otherWriter);
}

TEST_F(TarlinkClientCommand, SpeedAndStopBitsSetOnTheLinkReachTheDevice)
{
    auto attach = attachCom1();
    const int program = openLink(linkPath("com1"));
    ASSERT_GE(program, 0);
    const int device = ::open(QFile::encodeName(m_com1.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(device, 0);
    const auto deviceSettings = [&] {
        termios attributes {};
        ::tcgetattr(device, &attributes);
        return attributes;
    };
    const termios before = deviceSettings();
    ASSERT_EQ(cfgetospeed(&before), speed_t(B115200));

    // A change with no byte after it arrives through the pty's packet mode.
    termios attributes {};
    ASSERT_EQ(::tcgetattr(program, &attributes), 0);
    cfsetspeed(&attributes, B9600);
    attributes.c_cflag |= CSTOPB;
    ASSERT_EQ(::tcsetattr(program, TCSANOW, &attributes), 0);
    EXPECT_TRUE(waitUntil([&] {
        const termios now = deviceSettings();
        return cfgetospeed(&now) == B9600 && (now.c_cflag & CSTOPB);
    }, 10000));

    // A program that clears EXTPROC is still followed: its settings are compared before each write.
    attributes.c_lflag &= ~tcflag_t(EXTPROC);
    cfsetspeed(&attributes, B19200);
    attributes.c_cflag &= ~tcflag_t(CSTOPB);
    ASSERT_EQ(::tcsetattr(program, TCSANOW, &attributes), 0);
    EXPECT_EQ(pump(program, m_com1.masterFd(), "after"), QByteArray("after"));
    const termios now = deviceSettings();
    EXPECT_EQ(cfgetospeed(&now), speed_t(B19200));
    EXPECT_FALSE(now.c_cflag & CSTOPB);
    // The program's own view stays what it set.
    termios mine {};
    ASSERT_EQ(::tcgetattr(program, &mine), 0);
    EXPECT_EQ(cfgetospeed(&mine), speed_t(B19200));
    ::close(device);
    ::close(program);
}

TEST_F(TarlinkClientCommand, AttachStopsOnSignalsClosingThePortAndRemovingTheLink)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        auto attach = attachCom1();
        ASSERT_TRUE(QFileInfo(linkPath("com1")).isSymLink());
        ::kill(pid_t(attach->process().processId()), signal);
        ASSERT_TRUE(attach->waitForExit());
        EXPECT_EQ(attach->process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(attach->process().exitCode(), 0) << attach->stderrText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(linkPath("com1")) || QFileInfo(linkPath("com1")).isSymLink());
        // The port is free again: the next attach opens it.
        ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("client disconnected"), signal == SIGINT ? 1 : 2));
    }
}

// A signal while attach still waits for the server's first answer stops it the same way:
// exit 0 and no link, not the default action of the signal.
TEST(TarlinkAttachStart, StopsCleanlyOnASignalWhileWaitingForTheServer)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString link = folder.filePath(QStringLiteral("com1"));
    for (const int signal : {SIGINT, SIGTERM}) {
        QTcpServer silent; // accepts the connection and never answers
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        TarlinkProcess attach({QStringLiteral("attach"), QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()),
                               QStringLiteral("--com"), QStringLiteral("1=") + link});
        ASSERT_TRUE(silent.waitForNewConnection(15000)) << attach.stderrText().toStdString();
        ::kill(pid_t(attach.process().processId()), signal);
        ASSERT_TRUE(attach.waitForExit());
        EXPECT_EQ(attach.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(attach.process().exitCode(), 0) << attach.stderrText().toStdString();
        EXPECT_FALSE(QFileInfo(link).isSymLink());
    }
}

// Without LINK the link goes to $XDG_RUNTIME_DIR/tarlink, else to /tmp/tarlink-UID, named
// after the host and COM number; it is printed with its device and removed on stop.
struct DefaultLinkCase {
    const char* name;
    bool runtimeDirSet;
};

class TarlinkAttachDefaultLink : public TarlinkClientCommand, public testing::WithParamInterface<DefaultLinkCase> {};

TEST_P(TarlinkAttachDefaultLink, IsMadeInTheUsersFolder)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    if (GetParam().runtimeDirSet)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_folder.path()));
    else
        qunsetenv("XDG_RUNTIME_DIR");
    TarlinkProcess attach({QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"), QStringLiteral("1")});
    if (wasSet)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    const QString link = (GetParam().runtimeDirSet ? m_folder.path() + QStringLiteral("/tarlink")
                                                    : QStringLiteral("/tmp/tarlink-%1").arg(::getuid()))
                         + QStringLiteral("/127.0.0.1-COM1");
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("attached COM1"))) << attach.stderrText().toStdString();
    const QFileInfo info(link);
    ASSERT_TRUE(info.isSymLink()) << link.toStdString();
    EXPECT_TRUE(waitUntil([&] { return attach.process().bytesAvailable() > 0; }));
    EXPECT_EQ(QString::fromLocal8Bit(attach.process().readAllStandardOutput()),
              link + QStringLiteral(" -> ") + info.symLinkTarget() + u'\n');
    attach.process().terminate();
    ASSERT_TRUE(attach.waitForExit());
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

INSTANTIATE_TEST_SUITE_P(Cases, TarlinkAttachDefaultLink,
                         testing::Values(DefaultLinkCase {"RuntimeDir", true}, DefaultLinkCase {"TmpFallback", false}),
                         testsupport::RowName());

struct StartFailure {
    const char* name;
    QStringList (*arguments)(const QString& server, const QString& link);
    int exitCode;
    const char* message;
};

const StartFailure kStartFailures[] = {
    {"ComNotServed",
     [](const QString& server, const QString& link) {
         return QStringList {"attach", server, "--com", "2=" + link};
     },
     1, "cannot open COM2"},
    {"OneOfTwoComsNotServed",
     [](const QString& server, const QString& link) {
         return QStringList {"attach", server, "--com", "1=" + link, "--com", "5=" + link + "5"};
     },
     1, "cannot open COM5"},
    {"ConnectionRefused",
     [](const QString&, const QString& link) {
         return QStringList {"attach", QStringLiteral("127.0.0.1:%1").arg(refusingPort()), "--com",
                             "1=" + link};
     },
     1, "connection refused"},
    {"UnknownHost",
     [](const QString&, const QString& link) {
         return QStringList {"attach", "no-such-host.invalid", "--com", "1=" + link};
     },
     1, "host not found"},
    {"ListUnknownHost",
     [](const QString&, const QString&) { return QStringList {"list", "no-such-host.invalid:1024"}; }, 1,
     "host not found"},
    {"ListConnectionRefused",
     [](const QString&, const QString&) {
         return QStringList {"list", QStringLiteral("127.0.0.1:%1").arg(refusingPort())};
     },
     1, "connection refused"},
    {"ComOutOfRange",
     [](const QString& server, const QString& link) { return QStringList {"attach", server, "--com", "17=" + link}; },
     2, "N from 1 to 16"},
    {"NoCom", [](const QString& server, const QString&) { return QStringList {"attach", server}; }, 2, "--com"},
    {"BadPort", [](const QString&, const QString&) { return QStringList {"list", "localhost:http"}; }, 2,
     "TCP port"},
};

class TarlinkClientStartFailure : public TarlinkClientCommand, public testing::WithParamInterface<StartFailure> {};

TEST_P(TarlinkClientStartFailure, EndsAtOnceWithAMessage)
{
    const StartFailure& failure = GetParam();
    TarlinkProcess command(failure.arguments(serverAddress(), linkPath("link")));
    ASSERT_TRUE(command.waitForExit());
    EXPECT_EQ(command.process().exitCode(), failure.exitCode);
    EXPECT_TRUE(command.stderrText().contains(QLatin1String(failure.message))) << command.stderrText().toStdString();
    EXPECT_TRUE(QDir(m_folder.path()).isEmpty()) << "no link is left behind";
    // The server is free for the next client (once it noticed that this one left).
    EXPECT_TRUE(waitUntil([&] {
        TarlinkProcess list({QStringLiteral("list"), serverAddress()});
        return list.waitForExit() && list.process().readAllStandardOutput() == QByteArray("COM1\nCOM3\n");
    }, 15000));
}

INSTANTIATE_TEST_SUITE_P(Cases, TarlinkClientStartFailure, testing::ValuesIn(kStartFailures),
                         testsupport::RowName());

} // namespace

namespace {

// A program that stops reading loses nothing: the data waits in attach (bounded), then in the
// remote port while its receive reports are off, and all of it arrives once the program reads.
TEST_F(TarlinkClientCommand, AProgramThatStopsReadingLosesNothing)
{
    auto attach = attachCom1();
    const int program = openLink(linkPath("com1"));
    ASSERT_GE(program, 0);
    QByteArray data;
    for (int i = 0; data.size() < (3 << 20); ++i)
        data += allByteValues() + QByteArray::number(i);

    // The device sends until everything on the way is full (no progress for a while).
    qsizetype written = 0;
    int idleRounds = 0;
    while (written < data.size() && idleRounds < 200) {
        const ssize_t n = ::write(m_com1.masterFd(), data.constData() + written,
                                  size_t(qMin<qsizetype>(data.size() - written, 4096)));
        if (n > 0) {
            written += n;
            idleRounds = 0;
        } else {
            ++idleRounds;
            ::usleep(5000);
        }
    }
    EXPECT_TRUE(attach->isRunning());
    // The program reads again: everything the device sent arrives, byte for byte, in order.
    EXPECT_TRUE(pump(m_com1.masterFd(), program, data.mid(written), data.size()) == data);
    ::close(program);
}

} // namespace

#include "protocol/Catalogue.h"
#include "protocol/StreamDecoder.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

using corvanet::protocol::Message;

// A server of the wire format inside the test, to see exactly which requests attach sends: it
// lists COM1 as openable until port 0 is opened, and records every request.
class RecordingServer {
public:
    RecordingServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_client = m_server.nextPendingConnection();
            QObject::connect(m_client, &QIODevice::readyRead, [this] { onReadyRead(); });
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    bool received(const Message& request) const { return timesReceived(request) > 0; }
    int timesReceived(const Message& request) const
    {
        return int(std::count(m_requests.begin(), m_requests.end(), request));
    }
    void reply(const Message& message)
    {
        const auto bytes = corvanet::protocol::EncodeMessage(message);
        m_client->write(bytes->data(), qint64(bytes->size()));
    }

private:
    void onReadyRead()
    {
        const QByteArray bytes = m_client->readAll();
        const auto fieldsNeeded = [](std::string_view code) {
            return corvanet::protocol::FieldCount(corvanet::protocol::Direction::Request, code);
        };
        for (Message& request : m_decoder.feed(std::string_view(bytes.constData(), size_t(bytes.size())), fieldsNeeded)) {
            for (std::string& field : request) // the port fields as a server reads them
                field.erase(field.find_last_not_of(' ') + 1);
            if (request[0] == "8")
                m_opened = true;
            if (request[0] == "10")
                reply(corvanet::protocol::PortListReply(m_opened ? "" : "1 "));
            m_requests.push_back(std::move(request));
        }
    }

    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    corvanet::protocol::StreamDecoder m_decoder;
    bool m_opened = false;
    std::vector<Message> m_requests;
};

struct ModemLineCase {
    const char* name;
    QStringList options;
    std::vector<Message> expected;   // requests sent for port 0 after open
    std::vector<Message> unexpected; // requests that must not be sent
};

const ModemLineCase kModemLineCases[] = {
    {"DtrOnRtsOff", {"--dtr", "on", "--rts", "off"}, {{"4", "True", "0"}, {"3", "False", "0"}}, {}},
    {"DtrOffRtsOn", {"--dtr", "off", "--rts", "on"}, {{"4", "False", "0"}, {"3", "True", "0"}}, {}},
    {"NeitherGiven", {}, {{"5", "True", "0"}}, {{"4", "True", "0"}, {"4", "False", "0"}, {"3", "True", "0"}, {"3", "False", "0"}}},
};

class TarlinkAttachModemLines : public testing::TestWithParam<ModemLineCase> {};

TEST_P(TarlinkAttachModemLines, SetAfterOpenAsGiven)
{
    RecordingServer server;
    ASSERT_NE(server.port(), 0);
    QTemporaryDir folder;
    TarlinkProcess attach(QStringList {"attach", QStringLiteral("127.0.0.1:%1").arg(server.port()), "--com",
                                       "1=" + folder.filePath("com1")}
                          + GetParam().options);
    ASSERT_TRUE(attach.waitForStderr("attached COM1")) << attach.stderrText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return server.received({"5", "True", "0"}); }));
    for (const Message& request : GetParam().expected)
        EXPECT_TRUE(server.received(request)) << request[0] << " " << request[1];
    for (const Message& request : GetParam().unexpected)
        EXPECT_FALSE(server.received(request)) << request[0] << " " << request[1];
}

INSTANTIATE_TEST_SUITE_P(Cases, TarlinkAttachModemLines, testing::ValuesIn(kModemLineCases),
                         testsupport::RowName());

TEST(TarlinkAttachVerbose, LogsTheRemoteLineStates)
{
    RecordingServer server;
    QTemporaryDir folder;
    TarlinkProcess attach({"attach", QStringLiteral("127.0.0.1:%1").arg(server.port()), "--com",
                           "1=" + folder.filePath("com1"), "--verbose"});
    ASSERT_TRUE(attach.waitForStderr("attached COM1")) << attach.stderrText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return server.received({"6", "True", "0"}); })) << "line-state reports asked for";
    server.reply(corvanet::protocol::SignalReply("True", "False", "True", "False", 0));
    EXPECT_TRUE(attach.waitForStderr("COM1: CD True, CTS False, DSR True, RI False")) << attach.stderrText().toStdString();
}

// Data for a program that does not read is held up to a bound; then the remote's receive
// reports go off until the program has drained it, and nothing is lost.
TEST(TarlinkAttachBackPressure, ReceiveReportsPauseWhileTheProgramDoesNotRead)
{
    RecordingServer server;
    QTemporaryDir folder;
    TarlinkProcess attach({"attach", QStringLiteral("127.0.0.1:%1").arg(server.port()), "--com",
                           "1=" + folder.filePath("com1")});
    ASSERT_TRUE(attach.waitForStderr("attached COM1")) << attach.stderrText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return server.received({"5", "True", "0"}); }));
    QByteArray sent;
    for (int i = 0; sent.size() < (3 << 19); ++i) {
        std::string piece(16000, char('a' + i % 26));
        server.reply(corvanet::protocol::ReceivedDataReply(piece, 0));
        sent += QByteArray::fromStdString(piece);
    }
    EXPECT_TRUE(waitUntil([&] { return server.received({"5", "False", "0"}); }, 20000));

    const int program = ::open(QFile::encodeName(folder.filePath("com1")).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(program, 0);
    QByteArray read;
    char buffer[65536];
    waitUntil([&] {
        const ssize_t n = ::read(program, buffer, sizeof buffer);
        if (n > 0)
            read.append(buffer, n);
        return read.size() >= sent.size();
    }, 30000);
    EXPECT_TRUE(read == sent);
    EXPECT_TRUE(waitUntil([&] { return server.timesReceived({"5", "True", "0"}) == 2; })) << "reports on again";
    ::close(program);
}

TEST(TarlinkAttachCommandLine, RefusesAModemLineStateOtherThanOnOrOff)
{
    TarlinkProcess attach({"attach", "127.0.0.1:1", "--com", "1", "--dtr", "yes"});
    ASSERT_TRUE(attach.waitForExit());
    EXPECT_EQ(attach.process().exitCode(), 2);
    EXPECT_TRUE(attach.stderrText().contains("--dtr needs on or off")) << attach.stderrText().toStdString();
}

} // namespace
