// The virtual port and its device: modem-line events, what the device sees of the port, and
// the device's life cycle.
#include "SerialTestLine.h"

#include "corvanet/PlatformError.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

using corvanet::GetCommModemStatus;
using corvanet::PlatformError;
using corvanet::SerialPort;
using corvanet::VirtualSerialDevice;
using corvanet::VirtualSerialPort;
using serialtest::CommRecorder;
using testsupport::waitUntil;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// COM number shared by the fixture's device and port; OneDevicePerComNumber depends on m_device
// already holding it, so a second device on it throws, while kCom + 100 is unregistered.
constexpr int kCom = 43;

// The device is registered on kCom before SetUp points the port at it, but the port is never
// opened here, so each test decides whether lines change, or data is sent, before or after the
// open.
class VirtualPortTest : public testing::Test {
protected:
    void SetUp() override { m_port.setCommPort(kCom); }

    VirtualSerialDevice m_device{kCom}; // declared first: outlives the port
    VirtualSerialPort m_port;
};

// One row per modem line: set drives the line from the device side, event is the code the port
// must raise, and bit is the mask the line adds to modemStatus.
struct LineCase {
    const char* name;
    // Pointer to a member function of the device, called as (m_device.*c.set)(value) so one test
    // body serves all four lines.
    void (VirtualSerialDevice::*set)(bool);
    int event;
    qint32 bit;
};

class VirtualModemLine : public VirtualPortTest, public testing::WithParamInterface<LineCase> {};

// modemStatus changes at once but the event only arrives once the event loop runs. Setting the
// same value again raises nothing. Clearing raises the same event code with status 0, so exactly
// two events are expected in all.
TEST_P(VirtualModemLine, EachChangeRaisesItsEventThroughTheEventLoop)
{
    const LineCase& c = GetParam();
    m_port.setPortOpen(true);
    CommRecorder recorder(m_port);

    (m_device.*c.set)(true);
    EXPECT_TRUE(recorder.events.empty()); // queued, like a real device
    // The status bit is already visible here even though the event is still queued.
    EXPECT_EQ(m_port.modemStatus(), c.bit);
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() == 1; }));
    EXPECT_EQ(recorder.events[0].code, c.event);
    EXPECT_EQ(recorder.events[0].status, c.bit);
    qint32 status = 0;
    // The platform call, given the handle from commID, reports the same bits as the port's own
    // modemStatus.
    ASSERT_TRUE(GetCommModemStatus(m_port.commID(), status));
    EXPECT_EQ(status, c.bit);

    (m_device.*c.set)(true); // no change: no event
    (m_device.*c.set)(false);
    // After two events arrive, settle gives a wrongly raised third event (from the repeated true)
    // time to show before the count is checked as exactly two.
    ASSERT_TRUE(waitUntil([&] { return recorder.events.size() >= 2; }));
    testsupport::settle(20);
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[1].code, c.event);
    EXPECT_EQ(recorder.events[1].status, 0);
    EXPECT_EQ(m_port.modemStatus(), 0);
}

// Each row pairs a device setter with the event code and status bit that line must produce.
INSTANTIATE_TEST_SUITE_P(Virtual, VirtualModemLine,
    testing::Values(LineCase{"CTS", &VirtualSerialDevice::setCts, SerialPort::EvCTS, SerialPort::MsCTS},
                    LineCase{"DSR", &VirtualSerialDevice::setDsr, SerialPort::EvDSR, SerialPort::MsDSR},
                    LineCase{"CD", &VirtualSerialDevice::setCd, SerialPort::EvCD, SerialPort::MsCD},
                    LineCase{"Ring", &VirtualSerialDevice::setRing, SerialPort::EvRing, SerialPort::MsRing}),
    testsupport::RowName());

// The recorder is attached before the open, so any event raised for CTS or CD at open would be
// recorded; they only appear as the combined bits MsCTS | MsCD.
TEST_F(VirtualPortTest, LinesSetWhileClosedShowAtOpenWithoutEvents)
{
    m_device.setCts(true);
    m_device.setCd(true);
    CommRecorder recorder(m_port);
    m_port.setPortOpen(true);
    EXPECT_EQ(m_port.modemStatus(), SerialPort::MsCTS | SerialPort::MsCD);
    m_device.setDsr(true);
    ASSERT_TRUE(waitUntil([&] { return !recorder.events.empty(); }));
    ASSERT_EQ(recorder.events.size(), 1u); // only the change made while open
    EXPECT_EQ(recorder.events[0].code, SerialPort::EvDSR);
}

// The CTS change and the "stale" bytes are queued while the port is open, and the close must
// discard them before the reopened port sees them. Because delivery keeps order, once the later
// DSR event arrives, any surviving earlier event would already be there.
TEST_F(VirtualPortTest, EventsQueuedBeforeCloseAreDropped)
{
    m_port.setPortOpen(true);
    CommRecorder recorder(m_port);
    m_device.setCts(true);
    m_device.sendToPort("stale");
    m_port.setPortOpen(false);
    m_port.setPortOpen(true);
    m_device.setDsr(true);
    ASSERT_TRUE(waitUntil([&] { return !recorder.events.empty(); }));
    testsupport::settle(20);
    ASSERT_EQ(recorder.events.size(), 1u); // events are delivered in order: CTS and data were dropped
    EXPECT_EQ(recorder.events[0].code, SerialPort::EvDSR);
    EXPECT_EQ(m_port.inBufferCount(), 0);
}

// The device is not attached until the port opens, so "lost" is discarded outright; only bytes
// sent after the open reach input().
TEST_F(VirtualPortTest, BytesSentWithNobodyAttachedAreLost)
{
    m_device.sendToPort("lost");
    m_port.setPortOpen(true);
    m_device.sendToPort("kept");
    ASSERT_TRUE(waitUntil([&] { return m_port.inBufferCount() > 0; }));
    EXPECT_EQ(m_port.input(), QByteArray("kept"));
}

// Settings made on a closed port are held until open, which pushes them all to the device; after
// that, each change reaches the device at once. The lower-case parity letter "s" comes back
// upper-case on the device side.
TEST_F(VirtualPortTest, DeviceSeesWhatThePortApplies)
{
    m_port.setSettings(QStringLiteral("300,s,4,1.5"));
    m_port.setHandshaking(2);
    m_port.setDTREnable(true);
    m_port.setRTSEnable(false);
    EXPECT_FALSE(m_device.isAttached());
    EXPECT_TRUE(m_device.settings().isEmpty()); // nothing applied before open

    m_port.setPortOpen(true);
    EXPECT_TRUE(m_device.isAttached());
    EXPECT_EQ(m_device.settings(), QStringLiteral("300,S,4,1.5"));
    EXPECT_EQ(m_device.handshaking(), 2);
    EXPECT_TRUE(m_device.dtr());
    EXPECT_FALSE(m_device.rts());

    m_port.setSettings(QStringLiteral("115200,N,8,1"));
    m_port.setHandshaking(1);
    m_port.setDTREnable(false);
    m_port.setRTSEnable(true);
    EXPECT_EQ(m_device.settings(), QStringLiteral("115200,N,8,1"));
    EXPECT_EQ(m_device.handshaking(), 1);
    EXPECT_FALSE(m_device.dtr());
    EXPECT_TRUE(m_device.rts());

    m_port.setPortOpen(false);
    EXPECT_FALSE(m_device.isAttached());
    EXPECT_FALSE(m_device.rts()); // a closed port drives no lines
}

// takeTransmitted returns everything the port has output since the last call, concatenated in
// order, and leaves the buffer empty, so the second call gets an empty array.
TEST_F(VirtualPortTest, TakeTransmittedEmptiesTheDeviceSide)
{
    m_port.setPortOpen(true);
    m_port.output("one");
    m_port.output("two");
    EXPECT_EQ(m_device.takeTransmitted(), QByteArray("onetwo"));
    EXPECT_EQ(m_device.takeTransmitted(), QByteArray());
}

// A separate port on COM 44 is used so the device can be destroyed mid-test without touching
// m_device. Destruction closes the port, makes its old handle fail, and discards the "pending"
// delivery queued before it. Reopening throws because no device is registered on 44 any more.
TEST_F(VirtualPortTest, DestroyingTheDeviceClosesTheAttachedPort)
{
    VirtualSerialPort port;
    port.setCommPort(44);
    qint32 handle = 0;
    {
        VirtualSerialDevice device(44);
        port.setPortOpen(true);
        handle = port.commID();
        device.sendToPort("pending");
    }
    EXPECT_FALSE(port.portOpen());
    qint32 status = 0;
    EXPECT_FALSE(GetCommModemStatus(handle, status));
    testsupport::settle(20); // the queued delivery finds the port closed
    EXPECT_EQ(port.inBufferCount(), 0);
    EXPECT_THROW(port.setPortOpen(true), PlatformError); // the port is missing now
}

// Constructing a second device on a taken number throws PlatformError and leaves the registry
// pointing at the first; find returns nullptr for a number with no device.
TEST_F(VirtualPortTest, OneDevicePerComNumber)
{
    EXPECT_THROW(VirtualSerialDevice{kCom}, PlatformError);
    EXPECT_EQ(VirtualSerialDevice::find(kCom), &m_device);
    EXPECT_EQ(VirtualSerialDevice::find(kCom + 100), nullptr);
}

} // namespace
