// The device port on a pseudo-terminal: what only a real tty shows (termios, environment
// mapping, a device without modem lines, a hang-up, a fast stream and the transmit bytes a
// device has not taken yet).
#include "SerialTestLine.h"

#include "corvanet/PlatformError.h"
#include "platform/CommHandleRegistry.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

using corvanet::CommHandleRegistry;
using corvanet::ComPortMap;
using corvanet::DeviceSerialPort;
using corvanet::GetCommModemStatus;
using corvanet::PlatformError;
using corvanet::SerialPort;
using serialtest::CommRecorder;
using testsupport::PtyPair;
using testsupport::waitUntil;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

constexpr int kCom = 42;

class SerialDevicePort : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.isValid());
        ComPortMap::setMapping(kCom, m_pty.slavePath());
        m_port.setCommPort(kCom);
    }
    void TearDown() override
    {
        m_port.setPortOpen(false);
        ComPortMap::clearMappings();
    }
    // The slave's termios (ioctls on the master act on the slave).
    struct termios lineTermios() const
    {
        struct termios tio {};
        EXPECT_EQ(::tcgetattr(m_pty.masterFd(), &tio), 0);
        return tio;
    }

    PtyPair m_pty; // declared first: outlives the port
    DeviceSerialPort m_port;
};

TEST_F(SerialDevicePort, EnvironmentVariableNamesTheDevice)
{
    ComPortMap::clearMappings();
    const QByteArray variable = "CORVANET_COM" + QByteArray::number(kCom);
    qputenv(variable.constData(), m_pty.slavePath().toLocal8Bit());
    m_port.setPortOpen(true);
    qunsetenv(variable.constData());
    ASSERT_TRUE(m_port.portOpen());
    m_port.output("via environment");
    EXPECT_EQ(m_pty.readFromPort(15), QByteArray("via environment"));
}

// What a pty keeps of the line settings: it forces 8 data bits without parity, but speed, stop
// bits and flow-control flags are kept and can be read back.
struct TermiosCase {
    const char* name;
    const char* settings;
    int handshaking;
    speed_t speed;
    bool twoStopBits;
    bool rtsCts;
    bool xonXoff;
};

class SerialDevicePortTermios : public SerialDevicePort, public testing::WithParamInterface<TermiosCase> {
protected:
    void expectApplied()
    {
        const TermiosCase& c = GetParam();
        const struct termios tio = lineTermios();
        EXPECT_EQ(cfgetospeed(&tio), c.speed);
        EXPECT_EQ(bool(tio.c_cflag & CSTOPB), c.twoStopBits);
        EXPECT_EQ(bool(tio.c_cflag & CRTSCTS), c.rtsCts);
        EXPECT_EQ(bool(tio.c_iflag & IXON), c.xonXoff);
        EXPECT_EQ(bool(tio.c_iflag & IXOFF), c.xonXoff);
    }
};

TEST_P(SerialDevicePortTermios, StoredSettingsAreAppliedAtOpen)
{
    m_port.setSettings(QString::fromLatin1(GetParam().settings));
    m_port.setHandshaking(GetParam().handshaking);
    m_port.setPortOpen(true);
    expectApplied();
}

TEST_P(SerialDevicePortTermios, SettingsWrittenWhileOpenApplyAtOnce)
{
    m_port.setSettings(QStringLiteral("1200,N,8,1"));
    m_port.setHandshaking(0);
    m_port.setPortOpen(true);
    m_port.setSettings(QString::fromLatin1(GetParam().settings));
    m_port.setHandshaking(GetParam().handshaking);
    expectApplied();
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialDevicePortTermios,
    testing::Values(TermiosCase{"Plain9600", "9600,N,8,1", 0, B9600, false, false, false},
                    TermiosCase{"XonXoffTwoStop", "115200,E,7,2", 1, B115200, true, false, true},
                    TermiosCase{"RtsCts", "57600,O,8,1", 2, B57600, false, true, false},
                    TermiosCase{"RtsCtsAndXonXoff", "19200,N,8,2", 3, B19200, true, true, true},
                    // termios has no 1.5 stop bits: they run as its two-stop-bit setting.
                    TermiosCase{"OneAndHalfStopAsTwo", "9600,N,5,1.5", 0, B9600, true, false, false}),
    testsupport::RowName());

TEST_F(SerialDevicePort, SpeedChangeKeepsBothHandshakes)
{
    m_port.setHandshaking(3);
    m_port.setPortOpen(true);
    m_port.setSettings(QStringLiteral("38400,N,8,1"));
    const struct termios tio = lineTermios();
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B38400));
    EXPECT_TRUE(tio.c_cflag & CRTSCTS);
    EXPECT_TRUE(tio.c_iflag & IXON);
}

TEST_F(SerialDevicePort, RefusedSettingsWhileOpenLeaveLineAsItWas)
{
    m_port.setSettings(QStringLiteral("4800,N,8,2"));
    m_port.setPortOpen(true);
    EXPECT_THROW(m_port.setSettings(QStringLiteral("9600,N,4,1")), PlatformError);
    EXPECT_EQ(m_port.settings(), QStringLiteral("4800,N,8,2"));
    const struct termios tio = lineTermios();
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B4800));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
}

// A pty has no modem control lines: DTR/RTS requests are kept without failing, the status word
// reads all lines off, and the handle still answers.
TEST_F(SerialDevicePort, PtyWithoutModemLinesStillOpensAndAnswers)
{
    m_port.setDTREnable(true);
    m_port.setRTSEnable(true);
    ASSERT_NO_THROW(m_port.setPortOpen(true));
    EXPECT_NO_THROW(m_port.setDTREnable(false));
    EXPECT_NO_THROW(m_port.setRTSEnable(false));
    EXPECT_FALSE(m_port.dtrEnable());
    EXPECT_FALSE(m_port.rtsEnable());

    EXPECT_EQ(m_port.modemStatus(), 0);
    qint32 status = -1;
    EXPECT_TRUE(GetCommModemStatus(m_port.commID(), status));
    EXPECT_EQ(status, 0);
}

TEST_F(SerialDevicePort, StreamLargerThanInBufferSizeArrivesWithoutLoss)
{
    m_port.setInBufferSize(1024);
    m_port.setPortOpen(true);
    QByteArray received;
    QObject::connect(&m_port, &SerialPort::onComm, &m_port, [&] {
        if (m_port.commEvent() == SerialPort::EvReceive)
            received += m_port.input();
    });
    QByteArray stream(256 * 1024, Qt::Uninitialized);
    for (int i = 0; i < stream.size(); ++i)
        stream[i] = char((i * 31 + i / 251) & 0xFF);
    m_pty.writeToPort(stream); // runs the event loop whenever the pty is full
    ASSERT_TRUE(waitUntil([&] { return received.size() >= stream.size(); }, 20000));
    EXPECT_EQ(received, stream);
}

TEST_F(SerialDevicePort, BytesTheDeviceCannotTakeYetAreHeldInOrderAndCountedForTheProcess)
{
    const qint64 othersHold = CommHandleRegistry::totalOutBufferCount();
    m_port.setPortOpen(true);
    // Nobody reads the master: the tty fills up and the rest waits in the port.
    QByteArray stream(1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < stream.size(); ++i)
        stream[i] = char((i * 13 + i / 509) & 0xFF);
    m_port.output(stream.left(512 * 1024));
    m_port.output(stream.mid(512 * 1024));
    ASSERT_GT(m_port.outBufferCount(), 0);
    EXPECT_EQ(CommHandleRegistry::totalOutBufferCount(), othersHold + m_port.outBufferCount());

    QByteArray received;
    ASSERT_TRUE(waitUntil([&] { return (received += m_pty.readAvailable()).size() >= stream.size(); }, 20000));
    EXPECT_TRUE(received == stream) << "the bytes differ";
    // The process-wide count follows with the port's outputTaken(), which may come a pass later.
    EXPECT_TRUE(waitUntil([&] {
        return m_port.outBufferCount() == 0 && CommHandleRegistry::totalOutBufferCount() == othersHold;
    }));

    // Closing with bytes held discards them, and their count with them.
    m_port.output(stream);
    ASSERT_GT(m_port.outBufferCount(), 0);
    m_port.setPortOpen(false);
    EXPECT_EQ(CommHandleRegistry::totalOutBufferCount(), othersHold);
}

// What the device takes goes to it within output(), not a pass of the event loop later.
TEST_F(SerialDevicePort, BytesTheDeviceCanTakeAreWrittenWithinTheCall)
{
    m_port.setPortOpen(true);
    m_port.output("AT\r");
    EXPECT_EQ(m_port.outBufferCount(), 0);
    EXPECT_EQ(m_pty.readAvailable(), QByteArray("AT\r")); // read without running the event loop
}

// A sender that keeps the device full (it transmits again each time some went) while the far
// end reads slowly: every byte arrives in order and the port is never taken for lost, though
// the device refuses writes (EAGAIN) again and again.
TEST_F(SerialDevicePort, DeviceKeptFullByAFastSenderStaysOpenAndLosesNothing)
{
    m_port.setPortOpen(true);
    bool lost = false;
    QObject::connect(&m_port, &SerialPort::deviceLost, &m_port, [&] { lost = true; });
    QByteArray stream(4 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < stream.size(); ++i)
        stream[i] = char((i * 7 + i / 1021) & 0xFF);
    constexpr int kChunk = 48 * 1024;
    qsizetype sent = 0;
    auto sendWhileRoom = [&] {
        while (sent < stream.size() && m_port.portOpen() && m_port.outBufferCount() < 2 * kChunk) {
            m_port.output(stream.mid(sent, kChunk));
            sent += qMin<qsizetype>(kChunk, stream.size() - sent);
        }
    };
    QObject::connect(&m_port, &SerialPort::outputTaken, &m_port, sendWhileRoom);
    sendWhileRoom();
    QByteArray received;
    char buf[1000];
    ASSERT_TRUE(waitUntil([&] {
        // Small reads: the device is full again at almost every pass.
        if (const ssize_t n = ::read(m_pty.masterFd(), buf, sizeof buf); n > 0)
            received.append(buf, n);
        return received.size() >= stream.size() || lost;
    }, 60000));
    EXPECT_FALSE(lost);
    EXPECT_TRUE(m_port.portOpen());
    EXPECT_TRUE(received == stream) << "the bytes differ (" << received.size() << " of " << stream.size() << ")";
}

// A purge of the transmit side drops what waits for the device in the port (and what the tty
// still holds; a pty may already have passed some of it to the far end): none of the bytes the
// port held reaches the device, and what is transmitted afterwards follows.
TEST_F(SerialDevicePort, PurgingTransmitDropsWhatWaitsForTheDevice)
{
    const qint64 othersHold = CommHandleRegistry::totalOutBufferCount();
    m_port.setPortOpen(true);
    const qint64 given = 1024 * 1024;
    m_port.output(QByteArray(given, 'p'));
    const qint64 held = m_port.outBufferCount();
    ASSERT_GT(held, 0);
    m_port.purge(false, true);
    EXPECT_EQ(m_port.outBufferCount(), 0);
    EXPECT_EQ(CommHandleRegistry::totalOutBufferCount(), othersHold);
    m_port.output("after");
    QByteArray received;
    ASSERT_TRUE(waitUntil([&] { return (received += m_pty.readAvailable()).endsWith("after"); }));
    EXPECT_LE(received.size() - 5, given - held) << "bytes the port held were sent after the purge";
    EXPECT_TRUE(m_port.portOpen());
}

TEST_F(SerialDevicePort, HangUpClosesThePortAndWithdrawsHandle)
{
    const qint64 othersHold = CommHandleRegistry::totalOutBufferCount();
    m_port.setPortOpen(true);
    const qint32 handle = m_port.commID();
    m_port.output(QByteArray(1024 * 1024, 'h')); // the device cannot take it all: some waits
    ASSERT_GT(m_port.outBufferCount(), 0);
    m_pty.hangUp();
    ASSERT_TRUE(waitUntil([&] { return !m_port.portOpen(); }));
    qint32 status = 0;
    EXPECT_FALSE(GetCommModemStatus(handle, status));
    EXPECT_EQ(m_port.inBufferCount(), 0);
    EXPECT_EQ(CommHandleRegistry::totalOutBufferCount(), othersHold); // the held bytes went with it
    EXPECT_THROW(m_port.output("x"), PlatformError);
}

// A transmit to a device that is already gone, before the port noticed: the caller is refused
// in words, and the port then closes as lost.
TEST_F(SerialDevicePort, TransmitToAVanishedDeviceIsRefusedAndThePortCloses)
{
    m_port.setPortOpen(true);
    QString lostBecause;
    QObject::connect(&m_port, &SerialPort::deviceLost, &m_port, [&](const QString& why) { lostBecause = why; });
    m_pty.hangUp();
    try {
        m_port.output("x"); // no event loop ran: the port still counts as open
        ADD_FAILURE() << "a transmit to a vanished device was taken";
    } catch (const PlatformError& error) {
        EXPECT_TRUE(QString::fromStdString(error.what()).contains("cannot transmit")) << error.what();
    }
    ASSERT_TRUE(waitUntil([&] { return !m_port.portOpen(); }));
    EXPECT_FALSE(lostBecause.isEmpty());
}

} // namespace

namespace {

// A device port whose modem lines the test sets, standing in for a UART with real lines (a pty
// has none).
class ScriptedLinesPort : public DeviceSerialPort {
public:
    qint32 lines = 0;
    bool answers = true; // false: the device stops reporting its lines
    mutable int polls = 0;

protected:
    std::optional<qint32> pollModemLines() const override
    {
        ++polls;
        return answers ? std::optional<qint32>(lines) : std::nullopt;
    }
};

class SerialDevicePortModemLines : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_pty.isValid());
        ComPortMap::setMapping(kCom, m_pty.slavePath());
        m_port.setCommPort(kCom);
    }
    void TearDown() override { ComPortMap::clearMappings(); }

    PtyPair m_pty;
    ScriptedLinesPort m_port;
};

TEST_F(SerialDevicePortModemLines, EachChangedLineRaisesItsEventWithCurrentStatus)
{
    constexpr qint32 cts = SerialPort::MsCTS, dsr = SerialPort::MsDSR, cd = SerialPort::MsCD,
                     ring = SerialPort::MsRing;
    m_port.lines = dsr; // the state at open raises nothing
    CommRecorder recorder(m_port);
    m_port.setPortOpen(true);

    m_port.lines = cts | dsr | cd; // CTS and CD rise together
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() >= 2; }));
    m_port.lines = cts | dsr | ring; // CD falls as RI rises
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() >= 4; }));
    m_port.lines = cts | dsr; // RI falls: ring reports both edges
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() >= 5; }));

    std::vector<int> codes;
    for (const CommRecorder::Event& e : recorder.events)
        codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<int>{SerialPort::EvCTS, SerialPort::EvCD, SerialPort::EvCD,
                                       SerialPort::EvRing, SerialPort::EvRing}));
    EXPECT_EQ(recorder.events[0].status, cts | dsr | cd);
    EXPECT_EQ(recorder.events[3].status, cts | dsr | ring);
    EXPECT_EQ(recorder.events[4].status, cts | dsr);
    qint32 status = 0;
    ASSERT_TRUE(GetCommModemStatus(m_port.commID(), status));
    EXPECT_EQ(status, cts | dsr);
}

TEST_F(SerialDevicePortModemLines, LinesThatStopAnsweringAreNoLongerPolled)
{
    CommRecorder recorder(m_port);
    m_port.setPortOpen(true);
    m_port.lines = SerialPort::MsCTS;
    ASSERT_TRUE(waitUntil([&] { return recorder.count(SerialPort::EvCTS) == 1; }));

    m_port.answers = false;
    const int before = m_port.polls;
    ASSERT_TRUE(waitUntil([&] { return m_port.polls > before; }));
    const int after = m_port.polls;
    testsupport::settle(5 * DeviceSerialPort::kModemPollMs);
    EXPECT_EQ(m_port.polls, after);
    EXPECT_TRUE(m_port.portOpen());
    EXPECT_EQ(m_port.modemStatus(), 0); // a device that cannot tell reads all lines off
}

TEST_F(SerialDevicePortModemLines, HandlerClosingThePortEndsTheEventsOfThatPoll)
{
    int raised = 0;
    QObject::connect(&m_port, &SerialPort::onComm, &m_port, [&] {
        ++raised;
        m_port.setPortOpen(false);
    });
    m_port.setPortOpen(true);
    m_port.lines = SerialPort::MsCTS | SerialPort::MsDSR;
    ASSERT_TRUE(waitUntil([&] { return !m_port.portOpen(); }));
    const int polls = m_port.polls;
    testsupport::settle(5 * DeviceSerialPort::kModemPollMs);
    EXPECT_EQ(raised, 1); // DSR's event was not raised on the closed port
    EXPECT_EQ(m_port.polls, polls); // and a closed port is not polled
}

} // namespace
