// The RFC 2217 face in one process: a listener serving a virtual serial device (whose modem
// lines the test drives) to a plain TCP client that speaks Telnet byte by byte, so every
// request, answer and report can be seen on the wire.

#include "platform/ComPortMap.h"
#include "serving/DeviceReturnWatch.h"
#include "platform/SerialSettings.h"
#include "platform/TcpSocket.h"
#include "testing/VirtualSerialDevice.h"
#include "testing/VirtualSerialPort.h"
#include "rfc2217/ComPortLine.h"
#include "rfc2217/Rfc2217Listener.h"
#include "rfc2217/Rfc2217Session.h"
#include "telnet/ComPortOption.h"
#include "telnet/TelnetCodes.h"
#include "telnet/TelnetParser.h"

#include "support/Wait.h"
#include "support/RowName.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet;
using namespace corvanet::telnet;
using testsupport::waitUntil;

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out.push_back(char(value));
    return out;
}

constexpr int kCom = 2;

class Rfc2217SessionTest : public testing::Test {
protected:
    void SetUp() override
    {
        SerialPortFactory::setCreator([] { return std::make_unique<VirtualSerialPort>(); });
        m_device = std::make_unique<VirtualSerialDevice>(kCom);
        auto socket = std::make_unique<TcpSocket>();
        socket->setBindAddress(QStringLiteral("127.0.0.1"));
        m_listener = std::make_unique<Rfc2217Listener>(std::move(socket), 0, kCom, QStringLiteral("test signature"));
        m_listener->listen();
        QObject::connect(&m_client, &QIODevice::readyRead, [this] {
            const QByteArray arrived = m_client.readAll();
            m_parser.feed(std::string_view(arrived.constData(), size_t(arrived.size())), m_events);
        });
        m_client.connectToHost(QHostAddress::LocalHost, m_listener->tcpPort());
        ASSERT_TRUE(waitUntil([&] { return m_client.state() == QAbstractSocket::ConnectedState; }));
        ASSERT_TRUE(waitUntil([&] { return m_device->isAttached(); }));
        if (!m_agreeAtStart)
            return;
        send(bytes({IAC, WILL, ComPortOption}));
        // Agreeing to COM-PORT-OPTION brings the modem lines at once.
        ASSERT_TRUE(waitForReport(bytes({107, 0x00}))) << describeEvents();
    }

    std::string describeEvents() const
    {
        std::string text;
        for (const Event& event : m_events) {
            text += "[" + std::to_string(int(event.kind)) + " " + std::to_string(event.verb) + " " + std::to_string(event.option);
            for (char byte : event.bytes)
                text += " " + std::to_string(std::uint8_t(byte));
            text += "]";
        }
        return text;
    }

    void TearDown() override
    {
        m_listener.reset();
        m_device.reset();
        SerialPortFactory::setCreator({});
    }

    // False: the client answers none of the server's offers (see the fixture below).
    bool m_agreeAtStart = true;

    void send(const std::string& wire) { m_client.write(wire.data(), qint64(wire.size())); }
    void request(int command, const std::string& value)
    {
        send(corvanet::comport::Message(std::uint8_t(command), value));
    }
    // Waits for the COM-PORT-OPTION subnegotiation `payload` and takes it off the list.
    bool waitForReport(const std::string& payload, int timeoutMs = 5000)
    {
        const auto found = [&] {
            return std::find_if(m_events.begin(), m_events.end(), [&](const Event& event) {
                return event.kind == Event::Kind::Subnegotiation && event.option == ComPortOption && event.bytes == payload;
            });
        };
        if (!waitUntil([&] { return found() != m_events.end(); }, timeoutMs))
            return false;
        m_events.erase(found());
        return true;
    }
    int reportsOf(int command)
    {
        int count = 0;
        for (const Event& event : m_events)
            count += event.kind == Event::Kind::Subnegotiation && !event.bytes.empty() && std::uint8_t(event.bytes[0]) == command;
        return count;
    }
    std::string dataReceived()
    {
        std::string data;
        for (const Event& event : m_events)
            if (event.kind == Event::Kind::Data)
                data += event.bytes;
        return data;
    }

    std::unique_ptr<VirtualSerialDevice> m_device;
    std::unique_ptr<Rfc2217Listener> m_listener;
    QTcpSocket m_client;
    Parser m_parser;
    std::vector<Event> m_events;
};

// Every request is answered with the value in force after it.
struct RequestCase {
    const char* name;
    int command;
    std::string value;
    std::string answer; // the server's command number and value
    std::function<bool(const VirtualSerialDevice&)> deviceShows;
};

const RequestCase kRequestCases[] = {
    {"SignatureAsked", 0, "", bytes({100}) + "test signature", nullptr},
    {"SpeedQueried", 1, bytes({0, 0, 0, 0}), bytes({101, 0, 0, 0x25, 0x80}), nullptr},
    {"SpeedSet", 1, bytes({0, 1, 0xC2, 0}), bytes({101, 0, 1, 0xC2, 0}),
     [](const VirtualSerialDevice& d) { return d.settings().startsWith("115200,"); }},
    {"SpeedWithAByteMissingIsOnlyAnswered", 1, bytes({0, 1, 0xC2}), bytes({101, 0, 0, 0x25, 0x80}), nullptr},
    {"DataSizeSet", 2, bytes({7}), bytes({102, 7}), [](const VirtualSerialDevice& d) { return d.settings() == "9600,N,7,1"; }},
    {"DataSizeOutOfRangeAnsweredWithTheSizeInForce", 2, bytes({4}), bytes({102, 8}), nullptr},
    {"ParityEven", 3, bytes({3}), bytes({103, 3}), [](const VirtualSerialDevice& d) { return d.settings() == "9600,E,8,1"; }},
    {"ParityUnknownAnsweredWithTheParityInForce", 3, bytes({9}), bytes({103, 1}), nullptr},
    {"StopSizeOneAndHalf", 4, bytes({3}), bytes({104, 3}), [](const VirtualSerialDevice& d) { return d.settings() == "9600,N,8,1.5"; }},
    {"HardwareFlowControl", 5, bytes({3}), bytes({105, 3}), [](const VirtualSerialDevice& d) { return d.handshaking() == 2; }},
    {"InboundFlowControlQueried", 5, bytes({13}), bytes({105, 14}), nullptr},
    {"DtrOff", 5, bytes({9}), bytes({105, 9}), [](const VirtualSerialDevice& d) { return !d.dtr(); }},
    {"RtsOn", 5, bytes({11}), bytes({105, 11}), [](const VirtualSerialDevice& d) { return d.rts(); }},
    {"BreakRefusedByTheDeviceAnsweredOff", 5, bytes({5}), bytes({105, 6}), nullptr},
    {"LineStateMask", 10, bytes({0x10}), bytes({110, 0x10}), nullptr},
    {"ModemStateMask", 11, bytes({0xF0}), bytes({111, 0xF0}), nullptr},
    {"PurgeReceived", 12, bytes({1}), bytes({112, 1}), nullptr},
    {"ModemStateAsked", 7, "", bytes({107, 0}), nullptr},
};

class Rfc2217Request : public Rfc2217SessionTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(Rfc2217Request, IsAnsweredWithTheValueInForce)
{
    request(GetParam().command, GetParam().value);
    EXPECT_TRUE(waitForReport(GetParam().answer));
    if (GetParam().deviceShows) {
        EXPECT_TRUE(GetParam().deviceShows(*m_device)) << m_device->settings().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217Request, testing::ValuesIn(kRequestCases),
                         testsupport::RowName());

// The requests "tarlink attach rfc2217://" sends for the line settings of its pty
// (comport::LineRequests) are answered as sent, and the device runs what the attach had: 1.5
// stop bits as 1.5. RTS/CTS with XON/XOFF has one value in RFC 2217, RTS/CTS's.
struct AttachLineCase {
    const char* name;
    const char* settings;  // the attach's line settings, in the control's text
    int handshaking;       // and their flow control
    int deviceHandshaking; // the flow control the device runs
};

const AttachLineCase kAttachLineCases[] = {
    {"OneAndHalfStopBits", "9600,N,5,1.5", 0, 0},
    {"TwoStopBits", "19200,N,8,2", 0, 0},
    {"EvenParitySevenBits", "4800,E,7,1", 0, 0},
    {"MarkParitySixBits", "300,M,6,1", 0, 0},
    {"XonXoff", "115200,N,8,1", 1, 1},
    {"RtsCts", "57600,O,8,1", 2, 2},
    {"RtsCtsAndXonXoffAsRtsCts", "9600,S,8,1", 3, 2},
};

class Rfc2217AttachLine : public Rfc2217SessionTest, public testing::WithParamInterface<AttachLineCase> {};

TEST_P(Rfc2217AttachLine, RunsOnTheDeviceAsTheAttachHadIt)
{
    const AttachLineCase& c = GetParam();
    std::optional<SerialSettings> line = SerialSettings::parse(QString::fromLatin1(c.settings));
    ASSERT_TRUE(line);
    line->setFlow(SerialSettings::flowOfHandshaking(c.handshaking).value());
    for (const auto& [command, value] : comport::LineRequests(*line)) {
        request(command, value);
        EXPECT_TRUE(waitForReport(std::string(1, char(command + comport::kServerOffset)) + value))
            << "command " << int(command) << ": " << describeEvents();
    }
    EXPECT_EQ(m_device->settings().toStdString(), c.settings);
    EXPECT_EQ(m_device->handshaking(), c.deviceHandshaking);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217AttachLine, testing::ValuesIn(kAttachLineCases),
                         testsupport::RowName());

TEST_F(Rfc2217SessionTest, ModemLineChangesAreReportedAsTheyHappenUnderTheMask)
{
    m_device->setCts(true);
    EXPECT_TRUE(waitForReport(bytes({107, 0x10 | 0x01})));
    m_device->setCd(true);
    EXPECT_TRUE(waitForReport(bytes({107, 0x90 | 0x08})));
    m_device->setRing(true);
    EXPECT_TRUE(waitForReport(bytes({107, 0xD0})));   // a rising ring shows as the line only
    m_device->setRing(false);
    EXPECT_TRUE(waitForReport(bytes({107, 0x90 | 0x04}))); // its trailing edge

    request(11, bytes({0x80 | 0x08})); // only CD and its changes
    ASSERT_TRUE(waitForReport(bytes({111, 0x88})));
    m_device->setDsr(true);
    testsupport::settle(200);
    EXPECT_EQ(reportsOf(107), 0) << "a change outside the mask is not reported";
    m_device->setCd(false);
    EXPECT_TRUE(waitForReport(bytes({107, 0x08})));
}

TEST_F(Rfc2217SessionTest, ALostDeviceDropsTheLinesAndComesBackInTheSameSession)
{
    m_device->setCts(true);
    ASSERT_TRUE(waitForReport(bytes({107, 0x10 | 0x01})));
    request(1, bytes({0, 0, 0x25, 0x80})); // 9600 bit/s, kept for the device's return
    ASSERT_TRUE(waitForReport(bytes({101, 0, 0, 0x25, 0x80})));

    m_device.reset(); // unplugged
    EXPECT_TRUE(waitForReport(bytes({107, 0x01}))) << describeEvents(); // CTS fell
    EXPECT_EQ(m_client.state(), QAbstractSocket::ConnectedState);

    m_device = std::make_unique<VirtualSerialDevice>(kCom); // plugged in again, within the grace
    ASSERT_TRUE(waitUntil([&] { return m_device->isAttached(); }, 5000));
    EXPECT_TRUE(waitForReport(bytes({107, 0x00}))) << describeEvents(); // the lines of the new device
    EXPECT_TRUE(m_device->settings().startsWith(QStringLiteral("9600,")));
    send("back");
    QByteArray transmitted;
    EXPECT_TRUE(waitUntil([&] { transmitted += m_device->takeTransmitted(); return transmitted.size() >= 4; }));
    EXPECT_EQ(transmitted, QByteArray("back"));
    m_device->sendToPort("hello");
    EXPECT_TRUE(waitUntil([&] { return dataReceived() == "hello"; }));
}

// A device that stays away ends the session: at once when data comes for it (the bytes have
// nowhere to go, and the client must not take them for delivered), after the grace when the
// client sends nothing (a device without modem lines shows no change otherwise). The client
// reads why before the connection closes; the next client is served once the device is back.
struct AwayCase {
    const char* name;
    std::string sent; // by the client while the device is away
    const char* said;
};

const AwayCase kAwayCases[] = {
    {"DataForTheAwayDevice", "for nobody",
     "tarlink: COM2's device is away (unplugged): 10 bytes from this client were discarded\r\n"},
    {"NothingWithinTheGrace", "", "tarlink: COM2's device is away (unplugged) and did not come back within 1.5 s\r\n"},
};

class Rfc2217DeviceAway : public Rfc2217SessionTest, public testing::WithParamInterface<AwayCase> {};

TEST_P(Rfc2217DeviceAway, EndsTheSessionSayingWhy)
{
    m_device->setCts(true);
    ASSERT_TRUE(waitForReport(bytes({107, 0x10 | 0x01})));
    m_device.reset(); // unplugged
    ASSERT_TRUE(waitForReport(bytes({107, 0x01}))) << describeEvents(); // CTS fell
    send(GetParam().sent);
    ASSERT_TRUE(waitUntil([&] { return m_client.state() == QAbstractSocket::UnconnectedState; },
                          Rfc2217Session::kAwayGraceMs + 5000));
    EXPECT_EQ(dataReceived(), GetParam().said) << describeEvents();

    m_device = std::make_unique<VirtualSerialDevice>(kCom);
    testsupport::settle(2 * DeviceReturnWatch::kIntervalMs);
    EXPECT_FALSE(m_device->isAttached()) << "nobody waits for the device of an ended session";
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, m_listener->tcpPort());
    EXPECT_TRUE(waitUntil([&] { return m_device->isAttached(); }, 10000));
    next.write("next");
    QByteArray transmitted;
    EXPECT_TRUE(waitUntil([&] { transmitted += m_device->takeTransmitted(); return transmitted.size() >= 4; }));
    EXPECT_EQ(transmitted, QByteArray("next")) << "nothing of the ended session's bytes is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217DeviceAway, testing::ValuesIn(kAwayCases), testsupport::RowName());

TEST_F(Rfc2217SessionTest, DataCarriesIacDoubledOnTheWireOnly)
{
    m_device->sendToPort(QByteArray("a\xff" "b", 3));
    EXPECT_TRUE(waitUntil([&] { return dataReceived() == "a\xff" "b"; }));
    send(bytes({'x', IAC, IAC, 'y', IAC, NOP, IAC, IAC}));
    QByteArray transmitted;
    EXPECT_TRUE(waitUntil([&] { transmitted += m_device->takeTransmitted(); return transmitted.size() >= 4; }));
    EXPECT_EQ(transmitted, QByteArray("x\xffy\xff", 4));
}

TEST_F(Rfc2217SessionTest, UnknownOptionsAreRefused)
{
    send(bytes({IAC, WILL, 24, IAC, DO, Echo, IAC, DO, 200}));
    const auto negotiated = [&](int verb, int option) {
        for (const Event& event : m_events)
            if (event.kind == Event::Kind::Negotiation && event.verb == verb && event.option == option)
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return negotiated(DONT, 24) && negotiated(WONT, Echo) && negotiated(WONT, 200); }));
}

// A client whose own offers crossed the server's can take the server's offers for answers and
// confirm nothing (pyserial does, now and then): its first COM-PORT-OPTION request shows that
// it speaks the option. It is answered and learns the modem lines; without them pyserial fails
// a read of CTS with "remote sends no NOTIFY_MODEMSTATE".
class Rfc2217UnconfirmedOption : public Rfc2217SessionTest {
protected:
    Rfc2217UnconfirmedOption() { m_agreeAtStart = false; }
};

TEST_F(Rfc2217UnconfirmedOption, TheFirstRequestBringsTheModemLines)
{
    m_device->setCts(true);
    m_device->setDsr(true);
    request(1, bytes({0, 0, 0x25, 0x80}));
    EXPECT_TRUE(waitForReport(bytes({101, 0, 0, 0x25, 0x80}))) << describeEvents();
    // CTS and DSR on, and both changed since the port opened.
    EXPECT_TRUE(waitForReport(bytes({107, 0x30 | 0x03}))) << describeEvents();
    request(2, bytes({8}));
    EXPECT_TRUE(waitForReport(bytes({102, 8}))) << describeEvents();
    testsupport::settle(100);
    EXPECT_EQ(reportsOf(107), 0) << "the lines are told once, then only as they change";
}

TEST_F(Rfc2217SessionTest, FlowControlSuspendHoldsDeviceDataUntilResume)
{
    request(8, "");
    testsupport::settle(100);
    m_device->sendToPort("held");
    testsupport::settle(200);
    EXPECT_EQ(dataReceived(), "");
    request(9, "");
    EXPECT_TRUE(waitUntil([&] { return dataReceived() == "held"; }));
}

TEST_F(Rfc2217SessionTest, TheNextClientIsServedOnceTheFirstLeft)
{
    m_client.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return !m_device->isAttached(); })) << "the port is closed with the client";
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, m_listener->tcpPort());
    EXPECT_TRUE(waitUntil([&] { return m_device->isAttached(); }, 10000));
}

} // namespace

namespace {

// A listener set up like the main one: a new client takes over, peers outside the allowed
// subnets are turned away before anything opens.
struct ListenerSetup {
    const char* name;
    bool takeover;
    QList<QPair<QHostAddress, int>> allowed;
    bool secondServed;     // the second client gets the port
    bool firstKept;        // the first client keeps its connection
};

const ListenerSetup kListenerSetups[] = {
    {"SecondClientRefusedWhileOneIsServed", false, {}, false, true},
    {"SecondClientTakesOver", true, {}, true, false},
};

class Rfc2217ListenerSetup : public testing::TestWithParam<ListenerSetup> {};

TEST_P(Rfc2217ListenerSetup, ServesOneClientAtATime)
{
    SerialPortFactory::setCreator([] { return std::make_unique<VirtualSerialPort>(); });
    VirtualSerialDevice device(kCom);
    auto socket = std::make_unique<TcpSocket>();
    socket->setBindAddress(QStringLiteral("127.0.0.1"));
    socket->setListenWhileConnected(GetParam().takeover);
    Rfc2217Listener listener(std::move(socket), 0, kCom, QStringLiteral("sig"));
    listener.listen();
    QStringList notices;
    QObject::connect(&listener, &Rfc2217Listener::notice, [&](const QString& line) { notices << line; });

    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, listener.tcpPort());
    ASSERT_TRUE(waitUntil([&] { return device.isAttached() && notices.size() == 1; }));
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, listener.tcpPort());
    if (GetParam().secondServed) {
        EXPECT_TRUE(waitUntil([&] { return notices.filter(QStringLiteral("took COM%1 over").arg(kCom)).size() == 1; })) << notices.join('\n').toStdString();
        EXPECT_TRUE(waitUntil([&] { return first.state() == QAbstractSocket::UnconnectedState; }));
    } else {
        EXPECT_TRUE(waitUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
        testsupport::settle(200);
        EXPECT_EQ(first.state(), QAbstractSocket::ConnectedState);
    }
    EXPECT_TRUE(device.isAttached());
    listener.stop();
    EXPECT_FALSE(device.isAttached());
    SerialPortFactory::setCreator({});
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217ListenerSetup, testing::ValuesIn(kListenerSetups),
                         testsupport::RowName());

TEST(Rfc2217ListenerAllow, APeerOutsideTheAllowedSubnetsOpensNothing)
{
    SerialPortFactory::setCreator([] { return std::make_unique<VirtualSerialPort>(); });
    VirtualSerialDevice device(kCom);
    auto socket = std::make_unique<TcpSocket>();
    socket->setBindAddress(QStringLiteral("127.0.0.1"));
    socket->setAllowedPeers({QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8"))});
    Rfc2217Listener listener(std::move(socket), 0, kCom, QStringLiteral("sig"));
    listener.listen();
    QStringList notices;
    QObject::connect(&listener, &Rfc2217Listener::notice, [&](const QString& line) { notices << line; });
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.tcpPort());
    EXPECT_TRUE(waitUntil([&] { return notices.filter(QStringLiteral("not allowed by --allow")).size() == 1; }));
    EXPECT_FALSE(device.isAttached());
    SerialPortFactory::setCreator({});
}

} // namespace
