// The rules every serial component keeps, run against the device port on a pty and the virtual
// port alike.
#include "SerialTestLine.h"

#include "corvanet/PlatformError.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <functional>

using corvanet::ComPortMap;
using corvanet::GetCommModemStatus;
using corvanet::PlatformError;
using corvanet::SerialPort;
using serialtest::CommRecorder;
using serialtest::PortKind;
using testsupport::waitUntil;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// The COM number every test in this file configures its ports with.
constexpr int kCom = 41;

class SerialPortContract : public testing::TestWithParam<PortKind> {
protected:
    // Clears every ComPortMap mapping after each test so none made during it reaches the next one.
    void TearDown() override { ComPortMap::clearMappings(); }

    // A port configured for COM kCom with a far end plugged in.
    std::unique_ptr<SerialPort> makeConfiguredPort()
    {
        // Builds a port of this row's kind, device or virtual.
        auto port = GetParam().makePort();
        port->setCommPort(kCom);
        return port;
    }
    // The far end lives as long as the returned pointer. Tests declare it before the port, so the
    // port is destroyed first.
    std::unique_ptr<serialtest::FarEnd> plugIn() { return GetParam().plugIn(kCom); }
};

TEST_P(SerialPortContract, NewPortIsClosedWithDefaults)
{
    // Left unconfigured on purpose, so commPort shows its default of 1.
    auto port = GetParam().makePort();
    EXPECT_FALSE(port->portOpen());
    EXPECT_EQ(port->commPort(), 1);
    EXPECT_EQ(port->settings(), QStringLiteral("9600,N,8,1"));
    EXPECT_EQ(port->handshaking(), 0);
    EXPECT_EQ(port->inBufferSize(), 1024);
    EXPECT_EQ(port->outBufferSize(), 512);
    EXPECT_EQ(port->inputLen(), 0);
    EXPECT_EQ(port->commEvent(), 0);
}

// A closed port reports zero waiting bytes instead of throwing, yet refuses input, output, handle
// and status. Closing it again is no error.
TEST_P(SerialPortContract, ClosedPortCountsNothingAndRefusesDataAndHandle)
{
    auto port = makeConfiguredPort();
    EXPECT_EQ(port->inBufferCount(), 0);
    EXPECT_THROW(port->input(), PlatformError);
    EXPECT_THROW(port->output("x"), PlatformError);
    EXPECT_THROW(port->commID(), PlatformError);
    EXPECT_THROW(port->modemStatus(), PlatformError);
    EXPECT_NO_THROW(port->setPortOpen(false));
    EXPECT_FALSE(port->portOpen());
}

// While the port is open, its handle finds the same status as modemStatus(). After close, the
// lookup fails and leaves status untouched at -1. Reopening hands out a different handle, so the
// old one does not name the reopened port.
TEST_P(SerialPortContract, OpenGivesHandleThatCloseWithdraws)
{
    auto far = plugIn();
    auto port = makeConfiguredPort();
    port->setPortOpen(true);
    ASSERT_TRUE(port->portOpen());
    const qint32 handle = port->commID();
    EXPECT_GT(handle, 0);
    qint32 status = -1;
    EXPECT_TRUE(GetCommModemStatus(handle, status));
    EXPECT_EQ(status, port->modemStatus());

    port->setPortOpen(false);
    EXPECT_FALSE(port->portOpen());
    status = -1;
    EXPECT_FALSE(GetCommModemStatus(handle, status));
    EXPECT_EQ(status, -1);

    port->setPortOpen(true);
    EXPECT_NE(port->commID(), handle);
}

// Zero, -1 and a handle far past the live one all fail the lookup and leave the caller's 77 as it
// was.
TEST_P(SerialPortContract, UnknownHandlesFindNothing)
{
    auto far = plugIn();
    auto port = makeConfiguredPort();
    port->setPortOpen(true);
    for (qint32 handle : {0, -1, port->commID() + 1000}) {
        qint32 status = 77;
        EXPECT_FALSE(GetCommModemStatus(handle, status)) << handle;
        EXPECT_EQ(status, 77);
    }
}

TEST_P(SerialPortContract, MissingPortIsRefusedAndStaysClosed)
{
    // Arranges for COM kCom to be absent in this row's kind before the port tries to open it.
    GetParam().makeMissing(kCom);
    auto port = makeConfiguredPort();
    EXPECT_THROW(port->setPortOpen(true), PlatformError);
    EXPECT_FALSE(port->portOpen());
    EXPECT_THROW(port->commID(), PlatformError);
}

// The refused second open leaves the first one intact: the port stays open with the same handle.
TEST_P(SerialPortContract, OpeningAnOpenPortIsRefusedAndKeepsItOpen)
{
    auto far = plugIn();
    auto port = makeConfiguredPort();
    port->setPortOpen(true);
    const qint32 handle = port->commID();
    EXPECT_THROW(port->setPortOpen(true), PlatformError);
    EXPECT_TRUE(port->portOpen());
    EXPECT_EQ(port->commID(), handle);
}

// Two components configured for the same COM number: the second is refused while the first holds
// the port, and opens once the first closes.
TEST_P(SerialPortContract, SecondComponentOnSamePortIsRefusedUntilFirstCloses)
{
    auto far = plugIn();
    auto first = makeConfiguredPort();
    auto second = makeConfiguredPort();
    first->setPortOpen(true);
    EXPECT_THROW(second->setPortOpen(true), PlatformError);
    EXPECT_FALSE(second->portOpen());
    EXPECT_TRUE(first->portOpen());

    first->setPortOpen(false);
    EXPECT_NO_THROW(second->setPortOpen(true));
    EXPECT_TRUE(second->portOpen());
}

TEST_P(SerialPortContract, CommPortCannotChangeWhileOpen)
{
    auto far = plugIn();
    auto port = makeConfiguredPort();
    port->setPortOpen(true);
    // The number is refused while open, and commPort still reads the old value kCom.
    EXPECT_THROW(port->setCommPort(2), PlatformError);
    EXPECT_EQ(port->commPort(), kCom);
}

// All 256 byte values, including 0 and 0xFF, must pass unaltered. far->transmitted(n) gives the
// first n bytes the far end saw.
TEST_P(SerialPortContract, TransmitsEveryByteValue)
{
    auto far = plugIn();
    auto port = makeConfiguredPort();
    port->setPortOpen(true);
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    port->output(all);
    EXPECT_EQ(far->transmitted(all.size()), all);
}

// 20000 bytes against an outBufferSize of 512, about 39 buffers. The i/256 term shifts the pattern
// every 256 bytes, so a dropped or repeated stretch shows: byte 300 is (2100 + 1) & 0xFF = 53.
TEST_P(SerialPortContract, TransmitsLargeBlockIntactBeyondOutBufferSize)
{
    auto far = plugIn();
    auto port = makeConfiguredPort();
    port->setOutBufferSize(512);
    port->setPortOpen(true);
    QByteArray block(20000, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 7 + i / 256) & 0xFF);
    port->output(block);
    EXPECT_EQ(far->transmitted(block.size()), block);
}

TEST_P(SerialPortContract, ReceivedBytesRaiseEvReceiveAndWaitForInput)
{
    auto far = plugIn();
    auto port = makeConfiguredPort();
    port->setPortOpen(true);
    CommRecorder recorder(*port);
    // The length is given because the data starts with a NUL; without it the array would end there
    // and be empty.
    const QByteArray data("\x00hello\xff", 7);
    far->send(data);
    ASSERT_TRUE(waitUntil([&] { return port->inBufferCount() == data.size(); }));
    ASSERT_GE(recorder.count(SerialPort::EvReceive), 1);
    // The first EvReceive handler already sees a non-zero count, so it can read in that handler.
    EXPECT_GT(recorder.events.front().waiting, 0); // the handler already sees the bytes
    EXPECT_EQ(port->commEvent(), SerialPort::EvReceive);

    // With InputLen 0, one input() takes every waiting byte. The count then drops to 0 and a
    // further read gives an empty array.
    EXPECT_EQ(port->input(), data); // InputLen 0: everything
    EXPECT_EQ(port->inBufferCount(), 0);
    EXPECT_EQ(port->input(), QByteArray());
}

// InputLen 3 caps each read: 7 waiting gives "abc" and leaves 4, then "def". Resetting it to 0
// takes the single "g" that remains.
TEST_P(SerialPortContract, InputLenLimitsEachRead)
{
    auto far = plugIn();
    auto port = makeConfiguredPort();
    port->setInputLen(3);
    port->setPortOpen(true);
    far->send("abcdefg");
    ASSERT_TRUE(waitUntil([&] { return port->inBufferCount() == 7; }));
    EXPECT_EQ(port->input(), QByteArray("abc"));
    EXPECT_EQ(port->inBufferCount(), 4);
    EXPECT_EQ(port->input(), QByteArray("def"));
    port->setInputLen(0);
    EXPECT_EQ(port->input(), QByteArray("g"));
}

// Each contract test runs once against a device port and once against a virtual port.
INSTANTIATE_TEST_SUITE_P(Serial, SerialPortContract,
    testing::Values(serialtest::deviceKind(), serialtest::virtualKind()),
    testsupport::RowName());

// Values a component refuses whatever its kind; the refused member keeps its old value.
struct RefusalCase {
    const char* name;
    // Applies the refused value; it must throw PlatformError.
    std::function<void(SerialPort&)> write;
    // Reads the member as text, so every member type compares the same way before and after the
    // write.
    std::function<QString(const SerialPort&)> read;
};

// Crosses both port kinds with every refusal row.
class SerialPortRefusal : public testing::TestWithParam<std::tuple<PortKind, RefusalCase>> {};

TEST_P(SerialPortRefusal, ThrowsAndKeepsValue)
{
    const auto& [kind, c] = GetParam();
    auto port = kind.makePort();
    // Read before the write, so the check after it proves the refused member kept its old value.
    const QString before = c.read(*port);
    EXPECT_THROW(c.write(*port), PlatformError);
    EXPECT_EQ(c.read(*port), before);
}

// Turns an int member into the QString the read lambdas must return.
QString number(int n)
{
    return QString::number(n);
}

// CommPort 0 and 16384 are refused, and so are handshaking -1 and 4, settings with three fields, a
// zero in-buffer size, a negative out-buffer size and a negative InputLen.
INSTANTIATE_TEST_SUITE_P(Serial, SerialPortRefusal,
    testing::Combine(
        testing::Values(serialtest::deviceKind(), serialtest::virtualKind()),
        testing::Values(
            RefusalCase{"CommPortZero", [](SerialPort& p) { p.setCommPort(0); },
                        [](const SerialPort& p) { return number(p.commPort()); }},
            RefusalCase{"CommPortAbove16383", [](SerialPort& p) { p.setCommPort(16384); },
                        [](const SerialPort& p) { return number(p.commPort()); }},
            RefusalCase{"SettingsUnparsable", [](SerialPort& p) { p.setSettings(QStringLiteral("9600,N,8")); },
                        [](const SerialPort& p) { return p.settings(); }},
            RefusalCase{"HandshakingNegative", [](SerialPort& p) { p.setHandshaking(-1); },
                        [](const SerialPort& p) { return number(p.handshaking()); }},
            RefusalCase{"HandshakingFour", [](SerialPort& p) { p.setHandshaking(4); },
                        [](const SerialPort& p) { return number(p.handshaking()); }},
            RefusalCase{"InBufferSizeZero", [](SerialPort& p) { p.setInBufferSize(0); },
                        [](const SerialPort& p) { return number(p.inBufferSize()); }},
            RefusalCase{"OutBufferSizeNegative", [](SerialPort& p) { p.setOutBufferSize(-5); },
                        [](const SerialPort& p) { return number(p.outBufferSize()); }},
            RefusalCase{"InputLenNegative", [](SerialPort& p) { p.setInputLen(-1); },
                        [](const SerialPort& p) { return number(p.inputLen()); }})),
    testsupport::RowName());

} // namespace
