// Modem lines of a server's ports, on virtual serial ports whose far end sets CD, CTS, DSR and
// RI: the line-state replies "3", and RTS and DTR driven by requests.

#include "ServerFixture.h"

#include "testing/VirtualSerialDevice.h"
#include "support/RowName.h"

namespace servertest {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::VirtualSerialDevice;
using namespace corvanet::protocol;

class ServerModemLineTest : public ServerControlTest {
protected:
    ServerModemLineTest() { m_virtualPorts = true; }

    void TearDown() override
    {
        ServerControlTest::TearDown(); // the control goes before its devices
        m_devices.clear();
    }

    VirtualSerialDevice& device(int port)
    {
        auto& device = m_devices[port];
        if (!device)
            device = std::make_unique<VirtualSerialDevice>(comOf(port));
        return *device;
    }

    // Opens the port on its own virtual device, with line-state refreshing on or off.
    void openWithSignals(int port, bool signalOn)
    {
        device(port);
        ASSERT_TRUE(openPort(port));
        m_peer.send(SignalRequest(signalOn, port));
        barrier();
    }

    // Replies "3" for one port received so far.
    std::vector<Message> lineReplies(int port) const
    {
        std::vector<Message> found;
        for (const Message& reply : m_peer.withCode("3"))
            if (reply.size() == 6 && reply[5] == std::to_string(port))
                found.push_back(reply);
        return found;
    }

    // Waits (bounded) for the n-th reply "3" of a port.
    Message waitForLineReply(int port, size_t n)
    {
        waitUntil([&] { return lineReplies(port).size() >= n; });
        const auto found = lineReplies(port);
        return found.size() >= n ? found[n - 1] : Message();
    }

    std::map<int, std::unique_ptr<VirtualSerialDevice>> m_devices;
};

struct LineCase {
    const char* name;
    void (VirtualSerialDevice::*set)(bool);
    size_t field; // of reply "3": 1 CD, 2 CTS, 3 DSR, 4 RI
};

class LineEvent : public ServerModemLineTest, public testing::WithParamInterface<LineCase> {};

// Reply "3" for a port, with the field of the given line "True" and the others "False".
Message lineReply(int port, size_t onField)
{
    Message reply {"3", "False", "False", "False", "False", std::to_string(port)};
    if (onField > 0)
        reply[onField] = "True";
    return reply;
}

TEST_P(LineEvent, RefreshesTheLineAndReportsThePortsStates)
{
    const LineCase& c = GetParam();
    openWithSignals(1, true);

    (device(1).*c.set)(true);
    EXPECT_EQ(waitForLineReply(1, 1), lineReply(1, c.field));
    (device(1).*c.set)(false);
    EXPECT_EQ(waitForLineReply(1, 2), lineReply(1, 0));
    EXPECT_TRUE(m_control->bSuccess);
}

TEST_P(LineEvent, ReportsWithoutRefreshingWhenSignalsAreOff)
{
    const LineCase& c = GetParam();
    openWithSignals(1, false);

    (device(1).*c.set)(true);
    EXPECT_EQ(waitForLineReply(1, 1), lineReply(1, 0)); // still reported, line not refreshed
}

INSTANTIATE_TEST_SUITE_P(Server, LineEvent,
                         testing::Values(LineCase{"CD", &VirtualSerialDevice::setCd, 1},
                                         LineCase{"CTS", &VirtualSerialDevice::setCts, 2},
                                         LineCase{"DSR", &VirtualSerialDevice::setDsr, 3},
                                         LineCase{"RI", &VirtualSerialDevice::setRing, 4}),
                         testsupport::RowName());

TEST_F(ServerModemLineTest, EachPortReportsItsOwnLinesNeverARequestsFields)
{
    openWithSignals(1, true);
    openWithSignals(2, true);

    device(1).setCts(true);
    EXPECT_EQ(waitForLineReply(1, 1), lineReply(1, 2));

    // The fields of the last request ("True", "2") must not show up as port 2's CD and CTS.
    m_peer.send(RtsRequest(true, 2));
    device(2).setDsr(true);
    EXPECT_EQ(waitForLineReply(2, 1), lineReply(2, 3));

    device(1).setCd(true); // port 1 still remembers its CTS
    Message expected = lineReply(1, 2);
    expected[1] = "True";
    EXPECT_EQ(waitForLineReply(1, 2), expected);
}

TEST_F(ServerModemLineTest, DataArrivalSendsNoLineReply)
{
    openWithSignals(0, true);
    m_peer.send(RxRequest(true, 0));
    barrier();
    device(0).sendToPort("data");
    EXPECT_EQ(m_peer.waitForData(0, 4), QByteArray("data"));
    barrier();
    EXPECT_TRUE(m_peer.withCode("3").empty());
}

struct OutputLineCase {
    const char* name;
    Message (*request)(bool on, int32_t port);
    bool (VirtualSerialDevice::*line)() const;
};

class OutputLine : public ServerModemLineTest, public testing::WithParamInterface<OutputLineCase> {};

TEST_P(OutputLine, RequestDrivesTheLine)
{
    const OutputLineCase& c = GetParam();
    VirtualSerialDevice& far = device(0);
    ASSERT_TRUE(openPort(0));
    const bool initially = (far.*c.line)();

    m_control->bSuccess = false;
    m_peer.send(c.request(!initially, 0));
    EXPECT_TRUE(waitUntil([&] { return (far.*c.line)() != initially; }));
    EXPECT_TRUE(m_control->bSuccess);
    m_peer.send(c.request(initially, 0));
    EXPECT_TRUE(waitUntil([&] { return (far.*c.line)() == initially; }));
}

INSTANTIATE_TEST_SUITE_P(Server, OutputLine,
                         testing::Values(OutputLineCase{"RTS", &RtsRequest, &VirtualSerialDevice::rts},
                                         OutputLineCase{"DTR", &DtrRequest, &VirtualSerialDevice::dtr}),
                         testsupport::RowName());

TEST_F(ServerModemLineTest, AdvancedSettingsApplyEveryPortsRow)
{
    VirtualSerialDevice& far = device(0);
    ASSERT_TRUE(openPort(0));
    m_peer.send(AdvancedSettingsRequest(2048, 1024, 0, false, true, 0));
    barrier();
    EXPECT_FALSE(far.dtr());
    EXPECT_TRUE(far.rts());
    EXPECT_EQ(component(0).inBufferSize(), 2048);
    EXPECT_EQ(component(0).outBufferSize(), 1024);
}

} // namespace
} // namespace servertest
