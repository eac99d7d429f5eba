// A client's transmit to a port that is closed on a real "tarlink serve" is told to it: reply
// "1" "False" (the client shows "The port is not available!"), once per port however many
// transmits follow, and again only after the port was open in between. Nothing of what was
// refused reaches the device later.

#include "support/PluggableDevice.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using namespace corvanet::protocol;
using testsupport::PluggableDevice;
using testsupport::TarlinkProcess;
using testsupport::WirePeer;

class TransmitToClosedPort;

// How port 0 (on COM1) comes to be closed at first, is opened again, and closed once more.
struct ClosingCase {
    const char* name;
    std::function<void(TransmitToClosedPort&)> close;
    std::function<void(TransmitToClosedPort&)> reopen;
    std::function<void(TransmitToClosedPort&)> closeAgain;
};

// "tarlink serve" with COM1 on a pluggable device, and a client with port 0 set up on COM1.
class TransmitToClosedPort : public testing::TestWithParam<ClosingCase> {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_device = std::make_unique<PluggableDevice>(m_folder.filePath(QStringLiteral("com1")));
        m_server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {{1, m_device->link()}}));
        const quint16 port = m_server->listeningPort();
        ASSERT_NE(port, 0) << m_server->stderrText().toStdString();
        ASSERT_TRUE(m_client.connectTo(port));
        std::array<PortSerialFields, kPortCount> ports;
        ports.fill({"115200,N,8,1", "0", "9"});
        ports[0].comPort = "1";
        m_client.send(SerialSetupRequest(ports));
    }

    void open()
    {
        m_client.send(OpenRequest(0));
        ASSERT_EQ(m_client.portList(), "") << m_server->stderrText().toStdString();
    }
    void close()
    {
        m_client.send(CloseRequest(0));
        ASSERT_EQ(m_client.portList(), "1 ");
    }
    // The device goes away under the open port; the client has heard of it.
    void unplug()
    {
        const size_t notices = m_client.withCode("6").size();
        m_device->unplug();
        ASSERT_FALSE(m_client.waitForCode("6", notices + 1).empty()) << m_server->stderrText().toStdString();
    }
    // The device is back and the port open again; the client has heard of it.
    void plugIn()
    {
        const size_t notices = m_client.withCode("6").size();
        m_device->plugIn();
        ASSERT_FALSE(m_client.waitForCode("6", notices + 1).empty()) << m_server->stderrText().toStdString();
    }

    // Replies "1" so far, once every request sent has been handled.
    std::vector<WirePeer::Message> refusals()
    {
        m_client.portList();
        return m_client.withCode("1");
    }

    QTemporaryDir m_folder;
    std::unique_ptr<PluggableDevice> m_device;
    std::unique_ptr<TarlinkProcess> m_server;
    WirePeer m_client;
};

const ClosingCase kClosingCases[] = {
    {"NeverOpened", [](TransmitToClosedPort&) {}, [](TransmitToClosedPort& test) { test.open(); },
     [](TransmitToClosedPort& test) { test.close(); }},
    {"ClosedByItsClient",
     [](TransmitToClosedPort& test) {
         test.open();
         test.close();
     },
     [](TransmitToClosedPort& test) { test.open(); }, [](TransmitToClosedPort& test) { test.close(); }},
    {"DeviceAway",
     [](TransmitToClosedPort& test) {
         test.open();
         test.unplug();
     },
     [](TransmitToClosedPort& test) { test.plugIn(); }, [](TransmitToClosedPort& test) { test.unplug(); }},
};

TEST_P(TransmitToClosedPort, IsToldOncePerPortUntilItOpensAgain)
{
    GetParam().close(*this);
    ASSERT_FALSE(HasFatalFailure());
    // Typing into the closed port: one reply for the stream.
    for (const char* key : {"t", "y", "p", "e", "d"})
        m_client.transmit(key, 0);
    std::vector<WirePeer::Message> told = refusals();
    ASSERT_EQ(told.size(), 1u) << m_server->stderrText().toStdString();
    EXPECT_EQ(told[0], (WirePeer::Message {"1", "False"}));
    EXPECT_EQ(m_server->countInStderr(QStringLiteral("transmit failed: COM1")), 1) << m_server->stderrText().toStdString();
    // Another closed port is told of on its own.
    m_client.transmit("elsewhere", 5);
    m_client.transmit("elsewhere", 5);
    EXPECT_EQ(refusals().size(), 2u);

    // Open again: the bytes pass, and only these.
    GetParam().reopen(*this);
    ASSERT_FALSE(HasFatalFailure());
    m_client.transmit("after", 0);
    EXPECT_EQ(m_device->pty().readFromPort(5), QByteArray("after"));
    EXPECT_EQ(refusals().size(), 2u);

    // Closed once more: told once more.
    GetParam().closeAgain(*this);
    ASSERT_FALSE(HasFatalFailure());
    m_client.transmit("a", 0);
    m_client.transmit("b", 0);
    EXPECT_EQ(refusals().size(), 3u) << m_server->stderrText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, TransmitToClosedPort, testing::ValuesIn(kClosingCases), testsupport::RowName());

} // namespace
