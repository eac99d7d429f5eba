// A client control in this process and `tarlink serve` in another, with pseudo-terminals as
// the server's serial devices: the whole road of requests and replies between two processes.
#include "ClientFixture.h"
#include "support/TarlinkProcess.h"

#include "corvanet/Tarlink.h"
#include "corvanet/ControlFactory.h"
#include "testing/RecordingHost.h"
#include "platform/Socket.h"
#include "support/PtyPair.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace clienttest {
namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using corvanet::Tarlink;
using testsupport::waitUntil;


constexpr int kLongWaitMs = 30000; // 100 KiB through two processes under the sanitizers

QByteArray patterned(qsizetype size, qsizetype delimiterEvery = 0)
{
    QByteArray data(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131 + 7) & 0xFF);
    if (delimiterEvery)
        for (qsizetype at = delimiterEvery; at + 6 <= size; at += delimiterEvery)
            data.replace(at, 6, "Quiv48");
    return data;
}

class ClientServeExchangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(com1.isValid() && com2.isValid());
        serve = std::make_unique<testsupport::TarlinkProcess>(testsupport::TarlinkProcess::serveArguments(
            0, {{1, com1.slavePath()}, {2, com2.slavePath()}}));
        servePort = serve->listeningPort();
        ASSERT_NE(servePort, 0) << serve->stderrText().toStdString();

        control.reset(corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), nullptr, &host));
        control->InitProperties();
        control->setTerminalType(QStringLiteral("Client"));
        control->setHostRemote(QStringLiteral("127.0.0.1"));
        control->setPortRemote(servePort);
        connectToServer();
        // PortIndex 0 is served by COM1, PortIndex 1 by COM2.
        control->SetPropertyCommPort(0, 1);
        control->SetPropertyCommPort(1, 2);
    }

    void TearDown() override
    {
        EXPECT_TRUE(host.messageBoxes.isEmpty()) << host.messageBoxes.value(0).text.toStdString();
    }

    void connectToServer()
    {
        control->Connect();
        ASSERT_TRUE(waitUntil([&] { return control->ConnectStatus() == corvanet::Socket::Connected; }))
            << serve->stderrText().toStdString();
    }

    // Asks the server for its port listing and waits for the reply. The server carries
    // requests out in order, so every request sent before has been carried out when it lands.
    QString portListing()
    {
        const QString pending = QStringLiteral("(no reply)");
        control->sNumberOfPort = pending;
        EXPECT_EQ(control->GetNumberOfPort(), QString());
        EXPECT_TRUE(waitUntil([&] { return control->CliGetNumberOfPort() != pending; }, kLongWaitMs));
        return control->CliGetNumberOfPort();
    }

    // Serial settings, open, and receive reports for the given ports.
    void openWithReceive(std::initializer_list<int> ports)
    {
        control->CliSetSerialCom();
        for (int port : ports) {
            control->CliOpenNthCom(port);
            control->SetPropertyRxData(port, true);
            control->CliRxRequest(port);
        }
    }

    void transmit(int port, const QByteArray& data)
    {
        control->SetPropertyTxData(port, QString::fromLatin1(data));
        control->CliTxDataOf(port);
    }

    // Reads the port's received data through the accessor until `size` bytes have come.
    QByteArray receiveOnClient(int port, qsizetype size)
    {
        QByteArray received;
        waitUntil(
            [&] {
                received += control->CliGetvDataReceive(port).toLatin1();
                return received.size() >= size;
            },
            kLongWaitMs);
        return received;
    }

    corvanet::RecordingHost host;
    testsupport::PtyPair com1;
    testsupport::PtyPair com2;
    std::unique_ptr<testsupport::TarlinkProcess> serve;
    quint16 servePort = 0;
    std::unique_ptr<Tarlink> control; // destroyed first: the client leaves, then the server ends
};

TEST_F(ClientServeExchangeTest, FullExchange)
{
    EXPECT_EQ(portListing(), QStringLiteral("1 2 ")) << "the trailing space is kept";

    openWithReceive({0, 1});
    EXPECT_EQ(portListing(), QString()) << "open ports are not listed";

    // Client to ports, each to its own device.
    transmit(1, "to com2");
    transmit(0, "to com1");
    EXPECT_EQ(com2.readFromPort(7), QByteArray("to com2"));
    EXPECT_EQ(com1.readFromPort(7), QByteArray("to com1"));

    // Ports to client, each to its own variable.
    com1.writeToPort("from com1");
    com2.writeToPort("from com2");
    EXPECT_EQ(receiveOnClient(0, 9), QByteArray("from com1"));
    EXPECT_EQ(receiveOnClient(1, 9), QByteArray("from com2"));

    // Line reports switched on; a pty has no modem lines, so no line changes come.
    control->SetPropertySignalEnable(0, true);
    control->CliSignalRequest(0);
    control->SetPropertyInputBuffer(0, 4096);
    control->SetPropertyOutputBuffer(0, 2048);
    control->CliAdvSetSerialCom(0);
    EXPECT_EQ(portListing(), QString());
    EXPECT_FALSE(control->CliGetb_CD_On(0));
    EXPECT_FALSE(control->CliGetb_CTS_On(0));

    // The ports still work both ways after those requests.
    transmit(0, "again");
    EXPECT_EQ(com1.readFromPort(5), QByteArray("again"));
    com1.writeToPort("back");
    EXPECT_EQ(receiveOnClient(0, 4), QByteArray("back"));

    control->CliCloseNthCom(0);
    EXPECT_EQ(portListing(), QStringLiteral("1 ")) << "a closed port is listed again";

    // The server closes every port when its client leaves, and serves the next one.
    control->DisConnect();
    ASSERT_TRUE(serve->waitForStderr(QStringLiteral("client disconnected"))) << serve->stderrText().toStdString();
    connectToServer();
    EXPECT_EQ(portListing(), QStringLiteral("1 2 "));
}

// Data through both directions of one port arrives exactly: every byte value, spaces at
// either end, the delimiter text, and more than one message can carry.
struct PayloadCase {
    const char* name;
    QByteArray data;
};

class ClientServePayloadTest : public ClientServeExchangeTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(ClientServePayloadTest, ArrivesExactlyBothWays)
{
    const QByteArray& data = GetParam().data;
    openWithReceive({0});
    ASSERT_EQ(portListing(), QStringLiteral("2 "));

    transmit(0, data);
    const QByteArray atPort = com1.readFromPort(int(data.size()), kLongWaitMs);
    EXPECT_EQ(atPort.size(), data.size());
    EXPECT_TRUE(atPort == data) << "client to port";

    com1.writeToPort(data);
    const QByteArray atClient = receiveOnClient(0, data.size());
    EXPECT_EQ(atClient.size(), data.size());
    EXPECT_TRUE(atClient == data) << "port to client";
    EXPECT_EQ(control->CliGetvDataReceive(1), QString()) << "nothing on the other port";
}

QByteArray everyByteValue(int times)
{
    QByteArray data;
    for (int t = 0; t < times; ++t)
        for (int b = 0; b < 256; ++b)
            data += char(b);
    return data;
}

const PayloadCase kPayloadCases[] = {
    {"EveryByteValue", everyByteValue(4)},
    {"SpacesAtBothEnds", "   spaced out   "},
    {"DelimiterAlone", "Quiv48"},
    {"DelimitersInside", "aQuiv48bQuiv48Quiv48c"},
    {"HundredKiB", patterned(100 * 1024)},
    {"HundredKiBWithDelimiters", patterned(100 * 1024, 1001)},
};

INSTANTIATE_TEST_SUITE_P(Client, ClientServePayloadTest, ::testing::ValuesIn(kPayloadCases),
                         testsupport::RowName());

} // namespace
} // namespace clienttest
