// Starting, inspecting and ending the connection in both roles, with the setup dialogs scripted.
#include "front/TarlinkParts.h"
#include "core/SetupConfirmations.h"
#include "core/SetupForms.h"
#include "core/SharedState.h"
#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "testing/VirtualSerialDevice.h"
#include "testing/VirtualSerialPort.h"
#include "server/ServerPortEngine.h"
#include "support/FreePort.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace corvanet;
using testsupport::PrintTo; // gtest prints table rows by name
using testsupport::waitUntil;

namespace {

const QString kAlreadySet = QStringLiteral("The Server has been already set!");

class Connections : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetupConfirmations::instance().resetForTests();
        control.InitProperties();
        host.clear();
    }

    // Scripts the server dialog to apply this port.
    void applyServerDialog(const QString& port)
    {
        host.formScript = [port](FormModel& form) {
            auto& dialog = dynamic_cast<ServerSetupForm&>(form);
            dialog.txtPortLocal = port;
            dialog.cmdApply_Click();
        };
    }

    // Scripts the client dialog to connect to this local port.
    void connectClientDialog(quint16 port)
    {
        host.formScript = [port](FormModel& form) {
            auto& dialog = dynamic_cast<ClientSetupForm&>(form);
            dialog.txtHostRemote = "127.0.0.1";
            dialog.txtPortRemote = QString::number(port);
            dialog.cmdConnect_Click();
        };
    }

    RecordingHost host;
    Tarlink control {host};
};

TEST_F(Connections, SetServerListensOnTheAppliedPortAndASecondOneFailsTwice)
{
    const quint16 port = 0; // any free port
    applyServerDialog(QString::number(port));
    control.SetServer();
    EXPECT_EQ(host.formsRun, QStringList {"frmServerSetup"});
    EXPECT_EQ(control.PortLocal(), port);
    EXPECT_EQ(control.ConnectStatus(), Socket::Listening);
    EXPECT_EQ(control.sConnectionStatus, "Listening");
    EXPECT_TRUE(host.messageBoxes.isEmpty());

    control.SetServer(); // the port step and the listen step both fail
    ASSERT_EQ(host.messageBoxes.size(), 2);
    EXPECT_EQ(host.messageBoxes[0].text, kAlreadySet);
    EXPECT_EQ(host.messageBoxes[1].text, kAlreadySet);
    EXPECT_EQ(control.ConnectStatus(), Socket::Listening);
}

TEST_F(Connections, ACancelledFirstSetServerDoesNothingButALaterCancelStillListens)
{
    control.SetServer(); // no script: the dialog is closed by its close box
    EXPECT_EQ(control.ConnectStatus(), Socket::Closed);

    const quint16 port = 0; // any free port
    applyServerDialog(QString::number(port));
    control.SetServer();
    control.DisConnect();
    host.formScript = nullptr;
    control.SetServer(); // cancelled, but a dialog was applied once in this process
    EXPECT_EQ(control.ConnectStatus(), Socket::Listening);
    EXPECT_EQ(control.PortLocal(), port);
}

TEST_F(Connections, ACancelledFirstSetConnectDoesNothingButALaterCancelStillConnects)
{
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    control.setTerminalType("Client");

    SetupConfirmations::instance().recordServer(); // a server dialog's answer is not the client's
    control.SetConnect(); // no script: the dialog is closed by its close box
    EXPECT_EQ(control.ConnectStatus(), Socket::Closed);
    EXPECT_FALSE(SetupConfirmations::instance().clientConfirmed());

    connectClientDialog(peer.serverPort());
    control.SetConnect();
    ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() == Socket::Connected; }));
    EXPECT_TRUE(SetupConfirmations::instance().clientConfirmed());
    control.DisConnect();
    EXPECT_EQ(control.ConnectStatus(), Socket::Closed);

    host.formScript = nullptr;
    control.SetConnect(); // cancelled, but a client dialog was confirmed once in this process
    ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() == Socket::Connected; }));
    EXPECT_EQ(control.HostRemote(), "127.0.0.1");
    EXPECT_EQ(host.formsRun.size(), 3);
}

// A setup dialog runs the event loop, in which the control's container may end the control.
// SetServer and SetConnect then return without touching it (the sanitized build reports any
// use after the end).
TEST_F(Connections, AControlEndedWhileItsSetupDialogRunsIsNotTouchedAgain)
{
    for (const char* dialog : {"frmServerSetup", "frmClientSetup"}) {
        SCOPED_TRACE(dialog);
        auto* doomed = new Tarlink(host);
        const bool server = QLatin1String(dialog) == QLatin1String("frmServerSetup");
        doomed->setTerminalType(server ? "Server" : "Client");
        host.formScript = [&doomed, server](FormModel& form) {
            if (server) {
                auto& serverDialog = dynamic_cast<ServerSetupForm&>(form);
                serverDialog.txtPortLocal = "0"; // any free port, for the listen at the end
                serverDialog.cmdApply_Click();
            } else {
                dynamic_cast<ClientSetupForm&>(form).cmdConnect_Click();
            }
            delete doomed; // what the container does when its window closes meanwhile
            doomed = nullptr;
        };
        Tarlink* caller = doomed;
        server ? caller->SetServer() : caller->SetConnect();
        EXPECT_EQ(doomed, nullptr);
        EXPECT_TRUE(server ? SetupConfirmations::instance().serverConfirmed()
                           : SetupConfirmations::instance().clientConfirmed());
    }
    host.formScript = nullptr;
    control.setTerminalType("Server");
    control.SetServer(); // the process goes on: the answer recorded before the end counts
    EXPECT_EQ(control.ConnectStatus(), Socket::Listening);
}

// The dialog offers the servers found on the network; it must know which of them the control can
// reach, a TLS listener or a plain one.
TEST_F(Connections, TheClientSetupDialogIsToldWhetherTheControlConnectsWithTls)
{
    control.setTerminalType("Client");
    QList<bool> told;
    host.formScript = [&](FormModel& form) { told.append(dynamic_cast<ClientSetupForm&>(form).connectsWithTls); };
    control.SetConnect();
    TransportOptions tls;
    tls.tls = true;
    control.setTransportOptions(tls);
    control.SetConnect();
    control.setTransportOptions({});
    control.SetConnect();
    EXPECT_EQ(told, (QList<bool> {false, true, false}));
}

TEST_F(Connections, APortOutsideThirtyTwoBitsKeepsTheSettingAndTheDialogOpen)
{
    bool stayedOpen = false;
    host.formScript = [&](FormModel& form) {
        auto& dialog = dynamic_cast<ServerSetupForm&>(form);
        dialog.txtPortLocal = "99999999999";
        dialog.cmdApply_Click();
        stayedOpen = !dialog.isClosed() && !dialog.errorText.isEmpty();
    };
    control.SetServer();
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(control.PortLocal(), 1024);
    EXPECT_FALSE(SetupConfirmations::instance().serverConfirmed());
}

TEST_F(Connections, RoleChecksOfBeServerConnectAndSetConnect)
{
    control.setTerminalType("Client");
    control.SetPropertyPortLocal(0); // any free port, were it to listen
    control.BeServer();
    EXPECT_EQ(control.ConnectStatus(), Socket::Closed);

    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost, 0));
    control.setTerminalType("Server");
    control.setHostRemote("127.0.0.1");
    control.setPortRemote(peer.serverPort());
    control.Connect();
    EXPECT_EQ(control.ConnectStatus(), Socket::Closed);

    // SetConnect does not look at the role: a server connects too.
    connectClientDialog(peer.serverPort());
    control.SetConnect();
    EXPECT_EQ(control.HostRemote(), "127.0.0.1");
    ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() == Socket::Connected; }));
    EXPECT_EQ(control.sConnectionStatus, "Connected");
}

TEST_F(Connections, AFailedConnectionShowsTheErrorAndClosesTheSocket)
{
    control.setTerminalType("Client");
    control.setHostRemote("127.0.0.1");
    const testsupport::UnlistenedPort refusing;
    control.setPortRemote(refusing.port()); // nothing listens there
    control.Connect();
    ASSERT_TRUE(waitUntil([&] { return !host.messageBoxes.isEmpty(); }));
    EXPECT_TRUE(host.messageBoxes[0].text.startsWith("Error has occur: \rDescription: "));
    EXPECT_GT(host.messageBoxes[0].text.size(), QString("Error has occur: \rDescription: ").size());
    EXPECT_EQ(control.ConnectStatus(), Socket::Closed);
}

TEST_F(Connections, ASecondClientIsRefusedAndTheFirstUndisturbed)
{
    control.setTerminalType("Server");
    control.SetPropertyPortLocal(0); // any free port
    control.BeServer();
    const quint16 port = quint16(CoreOf(control).tcpTarlink().localPort());
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() == Socket::Connected; }));

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(control.ConnectStatus(), Socket::Connected);
    EXPECT_EQ(first.state(), QAbstractSocket::ConnectedState);
}

TEST_F(Connections, DisConnectByRole)
{
    VirtualSerialDevice device(5);
    SerialPortFactory::setCreator([] { return std::make_unique<VirtualSerialPort>(); });
    RecordingHost serverHost;
    Tarlink server(serverHost);
    SerialPortFactory::setCreator({});
    server.setTerminalType("Server");
    CoreOf(server).mscTarlink(2).setCommPort(5);
    CoreOf(server).mscTarlink(2).setPortOpen(true);
    ServerOf(server).state().bRxOn[2] = true;

    server.SetPropertyTerminalType("");
    server.DisConnect(); // no role: nothing
    EXPECT_TRUE(CoreOf(server).mscTarlink(2).portOpen());

    server.SetPropertyTerminalType("client");
    server.DisConnect(); // client role: only the socket
    EXPECT_TRUE(CoreOf(server).mscTarlink(2).portOpen());

    server.SetPropertyTerminalType("server");
    server.DisConnect();
    EXPECT_FALSE(CoreOf(server).mscTarlink(2).portOpen());
    EXPECT_FALSE(ServerOf(server).rxTimerEnabled());
    EXPECT_TRUE(ServerOf(server).state().bRxOn[2]); // flags are kept
    EXPECT_EQ(serverHost.processPendingEventsCalls, 1);
}

// The server went away and came back on the same port (as when its program is restarted): the
// client's socket still holds the dead connection, and one Connect connects.
struct ServerGoneCase {
    const char* name;
    void (*end)(testsupport::TarlinkProcess& server);
};

const ServerGoneCase kServerGoneCases[] = {
    {"Stopped", [](testsupport::TarlinkProcess& server) { server.process().terminate(); }},
    {"Killed", [](testsupport::TarlinkProcess& server) { server.process().kill(); }},
};

class ConnectAfterServerRestart : public Connections, public testing::WithParamInterface<ServerGoneCase> {};

TEST_P(ConnectAfterServerRestart, OneConnectConnects)
{
    auto server = std::make_unique<testsupport::TarlinkProcess>(testsupport::TarlinkProcess::serveArguments(0, {}));
    const quint16 port = server->listeningPort();
    ASSERT_NE(port, 0) << server->stderrText().toStdString();
    control.setTerminalType("Client");
    control.setHostRemote("127.0.0.1");
    control.setPortRemote(port);
    control.Connect();
    ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() == Socket::Connected; }));
    // A live connection is not dropped by a Connect: the call fails and the connection stays.
    EXPECT_ANY_THROW(control.Connect());
    EXPECT_EQ(control.ConnectStatus(), Socket::Connected);

    GetParam().end(*server);
    ASSERT_TRUE(server->waitForExit());
    ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() != Socket::Connected; }));
    const qint32 stale = control.ConnectStatus();
    EXPECT_TRUE(stale == Socket::PeerClosing || stale == Socket::Error) << stale;
    server = std::make_unique<testsupport::TarlinkProcess>(testsupport::TarlinkProcess::serveArguments(port, {}));
    ASSERT_EQ(server->listeningPort(), port) << server->stderrText().toStdString();

    host.clear();
    EXPECT_NO_THROW(control.Connect());
    ASSERT_TRUE(waitUntil([&] { return control.ConnectStatus() == Socket::Connected; }, 10000))
        << control.ConnectStatus();
    EXPECT_TRUE(host.messageBoxes.isEmpty());
    EXPECT_TRUE(server->waitForStderr(QStringLiteral("client connected")))
        << server->stderrText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectAfterServerRestart, testing::ValuesIn(kServerGoneCases),
                         testsupport::RowName());

} // namespace
