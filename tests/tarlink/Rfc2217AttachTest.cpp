// "tarlink attach rfc2217://" against RFC 2217 servers: ser2net (Debian's, a server nobody here
// wrote) and "tarlink serve --rfc2217", each serving a pty whose other end the test holds. A
// program opens the link: bytes pass both ways and a speed it sets reaches the server's device.

#include "support/FreePort.h"
#include "support/PluggableDevice.h"
#include "support/PtyPair.h"
#include "support/Pump.h"
#include "support/Ser2netProcess.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;

// One RFC 2217 server process serving `device` on a loopback port.
struct ServerKind {
    const char* name;
    // Starts the server; returns its port (0 when it did not come up).
    quint16 (*start)(const QString& device, const QString& folder, std::unique_ptr<QProcess>& ser2net,
                     std::unique_ptr<TarlinkProcess>& tarlink);
};

// Unused slots stay unnamed so that both starters fit the one pointer type in ServerKind. The
// ser2net process lands in the caller's pointer, and the caller must stop it.
quint16 startSer2net(const QString& device, const QString& folder, std::unique_ptr<QProcess>& ser2net,
                     std::unique_ptr<TarlinkProcess>&)
{
    return testsupport::StartSer2netRfc2217(device, folder, ser2net);
}

// Only the tarlink slot is filled here. The folder and the ser2net slot are ignored, so for this
// row m_ser2net stays null and TearDown skips it.
quint16 startTarlink(const QString& device, const QString&, std::unique_ptr<QProcess>&,
                     std::unique_ptr<TarlinkProcess>& tarlink)
{
    // The RFC 2217 listener takes a port of its own choosing and says which.
    QStringList arguments = TarlinkProcess::serveArguments(0, {{1, device}});
    arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
    tarlink = std::make_unique<TarlinkProcess>(arguments);
    // A 0 from rfc2217Port(1) means the server never announced its listener; the callers assert on
    // it.
    return tarlink->rfc2217Port(1);
}

// Each instantiation over this table runs every Rfc2217Attach and Rfc2217DeviceAway test twice:
// once against ser2net and once against tarlink's own server.
const ServerKind kServers[] = {
    {"Ser2net", &startSer2net},
    {"TarlinkServe", &startTarlink},
};

// Each test starts with a server serving m_device and with attach already running, its link a path
// inside m_folder.
class Rfc2217Attach : public testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_device.isValid() && m_folder.isValid());
        // Both process slots are passed. The row's starter fills only its own, and the other stays
        // null.
        m_port = GetParam().start(m_device.slavePath(), m_folder.path(), m_ser2net, m_tarlinkServer);
        ASSERT_NE(m_port, 0) << "the server did not come up";
        m_link = m_folder.filePath(QStringLiteral("link"));
        m_attach = std::make_unique<TarlinkProcess>(
            QStringList {QStringLiteral("attach"), QStringLiteral("rfc2217://127.0.0.1:%1=%2").arg(m_port).arg(m_link)});
        // Waiting for this line means attach has created the link before any test opens it.
        ASSERT_TRUE(m_attach->waitForStderr(QStringLiteral("attached rfc2217://"))) << m_attach->stderrText().toStdString();
    }

    void TearDown() override
    {
        // Attach stops while its server still runs. ser2net is a plain QProcess, so it is stopped
        // by hand: terminate, up to 5 s, then kill and wait again. The tarlink server goes with
        // the fixture's members.
        m_attach.reset();
        if (m_ser2net) {
            m_ser2net->terminate();
            if (!m_ser2net->waitForFinished(5000))
                m_ser2net->kill();
            m_ser2net->waitForFinished(5000);
        }
    }

    PtyPair m_device;
    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_ser2net;
    std::unique_ptr<TarlinkProcess> m_tarlinkServer;
    std::unique_ptr<TarlinkProcess> m_attach;
    quint16 m_port = 0;
    QString m_link;
};

TEST_P(Rfc2217Attach, BytesPassBothWaysAndTheSpeedReachesTheDevice)
{
    // The link is opened like a serial port: non-blocking so the pumps never hang on it, and
    // O_NOCTTY so it cannot become the test's controlling terminal.
    const int program = ::open(QFile::encodeName(m_link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);
    // The pumps must return the data byte for byte in each direction, so no byte value may be
    // eaten or changed on the way, on either server.
    const QByteArray data = testsupport::allByteValues() + testsupport::allByteValues();
    EXPECT_EQ(testsupport::pump(program, m_device.masterFd(), data), data);
    EXPECT_EQ(testsupport::pump(m_device.masterFd(), program, data), data);

    // The device end is opened on its own descriptor only to read the terminal settings the server
    // applied to it.
    const int device = ::open(QFile::encodeName(m_device.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(device, 0);
    termios attributes {};
    ASSERT_EQ(::tcgetattr(program, &attributes), 0);
    // 19200 baud and two stop bits travel from the link through attach and the server to the
    // device, so the check polls for up to 10 s instead of reading once.
    cfsetspeed(&attributes, B19200);
    attributes.c_cflag |= CSTOPB;
    ASSERT_EQ(::tcsetattr(program, TCSANOW, &attributes), 0);
    EXPECT_TRUE(waitUntil([&] {
        termios now {};
        ::tcgetattr(device, &now);
        return cfgetospeed(&now) == B19200 && (now.c_cflag & CSTOPB);
    }, 10000)) << m_attach->stderrText().toStdString();
    ::close(device);
    ::close(program);
}

TEST_P(Rfc2217Attach, StopsOnSigtermRemovingTheLink)
{
    // The link exists as a symlink while attach runs. After SIGTERM, attach must exit with 0 and
    // remove it.
    ASSERT_TRUE(QFileInfo(m_link).isSymLink());
    m_attach->process().terminate();
    ASSERT_TRUE(m_attach->waitForExit());
    EXPECT_EQ(m_attach->process().exitCode(), 0) << m_attach->stderrText().toStdString();
    EXPECT_FALSE(QFileInfo(m_link).isSymLink());
}

TEST_P(Rfc2217Attach, BreakReachesTheServer)
{
    // A pty cannot pass tcsendbreak() on: "tarlink break" asks attach, which asks the server.
    TarlinkProcess breaking({QStringLiteral("break"), m_link, QStringLiteral("50")});
    ASSERT_TRUE(breaking.waitForExit());
    EXPECT_EQ(breaking.process().exitCode(), 0) << breaking.stderrText().toStdString() << m_attach->stderrText().toStdString();
    // The 50 given on the command line comes back in the message as 50 ms.
    EXPECT_TRUE(breaking.stderrText().contains(QStringLiteral("sent a break of 50 ms"))) << breaking.stderrText().toStdString();
    // Data goes on after it.
    const int program = ::open(QFile::encodeName(m_link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);
    EXPECT_EQ(testsupport::pump(program, m_device.masterFd(), "after"), QByteArray("after"));
    ::close(program);
}

INSTANTIATE_TEST_SUITE_P(Servers, Rfc2217Attach, testing::ValuesIn(kServers),
                         testsupport::RowName());

TEST(Rfc2217AttachStart, AServerThatClosesWithoutServingThePortEndsAttachWithTheReason)
{
    // ser2net whose device is missing agrees to the options, then closes each connection.
    QTemporaryDir folder;
    std::unique_ptr<QProcess> ser2net;
    std::unique_ptr<TarlinkProcess> unused;
    // The device path points into the empty temporary folder, so ser2net has nothing to open.
    const quint16 port = startSer2net(folder.filePath(QStringLiteral("missing")), folder.path(), ser2net, unused);
    ASSERT_NE(port, 0);
    const QString link = folder.filePath(QStringLiteral("link"));
    TarlinkProcess attach({QStringLiteral("attach"), QStringLiteral("rfc2217://127.0.0.1:%1=%2").arg(port).arg(link)});
    // The 20 s bound leaves room for attach to notice the refusal on its own; it must then exit
    // with 1 and leave no link behind.
    ASSERT_TRUE(attach.waitForExit(20000)) << attach.stderrText().toStdString();
    EXPECT_EQ(attach.process().exitCode(), 1);
    EXPECT_TRUE(attach.stderrText().contains(QStringLiteral("without serving the port"))) << attach.stderrText().toStdString();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    ser2net->terminate();
    ser2net->waitForFinished(5000);
}

TEST(TarlinkBreak, IsRefusedInWordsWhereNoBreakCanBeSent)
{
    QTemporaryDir folder;
    // No attach behind the link.
    TarlinkProcess nobody({QStringLiteral("break"), folder.filePath(QStringLiteral("nothing"))});
    // With no attach serving the path, the break is refused with exit code 1 and a reason.
    ASSERT_TRUE(nobody.waitForExit());
    EXPECT_EQ(nobody.process().exitCode(), 1);
    EXPECT_TRUE(nobody.stderrText().contains(QStringLiteral("no tarlink attach serves"))) << nobody.stderrText().toStdString();

    // Our own format has no break.
    PtyPair device;
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, device.slavePath()}}));
    const quint16 port = server.listeningPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    const QString link = folder.filePath(QStringLiteral("link"));
    TarlinkProcess attach({QStringLiteral("attach"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--com"),
                           QStringLiteral("1=") + link});
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("attached"))) << attach.stderrText().toStdString();
    TarlinkProcess refused({QStringLiteral("break"), link});
    ASSERT_TRUE(refused.waitForExit());
    EXPECT_EQ(refused.process().exitCode(), 1);
    EXPECT_TRUE(refused.stderrText().contains(QStringLiteral("the tarlink protocol carries no break")))
        << refused.stderrText().toStdString();

    // Misuse exits with 2, apart from the refusals' 1: no link given, a duration of 0, and a
    // duration that is not a number.
    for (const QStringList& wrong : {QStringList {QStringLiteral("break")}, QStringList {QStringLiteral("break"), link, QStringLiteral("0")},
                                     QStringList {QStringLiteral("break"), link, QStringLiteral("soon")}}) {
        TarlinkProcess misused(wrong);
        ASSERT_TRUE(misused.waitForExit());
        EXPECT_EQ(misused.process().exitCode(), 2) << wrong.join(u' ').toStdString();
    }
}

// A device that goes away behind an RFC 2217 server never swallows what the program writes:
// either every byte it wrote reaches the device once it is back, or the program is told (its pty
// hangs up) - and the link works again after the return.
class Rfc2217DeviceAway : public testing::TestWithParam<ServerKind> {};

TEST_P(Rfc2217DeviceAway, NeverSwallowsTheProgramsBytes)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    testsupport::PluggableDevice device(folder.filePath(QStringLiteral("adapter")));
    std::unique_ptr<QProcess> ser2net;
    std::unique_ptr<TarlinkProcess> tarlinkServer;
    // The server is given the pluggable device's link path, so unplug and plugIn take the device
    // away and bring it back under a running server.
    const quint16 port = GetParam().start(device.link(), folder.path(), ser2net, tarlinkServer);
    ASSERT_NE(port, 0);
    const QString link = folder.filePath(QStringLiteral("link"));
    auto attach = std::make_unique<TarlinkProcess>(
        QStringList {QStringLiteral("attach"), QStringLiteral("rfc2217://127.0.0.1:%1=%2").arg(port).arg(link)});
    ASSERT_TRUE(attach->waitForStderr(QStringLiteral("attached rfc2217://"))) << attach->stderrText().toStdString();
    int program = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);
    EXPECT_EQ(testsupport::pump(program, device.pty().masterFd(), "before"), QByteArray("before"));

    device.unplug();
    QByteArray accepted;
    QByteArray programRead; // what the program read meanwhile: never a server's words
    bool told = false;
    // Up to 150 lines, 20 ms apart, are written while the device is away. The loop stops as soon
    // as the program has been told.
    for (int line = 0; line < 150 && !told; ++line) {
        const QByteArray text = QByteArray("line ") + QByteArray::number(line) + '\n';
        const ssize_t n = ::write(program, text.constData(), size_t(text.size()));
        if (n > 0)
            accepted.append(text.constData(), n);
        char byte;
        const ssize_t got = ::read(program, &byte, 1);
        if (got > 0)
            programRead.append(byte);
        // On the non-blocking descriptor EAGAIN only means "not now". Being told is a write or
        // read failing otherwise, or a read returning 0, the pty's hang-up.
        told = (n < 0 && errno != EAGAIN) || got == 0 || (got < 0 && errno != EAGAIN);
        testsupport::settle(20);
    }
    // Whatever the program read meanwhile must hold no "tarlink:" text: a server's or attach's
    // words never enter the data stream.
    EXPECT_FALSE(programRead.contains("tarlink:")) << programRead.toStdString();
    device.plugIn();
    // If the program was never told, every byte its writes accepted must reach the device once it
    // is back, within 30 s.
    if (!told) {
        EXPECT_EQ(device.pty().readFromPort(int(accepted.size()), 30000), accepted)
            << "bytes the program wrote while the device was away neither arrived nor were told lost\n"
            << attach->stderrText().toStdString();
    }
    ::close(program);
    // The link may refuse opens while attach recovers, so the open is retried for up to 40 s.
    ASSERT_TRUE(waitUntil([&] {
        program = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return program >= 0;
    }, 40000)) << attach->stderrText().toStdString();
    ASSERT_EQ(::write(program, "after", 5), 5);
    QByteArray seen;
    // seen keeps everything read so far. Earlier bytes may arrive ahead of "after", hence endsWith
    // rather than equality.
    EXPECT_TRUE(waitUntil([&] { return (seen += device.pty().readAvailable()).endsWith("after"); }, 40000))
        << seen.toStdString() << attach->stderrText().toStdString();
    ::close(program);
    // Attach stops first. ser2net is stopped by hand, and the tarlink server goes with its
    // unique_ptr at scope end.
    attach.reset();
    if (ser2net) {
        ser2net->terminate();
        ser2net->waitForFinished(5000);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Rfc2217DeviceAway, testing::ValuesIn(kServers), testsupport::RowName());

// The flow control a program sets on the link reaches the device of "tarlink serve --rfc2217"
// as RFC 2217 can say it: RTS/CTS with XON/XOFF goes as RTS/CTS alone.
struct FlowCase {
    const char* name;
    tcflag_t programCflag; // CRTSCTS or nothing
    tcflag_t programIflag; // IXON and IXOFF or nothing
    // deviceCflag and deviceIflag are what the device must show for just the CRTSCTS bit and for
    // just the IXON and IXOFF bits.
    tcflag_t deviceCflag;
    tcflag_t deviceIflag;
};

// The last row sets both kinds of flow control on the link. The device must end with CRTSCTS and
// with neither IXON nor IXOFF.
const FlowCase kFlowCases[] = {
    {"XonXoff", 0, IXON | IXOFF, 0, IXON | IXOFF},
    {"RtsCts", CRTSCTS, 0, CRTSCTS, 0},
    {"RtsCtsAndXonXoffAsRtsCts", CRTSCTS, IXON | IXOFF, CRTSCTS, 0},
};

class Rfc2217AttachFlow : public testing::TestWithParam<FlowCase> {};

TEST_P(Rfc2217AttachFlow, ReachesTheDeviceOfTarlinkServe)
{
    const FlowCase& c = GetParam();
    PtyPair device;
    QTemporaryDir folder;
    std::unique_ptr<QProcess> unused;
    std::unique_ptr<TarlinkProcess> server;
    // Only tarlink serve is started, since this suite checks its device alone.
    const quint16 port = startTarlink(device.slavePath(), folder.path(), unused, server);
    ASSERT_NE(port, 0);
    const QString link = folder.filePath(QStringLiteral("link"));
    TarlinkProcess attach({QStringLiteral("attach"), QStringLiteral("rfc2217://127.0.0.1:%1=%2").arg(port).arg(link)});
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("attached rfc2217://"))) << attach.stderrText().toStdString();
    const int program = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);
    const int deviceTty = ::open(QFile::encodeName(device.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(deviceTty, 0);

    termios attributes {};
    ASSERT_EQ(::tcgetattr(program, &attributes), 0);
    // The flags are OR-ed into the link's current settings, so a row with 0 adds nothing for that
    // field.
    attributes.c_cflag |= c.programCflag;
    attributes.c_iflag |= c.programIflag;
    ASSERT_EQ(::tcsetattr(program, TCSANOW, &attributes), 0);
    EXPECT_TRUE(waitUntil([&] {
        termios now {};
        ::tcgetattr(deviceTty, &now);
        // Only the flow bits are compared, so other settings on the device do not matter. For
        // RtsCtsAndXonXoffAsRtsCts: CRTSCTS == CRTSCTS and (IXON|IXOFF) masked == 0.
        return (now.c_cflag & CRTSCTS) == c.deviceCflag && (now.c_iflag & (IXON | IXOFF)) == c.deviceIflag;
    }, 10000)) << attach.stderrText().toStdString() << server->stderrText().toStdString();
    ::close(deviceTty);
    ::close(program);
}

// One instantiation per FlowCase, named by its name field.
INSTANTIATE_TEST_SUITE_P(Flows, Rfc2217AttachFlow, testing::ValuesIn(kFlowCases), testsupport::RowName());

} // namespace
