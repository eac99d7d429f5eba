// The RFC 2217 face of "tarlink serve" met by a client nobody here wrote: pyserial's rfc2217://
// client (Debian python3-serial), run as a Python program against a real server process whose
// COM ports are ptys. Settings are checked on the device pty itself, bytes end to end.

#include "support/FreePort.h"
#include "support/PluggableDevice.h"
#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/RowName.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using testsupport::PluggableDevice;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;

// The pyserial program. Modes: "settings" steps through every speed, data size, parity and
// stop size pyserial offers, printing each and waiting for a line on stdin before the next;
// "lines" switches DTR and RTS and prints the modem lines; "echo SIZE" sends SIZE bytes (every
// byte value, over and over) while reading as many back and prints whether they match;
// "hold" keeps the port open until a line on stdin; "send TEXT" sends TEXT, then holds;
// "away write" and "away read" wait for a line on stdin (the device is away by then), then write
// and read, or only read, until pyserial raises, and print whether it did.
const char kPyserialClient[] = R"PY(
import sys, time, serial
url, mode = sys.argv[1], sys.argv[2]
def say(*words): print(*words, flush=True)
def step(): sys.stdin.readline()
try:
    port = serial.serial_for_url(url, baudrate=9600, timeout=2)
except Exception as error:
    say("open failed:", error)
    sys.exit(3)
say("open")
if mode == "settings":
    for speed in serial.Serial.BAUDRATES:
        port.baudrate = speed; say("speed", speed); step()
    for size in serial.Serial.BYTESIZES:
        port.bytesize = size; say("bytesize", size); step()
    for parity in serial.Serial.PARITIES:
        port.parity = parity; say("parity", parity); step()
    for stop in serial.Serial.STOPBITS:
        port.stopbits = stop; say("stopbits", stop); step()
elif mode == "lines":
    for dtr, rts in ((False, False), (True, False), (False, True), (True, True)):
        port.dtr = dtr
        port.rts = rts
    say("lines", int(port.cts), int(port.dsr), int(port.ri), int(port.cd))
elif mode == "echo":
    # At most `window` bytes on their way at a time, so a busy machine never holds a write
    # long enough for the client's own send timeout.
    size, window = int(sys.argv[3]), 256 * 1024
    data = (bytes(range(256)) * (size // 256 + 1))[:size]
    port.timeout = 0.1
    written, received = 0, bytearray()
    last = time.monotonic()
    while len(received) < size and time.monotonic() - last < 30:
        if written < size and written - len(received) < window:
            port.write(data[written:written + 16384])
            written = min(size, written + 16384)
            waiting = port.in_waiting
            chunk = port.read(waiting) if waiting else b""
        else:
            chunk = port.read(max(port.in_waiting, 1))
        if chunk:
            received += chunk
            last = time.monotonic()
    say("echo", "match" if bytes(received) == data else "mismatch: %d of %d bytes" % (len(received), size))
elif mode == "hold":
    step()
elif mode == "receive":
    import hashlib
    size, received = int(sys.argv[3]), bytearray()
    port.timeout = 0.2
    deadline = time.monotonic() + 60
    while len(received) < size and time.monotonic() < deadline:
        received += port.read(max(port.in_waiting, 1))
    say("received", len(received), hashlib.sha1(bytes(received)).hexdigest())
elif mode == "send":
    port.write(sys.argv[3].encode())
    port.flush()
    say("sent")
    step()
elif mode == "away":
    step()
    port.timeout = 0.2
    deadline = time.monotonic() + 30
    try:
        if sys.argv[3] == "write":
            port.write(b"x" * 140)
        while time.monotonic() < deadline:
            port.read(1)
            if sys.argv[3] == "write":
                port.write(b"x")
        say("nothing raised")
    except serial.SerialException as error:
        say("raised")
    sys.exit(0)
port.close()
say("closed")
)PY";

class PyserialClient {
public:
    explicit PyserialClient(const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("/usr/bin/python3"), QStringList {QStringLiteral("-c"), QString::fromUtf8(kPyserialClient)} + arguments);
    }
    ~PyserialClient()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The next line it prints (without the newline), waiting at most timeoutMs; empty if none.
    QString nextLine(int timeoutMs = 20000)
    {
        waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, timeoutMs);
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    void proceed() { m_process.write("\n"); }
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

// The kernel's line settings of a tty with the speed as a number (termios2).
struct LineSettings {
    tcflag_t cflag = 0;
    unsigned speed = 0;
};

LineSettings lineSettingsOf(int fd)
{
    struct {
        tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
        cc_t c_line;
        cc_t c_cc[19];
        speed_t c_ispeed, c_ospeed;
    } settings {};
    const unsigned long getSettings2 = _IOR('T', 0x2A, decltype(settings));
    if (::ioctl(fd, getSettings2, &settings) != 0)
        return {};
    return {settings.c_cflag, settings.c_ospeed};
}

class Rfc2217Interop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_com1.isValid() && m_com3.isValid());
        QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_com1.slavePath()}, {3, m_com3.slavePath()}});
        arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
        m_server = std::make_unique<TarlinkProcess>(arguments);
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
        m_rfc2217Port = m_server->rfc2217Port(1);
        ASSERT_NE(m_rfc2217Port, 0) << m_server->stderrText().toStdString();
    }

    QString url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_rfc2217Port); }
    QString serverAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    PtyPair m_com1;
    PtyPair m_com3;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
    quint16 m_rfc2217Port = 0;
};

TEST_F(Rfc2217Interop, EverySettingPyserialOffersReachesTheDevice)
{
    PyserialClient client({url(), QStringLiteral("settings")});
    ASSERT_EQ(client.nextLine(), QStringLiteral("open")) << client.errors().toStdString();
    const int device = ::open(QFile::encodeName(m_com1.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(device, 0);
    int steps = 0;
    for (QString line = client.nextLine(); line != QStringLiteral("closed"); line = client.nextLine()) {
        const QStringList words = line.split(u' ');
        ASSERT_EQ(words.size(), 2) << line.toStdString() << client.errors().toStdString();
        const QString what = words[0];
        const QString value = words[1];
        if (what == QStringLiteral("speed")) {
            // The answer came after the device took the speed.
            EXPECT_EQ(lineSettingsOf(device).speed, value.toUInt()) << "speed " << value.toStdString();
        } else if (what == QStringLiteral("stopbits")) {
            // 1.5 stop bits run as the two-stop-bit setting.
            EXPECT_EQ(bool(lineSettingsOf(device).cflag & CSTOPB), value != QStringLiteral("1")) << "stop bits " << value.toStdString();
        } else {
            // A pty always carries 8-bit bytes without parity: the answer pyserial accepted is
            // what can be checked here.
            EXPECT_TRUE(what == QStringLiteral("bytesize") || what == QStringLiteral("parity")) << line.toStdString();
        }
        ++steps;
        client.proceed();
    }
    EXPECT_EQ(steps, 30 + 4 + 5 + 3) << client.errors().toStdString();
    ASSERT_TRUE(waitUntil([&] { return client.process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(client.process().exitCode(), 0) << client.errors().toStdString();
    ::close(device);
}

TEST_F(Rfc2217Interop, ModemLineRequestsAreAnsweredOnAPty)
{
    PyserialClient client({url(), QStringLiteral("lines")});
    ASSERT_EQ(client.nextLine(), QStringLiteral("open")) << client.errors().toStdString();
    // A pty has no modem lines: every line reads off, and no DTR/RTS request was left unanswered.
    EXPECT_EQ(client.nextLine(), QStringLiteral("lines 0 0 0 0")) << client.errors().toStdString();
    EXPECT_EQ(client.nextLine(), QStringLiteral("closed"));
}

struct EchoCase {
    const char* name;
    int bytes;
};

class Rfc2217InteropEcho : public Rfc2217Interop, public testing::WithParamInterface<EchoCase> {};

// The device sends back all it receives: every byte crosses the server both ways, 0xFF included.
TEST_P(Rfc2217InteropEcho, BytesArriveUnchangedBothWays)
{
    PyserialClient client({url(), QStringLiteral("echo"), QString::number(GetParam().bytes)});
    ASSERT_EQ(client.nextLine(), QStringLiteral("open")) << client.errors().toStdString();
    QByteArray pending;
    qint64 echoed = 0;
    char buffer[65536];
    QDeadlineTimer deadline(240000);
    while (!client.process().canReadLine() && client.process().state() != QProcess::NotRunning && !deadline.hasExpired()) {
        bool progress = false;
        if (pending.size() < (1 << 20)) {
            const ssize_t n = ::read(m_com1.masterFd(), buffer, sizeof buffer);
            if (n > 0) {
                pending.append(buffer, n);
                progress = true;
            }
        }
        if (!pending.isEmpty()) {
            const ssize_t n = ::write(m_com1.masterFd(), pending.constData(), size_t(pending.size()));
            if (n > 0) {
                pending.remove(0, n);
                echoed += n;
                progress = true;
            }
        }
        if (!progress)
            client.process().waitForReadyRead(1);
    }
    EXPECT_EQ(client.nextLine(), QStringLiteral("echo match")) << client.errors().toStdString();
    EXPECT_EQ(echoed, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217InteropEcho,
                         testing::Values(EchoCase {"EveryByteValue", 4 * 256}, EchoCase {"TenMegabytes", 10 << 20}),
                         testsupport::RowName());

// A COM number is served to one client at a time, whichever face it came through.
TEST_F(Rfc2217Interop, APortHeldByAnRfc2217ClientIsBusyForOurClients)
{
    PyserialClient client({url(), QStringLiteral("hold")});
    ASSERT_EQ(client.nextLine(), QStringLiteral("open")) << client.errors().toStdString();

    TarlinkProcess list({QStringLiteral("list"), serverAddress()});
    ASSERT_TRUE(list.waitForExit());
    EXPECT_EQ(list.process().readAllStandardOutput(), QByteArray("COM3\n"));

    QTemporaryDir folder;
    TarlinkProcess attach({QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"), QStringLiteral("1=") + folder.filePath("com1")});
    ASSERT_TRUE(attach.waitForExit());
    EXPECT_EQ(attach.process().exitCode(), 1);
    // It is told who holds the port.
    EXPECT_TRUE(attach.stderrText().contains(QStringLiteral("COM1 is held by 127.0.0.1:")))
        << attach.stderrText().toStdString();

    // Once the RFC 2217 client let go, the port is ours again.
    client.proceed();
    EXPECT_EQ(client.nextLine(), QStringLiteral("closed"));
    EXPECT_TRUE(waitUntil([&] {
        TarlinkProcess again({QStringLiteral("list"), serverAddress()});
        return again.waitForExit() && again.process().readAllStandardOutput() == QByteArray("COM1\nCOM3\n");
    }, 15000));
}

TEST_F(Rfc2217Interop, APortHeldByOurClientRefusesAnRfc2217Client)
{
    QTemporaryDir folder;
    TarlinkProcess attach({QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"), QStringLiteral("1=") + folder.filePath("com1")});
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("attached COM1"))) << attach.stderrText().toStdString();

    PyserialClient client({url(), QStringLiteral("hold")});
    EXPECT_TRUE(client.nextLine().startsWith(QStringLiteral("open failed"))) << client.errors().toStdString();
    ASSERT_TRUE(m_server->waitForStderr(
        QStringLiteral(" on port %1: COM1 is in use by a Tarlink client").arg(m_rfc2217Port)))
        << m_server->stderrText().toStdString();
    EXPECT_TRUE(m_server->stderrText().contains(QRegularExpression(
        QStringLiteral("refused an RFC 2217 client from 127\\.0\\.0\\.1:\\d+ on port %1: ").arg(m_rfc2217Port))))
        << m_server->stderrText().toStdString();
    // The refused client did not disturb ours.
    EXPECT_TRUE(attach.isRunning());
}

// A device that goes away under a pyserial client and stays away: the client is not left
// believing its writes went somewhere, whether it writes or only reads. Once the device is
// back, the COM serves the next client.
struct AwayCase {
    const char* name;
    const char* does; // what the client does while the device is away: "write" or "read"
};

class Rfc2217InteropAway : public testing::TestWithParam<AwayCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_device = std::make_unique<PluggableDevice>(m_folder.filePath(QStringLiteral("com1")));
        QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_device->link()}});
        arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
        m_server = std::make_unique<TarlinkProcess>(arguments);
        m_rfc2217Port = m_server->rfc2217Port(1);
        ASSERT_NE(m_rfc2217Port, 0) << m_server->stderrText().toStdString();
    }
    QString url() const { return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_rfc2217Port); }

    QTemporaryDir m_folder;
    std::unique_ptr<PluggableDevice> m_device;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_rfc2217Port = 0;
};

TEST_P(Rfc2217InteropAway, PyserialRaisesAndTheComServesTheNextClient)
{
    PyserialClient client({url(), QStringLiteral("away"), QLatin1String(GetParam().does)});
    ASSERT_EQ(client.nextLine(), QStringLiteral("open")) << client.errors().toStdString();
    m_device->unplug();
    ASSERT_TRUE(m_server->waitForStderr(QStringLiteral("COM1 lost its device"))) << m_server->stderrText().toStdString();
    client.proceed();
    EXPECT_EQ(client.nextLine(40000).toStdString(), "raised") << client.errors().toStdString();
    EXPECT_TRUE(m_server->waitForStderr(
        QStringLiteral(" on port %1 closed: COM1's device is away (hang-up)").arg(m_rfc2217Port)))
        << m_server->stderrText().toStdString();

    m_device->plugIn();
    PyserialClient next({url(), QStringLiteral("send"), QStringLiteral("next client")});
    ASSERT_EQ(next.nextLine(), QStringLiteral("open")) << next.errors().toStdString() << m_server->stderrText().toStdString();
    EXPECT_EQ(next.nextLine(), QStringLiteral("sent"));
    EXPECT_EQ(m_device->pty().readFromPort(11), QByteArray("next client"));
    next.proceed();
    EXPECT_EQ(next.nextLine(), QStringLiteral("closed"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217InteropAway,
                         testing::Values(AwayCase {"Writing", "write"}, AwayCase {"OnlyReading", "read"}),
                         testsupport::RowName());

// "tarlink attach rfc2217://" that the server turns away says why: a face busy with another client
// is refused by the system (it listens only while free), and a COM held through our own format is
// refused by the server with a reason line before it closes.
enum class Holder { Rfc2217Client, OurClient };

struct RefusedAttachCase {
    const char* name;
    Holder holder;
    const char* said; // what the refused attach must say
};

const RefusedAttachCase kRefusedAttachCases[] = {
    {"FaceBusyWithAnotherClient", Holder::Rfc2217Client, "may be serving another client, or may not be running"},
    {"ComHeldByOurClient", Holder::OurClient, "COM1 is in use by a Tarlink client"},
};

class Rfc2217RefusedAttach : public Rfc2217Interop, public testing::WithParamInterface<RefusedAttachCase> {};

TEST_P(Rfc2217RefusedAttach, SaysWhyAndLeavesTheHolderAlone)
{
    QTemporaryDir folder;
    std::unique_ptr<PyserialClient> rfc2217Holder;
    std::unique_ptr<TarlinkProcess> ourHolder;
    if (GetParam().holder == Holder::Rfc2217Client) {
        rfc2217Holder = std::make_unique<PyserialClient>(QStringList {url(), QStringLiteral("hold")});
        ASSERT_EQ(rfc2217Holder->nextLine(), QStringLiteral("open")) << rfc2217Holder->errors().toStdString();
    } else {
        ourHolder = std::make_unique<TarlinkProcess>(QStringList {QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"),
                                                                  QStringLiteral("1=") + folder.filePath("com1")});
        ASSERT_TRUE(ourHolder->waitForStderr(QStringLiteral("attached COM1"))) << ourHolder->stderrText().toStdString();
    }

    TarlinkProcess refused({QStringLiteral("attach"), url() + u'=' + folder.filePath("refused")});
    ASSERT_TRUE(refused.waitForExit());
    EXPECT_EQ(refused.process().exitCode(), 1);
    EXPECT_TRUE(refused.stderrText().contains(QLatin1String(GetParam().said))) << refused.stderrText().toStdString();
    EXPECT_FALSE(QFileInfo(folder.filePath("refused")).isSymLink()) << "no link is left behind";

    if (rfc2217Holder) {
        EXPECT_EQ(rfc2217Holder->process().state(), QProcess::Running);
        rfc2217Holder->proceed();
        EXPECT_EQ(rfc2217Holder->nextLine(), QStringLiteral("closed"));
    } else {
        EXPECT_TRUE(ourHolder->isRunning());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217RefusedAttach, testing::ValuesIn(kRefusedAttachCases), testsupport::RowName());

// A shared COM serves RFC 2217 clients and our own at once, on one listener: every client gets
// every byte the device sends, and each one's transmits reach the device.
TEST(Rfc2217SharedCom, EveryClientOfEitherFaceGetsEveryByte)
{
    PtyPair com1;
    ASSERT_TRUE(com1.isValid());
    QStringList arguments = TarlinkProcess::serveArguments(0, {{1, com1.slavePath() + QStringLiteral(",shared")}});
    arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
    TarlinkProcess server(arguments);
    const quint16 port = server.listeningPort();
    const quint16 rfc2217Port = server.rfc2217Port(1);
    ASSERT_TRUE(port != 0 && rfc2217Port != 0) << server.stderrText().toStdString();
    const QString url = QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217Port);

    constexpr int kBytes = 64 * 1024;
    std::vector<std::unique_ptr<PyserialClient>> readers;
    for (int k = 0; k < 2; ++k) {
        readers.push_back(std::make_unique<PyserialClient>(QStringList {url, QStringLiteral("receive"), QString::number(kBytes)}));
        ASSERT_EQ(readers.back()->nextLine(), QStringLiteral("open")) << readers.back()->errors().toStdString()
                                                                      << server.stderrText().toStdString();
    }
    testsupport::WirePeer ours;
    ASSERT_TRUE(ours.connectTo(port));
    ours.send(corvanet::protocol::SerialSetupRequest(testsupport::SetupOfPorts({1}, "9600,N,8,1")));
    ours.send(corvanet::protocol::OpenRequest(0));
    ours.send(corvanet::protocol::RxRequest(true, 0));
    ours.portList();
    EXPECT_TRUE(ours.withCode("1").empty()) << server.stderrText().toStdString();

    QByteArray data(kBytes, Qt::Uninitialized);
    for (int i = 0; i < kBytes; ++i)
        data[i] = char((i * 7 + i / 256) & 0xFF);
    qsizetype written = 0;
    EXPECT_TRUE(waitUntil([&] {
        if (written < data.size())
            written += qMax<ssize_t>(::write(com1.masterFd(), data.constData() + written, size_t(qMin<qsizetype>(4096, data.size() - written))), 0);
        return written == data.size() && ours.dataOf(0).size() >= kBytes;
    }, 60000)) << server.stderrText().toStdString();
    EXPECT_TRUE(ours.dataOf(0) == data);
    const QString expected = QStringLiteral("received %1 %2").arg(kBytes).arg(QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()));
    for (auto& reader : readers)
        EXPECT_EQ(reader->nextLine(60000), expected) << reader->errors().toStdString();

    ours.transmit("from ours", 0);
    EXPECT_EQ(com1.readFromPort(9), QByteArray("from ours"));
    PyserialClient sender({url, QStringLiteral("send"), QStringLiteral("from pyserial")});
    ASSERT_EQ(sender.nextLine(), QStringLiteral("open")) << sender.errors().toStdString();
    ASSERT_EQ(sender.nextLine(), QStringLiteral("sent"));
    EXPECT_EQ(com1.readFromPort(13), QByteArray("from pyserial"));
}

} // namespace
