// RemoteSerialPort against a real "tarlink serve": real TCP, ptys as the devices.

#include "support/PluggableDevice.h"
#include "support/PtyPair.h"
#include "support/RowName.h"
#include "support/Ser2netProcess.h"
#include "support/TarlinkProcess.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"

#include "corvanet/RemoteSerialPort.h"
#include "protocol/Catalogue.h"
#include "protocol/Notices.h"
#include "protocol/StreamDecoder.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name
using corvanet::RemoteSerialPort;
using testsupport::PluggableDevice;
using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::waitUntil;

// Whether the device's line comes to run at `speed` (a Bnnn code), waiting a while for it.
bool reachesSpeed(const PtyPair& device, speed_t speed)
{
    // O_NOCTTY keeps the pty from becoming this process's controlling terminal, and O_NONBLOCK
    // keeps open from waiting on the line. A failed open means the speed cannot be seen, so it
    // counts as not reached.
    const int fd = ::open(QFile::encodeName(device.slavePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios attributes {};
    // A failing tcgetattr counts as "not yet" and polling goes on until waitUntil's limit of 5000.
    // Only the output speed is compared against the Bnnn code.
    const bool reached = waitUntil([&] { return ::tcgetattr(fd, &attributes) == 0 && cfgetospeed(&attributes) == speed; }, 5000);
    ::close(fd);
    return reached;
}

// What `port` reads until it has at least `size` bytes, or a while passed.
QByteArray readAtLeast(QIODevice& port, qsizetype size)
{
    // Bytes may come in several pieces, so each round waits up to 50 for more and appends them.
    // What was gathered is returned even when short of size, so a failing check prints the partial
    // data.
    QByteArray got;
    waitUntil([&] {
        port.waitForReadyRead(50);
        got += port.readAll();
        return got.size() >= size;
    }, 10000);
    return got;
}

// A serve process with COM1 and COM2 on ptys (COM2 through a link that can be unplugged).
class RemotePort : public testing::Test {
protected:
    // COM1 is checked first: without a pty there is nothing to serve. The server's listening port
    // is read back, and 0 means it did not come up, so its stderr is printed.
    void SetUp() override
    {
        ASSERT_TRUE(m_com1.isValid());
        m_com2 = std::make_unique<PluggableDevice>(m_folder.filePath("com2"));
        m_server = std::make_unique<TarlinkProcess>(
            TarlinkProcess::serveArguments(0, {{1, m_com1.slavePath()}, {2, m_com2->link()}}));
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << log();
    }

    // Addresses COMn on the local server at the port it reported, e.g. com 2 gives ".../COM2".
    QString url(int com) const { return QStringLiteral("tarlink://127.0.0.1:%1/COM%2").arg(m_port).arg(com); }
    // Gives an empty text once m_server has been reset, as FailuresComeWithQSerialPortsCodes does
    // when it stops the server.
    std::string log() { return m_server ? m_server->stderrText().toStdString() : std::string(); }

    // Members are destroyed in reverse order: the server goes first, then the devices, and the
    // folder holding COM2's link outlives them all.
    QTemporaryDir m_folder;
    PtyPair m_com1;
    std::unique_ptr<PluggableDevice> m_com2;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

// Settings made before open must be applied by open itself. The bytesWritten signal is summed so
// the emitted count can be checked against the 7 bytes sent.
TEST_F(RemotePort, ReadsWritesAndSetsTheLineAsALocalPortDoes)
{
    RemoteSerialPort port(url(1));
    port.setBaudRate(19200);
    port.setParity(QSerialPort::EvenParity);
    port.setDataBits(QSerialPort::Data7);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString() << log();
    EXPECT_EQ(port.error(), QSerialPort::NoError);

    qint64 written = 0;
    QObject::connect(&port, &QIODevice::bytesWritten, [&](qint64 bytes) { written += bytes; });
    EXPECT_EQ(port.write("hello\r\n"), 7);
    EXPECT_TRUE(port.waitForBytesWritten(5000));
    EXPECT_EQ(m_com1.readFromPort(7), QByteArray("hello\r\n"));
    EXPECT_EQ(written, 7);
    EXPECT_EQ(port.bytesToWrite(), 0);

    // The explicit length 8 keeps the trailing zero byte, which a plain C string would cut off.
    // Together with 0xff it checks that data bytes pass unchanged.
    m_com1.writeToPort(QByteArray("answer\xff\x00", 8));
    EXPECT_EQ(readAtLeast(port, 8), QByteArray("answer\xff\x00", 8));

    // The settings reached the device (a pty keeps its speed, not its framing), and a change
    // while open does too.
    EXPECT_TRUE(reachesSpeed(m_com1, B19200));
    // A change while open returns true at once and must still reach the pty's speed.
    EXPECT_TRUE(port.setBaudRate(57600));
    EXPECT_TRUE(reachesSpeed(m_com1, B57600));
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST_F(RemotePort, PortsOfOneServerShareOneConnection)
{
    RemoteSerialPort first(url(1));
    RemoteSerialPort second(url(2));
    ASSERT_TRUE(first.open(QIODevice::ReadWrite)) << first.errorString().toStdString();
    ASSERT_TRUE(second.open(QIODevice::ReadWrite)) << second.errorString().toStdString();
    first.write("one");
    second.write("two");
    EXPECT_EQ(m_com1.readFromPort(3), QByteArray("one"));
    EXPECT_EQ(m_com2->pty().readFromPort(3), QByteArray("two"));
    // Two ports on the same server must produce exactly one "client connected from" line in the
    // server's log.
    EXPECT_EQ(m_server->stderrText().count(QStringLiteral("client connected from")), 1) << log();
}

// Each failure reaches the program with the code QSerialPort gives the like local event.
TEST_F(RemotePort, FailuresComeWithQSerialPortsCodes)
{
    {
        // This block ends before `survivor` opens COM1 later, so the other client and its hold on
        // COM1 are gone by then.
        RemoteSerialPort held(url(1));
        // The holder is another client, on a connection of its own.
        TarlinkProcess other({QStringLiteral("attach"), QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("--com"),
                              QStringLiteral("1=") + m_folder.filePath("held")});
        // Waiting for "attached COM1" makes sure the hold exists before `held` tries to open.
        // Otherwise the open could win the race and succeed.
        ASSERT_TRUE(other.waitForStderr(QStringLiteral("attached COM1"))) << other.stderrText().toStdString();
        EXPECT_FALSE(held.open(QIODevice::ReadWrite));
        EXPECT_EQ(held.error(), QSerialPort::PermissionError);
        EXPECT_TRUE(held.errorString().contains(QStringLiteral("COM1 is held by a Tarlink client at 127.0.0.1:")))
            << held.errorString().toStdString();
    }
    // A COM number the server does not serve fails like a missing local device.
    RemoteSerialPort notServed(url(5));
    EXPECT_FALSE(notServed.open(QIODevice::ReadWrite));
    EXPECT_EQ(notServed.error(), QSerialPort::DeviceNotFoundError) << notServed.errorString().toStdString();

    RemoteSerialPort badName(QStringLiteral("tarlink://127.0.0.1/COMx"));
    EXPECT_FALSE(badName.open(QIODevice::ReadWrite));
    EXPECT_EQ(badName.error(), QSerialPort::DeviceNotFoundError);

    // The .invalid top-level domain never resolves, so the name lookup fails.
    RemoteSerialPort wrongHost(QStringLiteral("tarlink://no-such-host.invalid/COM1"));
    EXPECT_FALSE(wrongHost.open(QIODevice::ReadWrite));
    EXPECT_EQ(wrongHost.error(), QSerialPort::DeviceNotFoundError);
    EXPECT_TRUE(wrongHost.errorString().contains(QStringLiteral("host not found"))) << wrongHost.errorString().toStdString();

    // Nothing is expected to listen on port 1 of the local host, so the connection is refused.
    RemoteSerialPort nobody(QStringLiteral("tarlink://127.0.0.1:1/COM1"));
    EXPECT_FALSE(nobody.open(QIODevice::ReadWrite));
    EXPECT_EQ(nobody.error(), QSerialPort::DeviceNotFoundError);
    EXPECT_TRUE(nobody.errorString().contains(QStringLiteral("connection refused"))) << nobody.errorString().toStdString();

    RemoteSerialPort port(url(2));
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    // A break is refused on this kind of URL, yet the port stays open for the steps below. The RFC
    // 2217 test shows the break carried there.
    EXPECT_FALSE(port.setBreakEnabled(true));
    EXPECT_EQ(port.error(), QSerialPort::UnsupportedOperationError);
    std::vector<QSerialPort::SerialPortError> told;
    // The handler is connected only after the break error, so `told` records just what the unplug
    // causes.
    QObject::connect(&port, &RemoteSerialPort::errorOccurred, [&](QSerialPort::SerialPortError error) { told.push_back(error); });
    m_com2->unplug();
    EXPECT_TRUE(waitUntil([&] { return !told.empty(); }, 10000)) << log();
    EXPECT_EQ(port.error(), QSerialPort::ResourceError);
    EXPECT_TRUE(port.errorString().contains(QStringLiteral("lost its device"))) << port.errorString().toStdString();
    // The device back, the port carries bytes again without being opened anew.
    m_com2->plugIn();
    // Writing only after the server logs "is back" keeps the bytes from being sent while the
    // device is still gone.
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("is back"))) << log();
    port.write("again");
    EXPECT_EQ(m_com2->pty().readFromPort(5, 10000), QByteArray("again")) << log();

    RemoteSerialPort survivor(url(1));
    ASSERT_TRUE(survivor.open(QIODevice::ReadWrite)) << survivor.errorString().toStdString() << log();
    // From here log() returns empty. The open port must turn to ResourceError, and a write must
    // then fail with -1.
    m_server.reset(); // the server goes away
    EXPECT_TRUE(waitUntil([&] { return survivor.error() == QSerialPort::ResourceError; }, 10000));
    EXPECT_EQ(survivor.write("x"), -1);
}

// A server that carries out every request but refuses any setup once a port is open, saying why
// as our server does: the notice, then reply "1" "False".
class RefusingServer {
public:
    // Listens on any free local port. Each accepted connection feeds its reads to serve().
    RefusingServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket* client = m_server.nextPendingConnection();
            QObject::connect(client, &QIODevice::readyRead, [this, client] { serve(*client); });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Reads go through m_decoder, so a request split over several reads is still handled whole.
    // Only setup, open and port list are acted on, and all other requests get no answer. A setup
    // before any open is let through, since m_open is still false. A refusal sends the notice
    // first and then SerialSetupReply("False").
    void serve(QTcpSocket& client)
    {
        using namespace corvanet::protocol;
        const QByteArray bytes = client.readAll();
        static const auto requests = StreamDecoder::FramingOf(Direction::Request);
        for (const Message& request : m_decoder.feed(std::string_view(bytes.constData(), size_t(bytes.size())), requests)) {
            const auto kind = KindOf(Direction::Request, request[0]);
            if (kind == Kind::SerialSetupRequest && m_open)
                reply(client, {NoticeReply(RefusedNotice(1, 0, "setup", "the device cannot run 57600 bit/s")), SerialSetupReply("False")});
            else if (kind == Kind::OpenRequest)
                m_open = true;
            else if (kind == Kind::PortListRequest)
                reply(client, {PortListReply("")});
        }
    }
    // An encoding that fails gives an empty string, so nothing is written for that message.
    static void reply(QTcpSocket& client, const std::vector<corvanet::protocol::Message>& messages)
    {
        for (const auto& message : messages)
            client.write(QByteArray::fromStdString(corvanet::protocol::EncodeMessage(message).value_or(std::string())));
    }

    QTcpServer m_server;
    corvanet::protocol::StreamDecoder m_decoder;
    // Set by the first open request and never cleared, so every later setup is refused.
    bool m_open = false;
};

TEST(RemotePortRefusal, ASettingTheServerRefusesComesThroughErrorOccurred)
{
    RefusingServer server;
    RemoteSerialPort port(QStringLiteral("tarlink://127.0.0.1:%1/COM1").arg(server.port()));
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    std::vector<QSerialPort::SerialPortError> told;
    QObject::connect(&port, &RemoteSerialPort::errorOccurred, [&](QSerialPort::SerialPortError error) { told.push_back(error); });
    // True only means the setup was sent. The refusal comes afterwards through errorOccurred,
    // exactly once, as UnsupportedOperationError, with the notice as the error text, and the port
    // stays open.
    EXPECT_TRUE(port.setBaudRate(57600)); // sent; the answer comes later
    EXPECT_TRUE(waitUntil([&] { return !told.empty(); }, 5000));
    EXPECT_EQ(told, std::vector<QSerialPort::SerialPortError> {QSerialPort::UnsupportedOperationError});
    EXPECT_EQ(port.errorString(), QStringLiteral("COM1 (port 0) setup refused: the device cannot run 57600 bit/s"));
    EXPECT_TRUE(port.isOpen());
}

// A TLS server whose certificate the client's CA did not sign is not reached.
TEST(RemotePortTls, AServerOfAnotherAuthorityIsRefused)
{
    const auto& certificates = testsupport::TestCertificates::instance();
    ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
    PtyPair device;
    QStringList arguments = TarlinkProcess::serveArguments(0, {{1, device.slavePath()}});
    arguments << QStringLiteral("--tls-cert") << certificates.pem(QStringLiteral("server")) << QStringLiteral("--tls-key")
              << certificates.key(QStringLiteral("server"));
    TarlinkProcess server(arguments);
    ASSERT_NE(server.listeningPort(), 0) << server.stderrText().toStdString();
    RemoteSerialPort port(QStringLiteral("tarlinks://127.0.0.1:%1/COM1").arg(server.listeningPort()));
    corvanet::TransportOptions transport;
    // The server's certificate is signed by a different CA than the one given here, so the TLS
    // handshake fails and open reports DeviceNotFoundError with a non-empty reason.
    transport.caFile = certificates.pem(QStringLiteral("otherca"));
    port.setTransport(transport);
    EXPECT_FALSE(port.open(QIODevice::ReadWrite));
    EXPECT_EQ(port.error(), QSerialPort::DeviceNotFoundError);
    EXPECT_FALSE(port.errorString().isEmpty());
}

// The same class on a port served by RFC 2217, which also carries a break.
TEST(RemotePortRfc2217, CarriesBytesSettingsAndABreak)
{
    PtyPair device;
    ASSERT_TRUE(device.isValid());
    QStringList arguments = TarlinkProcess::serveArguments(0, {{1, device.slavePath()}});
    arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
    TarlinkProcess server(arguments);
    // A 0 means the server did not report an RFC 2217 listener for COM1.
    const quint16 rfc2217Port = server.rfc2217Port(1);
    ASSERT_NE(rfc2217Port, 0) << server.stderrText().toStdString();

    RemoteSerialPort port(QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217Port));
    port.setBaudRate(38400);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    // The 0xff byte is the Telnet IAC byte that RFC 2217 must escape by doubling, so it checks
    // escaping in both directions.
    EXPECT_EQ(port.write(QByteArray("bytes \xff both ways", 18)), 18);
    EXPECT_EQ(device.readFromPort(18, 10000), QByteArray("bytes \xff both ways", 18));
    device.writeToPort(QByteArray("back \xff", 6));
    EXPECT_EQ(readAtLeast(port, 6), QByteArray("back \xff", 6));
    EXPECT_TRUE(reachesSpeed(device, B38400));
    // Unlike at 603, a break is carried here and can be set and cleared without an error.
    EXPECT_TRUE(port.setBreakEnabled(true));
    EXPECT_TRUE(port.isBreakEnabled());
    EXPECT_TRUE(port.setBreakEnabled(false));
    EXPECT_EQ(port.error(), QSerialPort::NoError) << port.errorString().toStdString();

    // Killing the server's process must reach the port as ResourceError.
    server.process().kill();
    EXPECT_TRUE(waitUntil([&] { return port.error() == QSerialPort::ResourceError; }, 10000));
}

// One program written against QSerialPort's members, run on a local pty and on remote ones of
// every kind: the same bytes both ways, the speed reaching the device, DTR as it set it.
struct PortKind {
    // Names the instantiated test; kind chooses how the port is reached.
    const char* name;
    enum { Local, Tarlink, TarlinkTls, Rfc2217Tarlink, Rfc2217Ser2net } kind;
};

// Uses only members that QSerialPort and RemoteSerialPort both have, so one body runs on either.
// An ASSERT here returns only from exercise, not from the calling test. All 256 byte values go
// each way.
template <typename Port>
void exercise(Port& port, PtyPair& device)
{
    port.setBaudRate(38400);
    ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    QByteArray everyByte;
    for (int value = 0; value < 256; ++value)
        everyByte.append(char(value));
    EXPECT_EQ(port.write(everyByte), everyByte.size());
    EXPECT_EQ(device.readFromPort(256, 10000), everyByte);
    device.writeToPort(everyByte);
    EXPECT_EQ(readAtLeast(port, everyByte.size()), everyByte);
    EXPECT_TRUE(reachesSpeed(device, B38400)) << "the speed did not reach the device";
    // A local pty has no modem lines (QSerialPort refuses DTR there); where DTR is taken, the
    // pinout signals show it as set.
    if (port.setDataTerminalReady(false)) {
        EXPECT_FALSE(port.pinoutSignals().testFlag(QSerialPort::DataTerminalReadySignal));
        EXPECT_TRUE(port.setDataTerminalReady(true));
        EXPECT_TRUE(port.pinoutSignals().testFlag(QSerialPort::DataTerminalReadySignal));
    }
    port.close();
}

class OneProgram : public testing::TestWithParam<PortKind> {};

TEST_P(OneProgram, RunsAlikeOnEveryKindOfPort)
{
    PtyPair device;
    ASSERT_TRUE(device.isValid());
    if (GetParam().kind == PortKind::Local) {
        QSerialPort port(device.slavePath());
        exercise(port, device);
        return;
    }
    // Holds what a remote kind starts, so it stays alive until the test ends. The certificates are
    // fetched for every kind but checked only by the TLS case.
    QTemporaryDir folder;
    std::unique_ptr<TarlinkProcess> server;
    std::unique_ptr<QProcess> ser2net;
    RemoteSerialPort port;
    QStringList arguments = TarlinkProcess::serveArguments(0, {{1, device.slavePath()}});
    const auto& certificates = testsupport::TestCertificates::instance();
    switch (GetParam().kind) {
    case PortKind::Tarlink:
        server = std::make_unique<TarlinkProcess>(arguments);
        port.setPortName(QStringLiteral("tarlink://127.0.0.1:%1/COM1").arg(server->listeningPort()));
        break;
    case PortKind::TarlinkTls: {
        ASSERT_TRUE(certificates.isValid()) << certificates.error().toStdString();
        arguments << QStringLiteral("--tls-cert") << certificates.pem(QStringLiteral("server")) << QStringLiteral("--tls-key")
                  << certificates.key(QStringLiteral("server"));
        server = std::make_unique<TarlinkProcess>(arguments);
        port.setPortName(QStringLiteral("tarlinks://127.0.0.1:%1/COM1").arg(server->listeningPort()));
        corvanet::TransportOptions transport;
        transport.caFile = certificates.pem(QStringLiteral("ca"));
        port.setTransport(transport);
        break;
    }
    case PortKind::Rfc2217Tarlink:
        arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
        server = std::make_unique<TarlinkProcess>(arguments);
        port.setPortName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server->rfc2217Port(1)));
        break;
    case PortKind::Rfc2217Ser2net: {
        // The started process is kept in `ser2net` so it runs until the test ends. A 0 means no
        // listening port came back.
        const quint16 listening = testsupport::StartSer2netRfc2217(device.slavePath(), folder.path(), ser2net);
        ASSERT_NE(listening, 0) << "ser2net did not start";
        port.setPortName(QStringLiteral("rfc2217://127.0.0.1:%1").arg(listening));
        break;
    }
    // Never reached: the local kind returned above, and this case only completes the switch.
    case PortKind::Local:
        break;
    }
    exercise(port, device);
    // The server must still be running after the exercise. The RFC 2217 process of the last kind
    // is not checked.
    if (server) {
        EXPECT_TRUE(server->isRunning()) << server->stderrText().toStdString();
    }
}

// RowName names each instantiated test after its row's name, such as LocalPty or TarlinkTls.
INSTANTIATE_TEST_SUITE_P(Kinds, OneProgram,
                         testing::Values(PortKind {"LocalPty", PortKind::Local}, PortKind {"Tarlink", PortKind::Tarlink},
                                         PortKind {"TarlinkTls", PortKind::TarlinkTls},
                                         PortKind {"Rfc2217Tarlink", PortKind::Rfc2217Tarlink},
                                         PortKind {"Rfc2217Ser2net", PortKind::Rfc2217Ser2net}),
                         testsupport::RowName());

} // namespace
