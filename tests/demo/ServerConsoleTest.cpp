// The server console frmServer: its controls, listening, the two display boxes and the
// pictures and places that follow the window state.
#include "DemoSupport.h"

#include "ClientConsole.h"
#include "ServerConsole.h"
#include "SharedRole.h"

#include "core/SetupForms.h"
#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace demotest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// The console is built on the recording host, so setup forms and message boxes go to the host,
// where tests script and read them.
class ServerConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { console = std::make_unique<pelmora::ServerConsole>(&host); }
    void TearDown() override { console.reset(); }

    corvanet::Tarlink& tarlink() const { return *console->Tarlink1(); }
    QPlainTextEdit* box(const char* name) const { return child<QPlainTextEdit>(console.get(), name); }

    // The text of the status box after "Status".
    QString status()
    {
        // Presses Status and returns the text of the single message box. Any other count gives a
        // marker string that matches no expected status.
        host.messageBoxes.clear();
        console->Command2_Click();
        return host.messageBoxes.size() == 1 ? host.messageBoxes[0].text : QStringLiteral("<no single box>");
    }

    // Confirms the server setup dialog with the given local port.
    void confirmPort(quint16 port)
    {
        // The script runs when the console shows a setup form; an ASSERT failure inside the lambda
        // ends only the script.
        host.formScript = [port](corvanet::FormModel& form) {
            auto* setup = qobject_cast<corvanet::ServerSetupForm*>(&form);
            ASSERT_NE(setup, nullptr);
            setup->txtPortLocal = QString::number(port);
            setup->cmdApply_Click();
        };
    }

    // Asks the system for a free loopback port; the probe closes when it goes out of scope, so the
    // console can then bind that port.
    static quint16 freePort()
    {
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        return probe.serverPort();
    }

    ScopedSystemFolder folder;
    corvanet::RecordingHost host;
    std::unique_ptr<pelmora::ServerConsole> console;
};

} // namespace

class ServerControls : public ServerConsoleTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ServerControls, StandAsDesignedAtLoad)
{
    expectStandsAsDesigned(console.get(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerControls,
    ::testing::Values(ControlRow {"Label1", "Label1", "Tarlink", 720, 240, 2415, 495},
                      ControlRow {"Label2", "Label2", "SERVER", 720, 720, 1695, 495},
                      ControlRow {"Frame1", "Frame1", "1st PORT", 600, 1440, 6615, 1695},
                      ControlRow {"txtdisplay", "txtdisplay", "", 120, 360, 6375, 1095},
                      ControlRow {"Frame2", "Frame2", "2nd PORT", 600, 3480, 6615, 1695},
                      ControlRow {"txtdisplay2", "txtdisplay2", "", 120, 360, 6375, 1095},
                      ControlRow {"Command1", "Command1", "Connect", 840, 5400, 1215, 495},
                      ControlRow {"Command2", "Command2", "Status", 2520, 5400, 1215, 495},
                      ControlRow {"Command3", "Command3", "Disconnect", 4200, 5400, 1215, 495},
                      ControlRow {"Command4", "Command4", "Reset", 5760, 5400, 1215, 495}),
    testsupport::RowName());

TEST_F(ServerConsoleTest, LoadsAsAServerThatDoesNotListenYet)
{
    EXPECT_EQ(console->windowTitle(), QStringLiteral("Server"));
    EXPECT_EQ(console->size(), QSize(px(7635), px(6180)));
    EXPECT_EQ(console->pictureSource(), QStringLiteral(":/pelmora/backgrounds/frmServer.jpg"));
    EXPECT_EQ(tarlink().TerminalType(), QStringLiteral("Server"));
    EXPECT_EQ(tarlink().ComPort10(), 11);
    EXPECT_EQ(tarlink().ComPort2(), 3);
    // Both display timers run from load at 100 ms; the display test below waits for them to move
    // received data into the boxes.
    for (QTimer* timer : {&console->tmrdisplay(), &console->tmrdisplay2()}) {
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 100);
    }
    for (const char* name : {"Command1", "Command2", "Command3", "Command4"})
        EXPECT_TRUE(child<QPushButton>(console.get(), name)->isEnabled()) << name;
    EXPECT_EQ(status(), QStringLiteral("Closed"));
}

TEST_F(ServerConsoleTest, DisplayBoxesTakeNoTypingAndNoFocus)
{
    console->show();
    for (const char* name : {"txtdisplay", "txtdisplay2"}) {
        QPlainTextEdit* display = box(name);
        EXPECT_FALSE(display->isEnabled()) << name;
        // A disabled box must refuse focus even when focus is asked for.
        display->setFocus();
        EXPECT_FALSE(display->hasFocus()) << name;
    }
}

TEST_F(ServerConsoleTest, ListensAfterAConfirmedConnectAndAgainAfterReset)
{
    const quint16 port = freePort();
    confirmPort(port);
    // Connect runs the server setup form once, takes its port and starts listening.
    console->Command1_Click();
    EXPECT_EQ(host.formsRun, QStringList {"frmServerSetup"});
    EXPECT_EQ(tarlink().PortLocal(), port);
    EXPECT_EQ(status(), QStringLiteral("Listening"));

    // Reset must listen again on the same port; the probe connection shows that a real socket is
    // there.
    console->Command4_Click();
    EXPECT_EQ(status(), QStringLiteral("Listening"));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(probe.waitForConnected(3000)) << "nobody listens on the same port after Reset";
    // abort drops the probe at once, without a graceful close.
    probe.abort();

    // Disconnect stops listening, and the status goes back to Closed.
    console->Command3_Click();
    EXPECT_EQ(status(), QStringLiteral("Closed"));
}

TEST_F(ServerConsoleTest, ResetOnABusyPortLeavesTheConsoleRunning)
{
    QTcpServer occupier;
    // Listening on all interfaces keeps the port busy whatever address the control binds.
    ASSERT_TRUE(occupier.listen(QHostAddress::Any, 0));
    // The port is set directly on the control, without the setup form.
    tarlink().setPortLocal(occupier.serverPort());
    console->Command4_Click(); // the control refuses to listen; the console goes on
    EXPECT_NE(status(), QStringLiteral("Listening"));
}

// The role is the program's: a client console opened beside takes it, and the server console
// takes it back when it is used next, each saying so.
TEST_F(ServerConsoleTest, ResetAfterAClientConsoleTookTheRoleTakesItBackAndListensAgain)
{
    const quint16 port = freePort();
    confirmPort(port);
    console->Command1_Click();
    ASSERT_EQ(status(), QStringLiteral("Listening"));
    host.messageBoxes.clear();
    {
        // The client console lives only in this block, so after it no console other than the
        // server's is open.
        pelmora::ClientConsole client(&host);
        client.show();
        EXPECT_EQ(tarlink().TerminalType(), QStringLiteral("Client"));
        // The client's notice arrives later, so the test waits for it; the server's notice on
        // Reset is checked at once.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !host.messageBoxes.isEmpty(); }));
        EXPECT_EQ(host.messageBoxes[0].text, pelmora::SharedRole::takenNotice(pelmora::SharedRole::Console::Client));
        host.messageBoxes.clear();

        console->Command4_Click();
        EXPECT_EQ(tarlink().TerminalType(), QStringLiteral("Server"));
        ASSERT_EQ(host.messageBoxes.size(), 1);
        EXPECT_EQ(host.messageBoxes[0].text, pelmora::SharedRole::takenNotice(pelmora::SharedRole::Console::Server));
        EXPECT_EQ(host.messageBoxes[0].style, corvanet::Host::IconInformation);
        EXPECT_EQ(status(), QStringLiteral("Listening"));
        host.messageBoxes.clear();
        console->Command2_Click();
        EXPECT_EQ(host.messageBoxes.size(), 1) << "the status alone: the role is told when it changes hands";
    }
    // A console that is not open holds nothing to tell about.
    host.messageBoxes.clear();
    console->Command4_Click();
    EXPECT_TRUE(host.messageBoxes.isEmpty());
    EXPECT_EQ(status(), QStringLiteral("Listening"));
}

TEST_F(ServerConsoleTest, DisplaysAppendWhatEachPortReceivedUnchanged)
{
    // QChar(1) shows that control characters pass through unchanged; the wait ends when the timer
    // has emptied the receive value.
    tarlink().setvDataReceive1(QStringLiteral("ab") + QChar(1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().vDataReceive1().toString().isEmpty(); }));
    EXPECT_EQ(box("txtdisplay")->toPlainText(), QStringLiteral("ab") + QChar(1));

    tarlink().setvDataReceive1(QStringLiteral("cd"));
    // Both ports are filled at once, and each box must get only its own text.
    tarlink().setvDataReceive2(QStringLiteral("port two"));
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return tarlink().vDataReceive1().toString().isEmpty() && tarlink().vDataReceive2().toString().isEmpty();
    }));
    EXPECT_EQ(box("txtdisplay")->toPlainText(), QStringLiteral("ab") + QChar(1) + QStringLiteral("cd"));
    EXPECT_EQ(box("txtdisplay2")->toPlainText(), QStringLiteral("port two"));
}

// ---------------------------------------------------------------- pictures

TEST_F(ServerConsoleTest, MinimizingLoadsItsPictureWhichStaysAfterRestoring)
{
    // Minimizing loads this file from the system folder, and restoring keeps it.
    const QString picture = folder.writePicture(QStringLiteral("CWF50043.JPG"), QSize(50, 40));
    console->show();
    console->setWindowState(Qt::WindowMinimized);
    EXPECT_EQ(console->pictureSource(), picture);
    console->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(console->pictureSource(), picture);
    EXPECT_EQ(console->picture().size(), QSize(50, 40));
}

TEST_F(ServerConsoleTest, MinimizingWithoutItsPictureKeepsTheOneShown)
{
    console->show();
    console->setWindowState(Qt::WindowMinimized);
    // With no file in the folder, the built-in picture stays.
    EXPECT_EQ(console->pictureSource(), QStringLiteral(":/pelmora/backgrounds/frmServer.jpg"));
}

TEST_F(ServerConsoleTest, TakesTheLargePictureOnAn800PixelScreen)
{
    const QString picture = folder.writePicture(QStringLiteral("server.jpg"));
    ScopedScreenWidth screen(800);
    pelmora::ServerConsole wide(&host);
    EXPECT_EQ(wide.pictureSource(), picture);
}

// ---------------------------------------------------------------- places by window state

namespace {

// The last two numbers of each row equal the designed top and left from the control table; for
// example, Frame1 has top 1440 and left 600.
const PlaceRow kServerPlaces[] = {
    {"Frame1", 2140, 2300, 1440, 600},   {"Frame2", 4180, 2300, 3480, 600},
    {"Label1", 940, 2420, 240, 720},     {"Label2", 1420, 2420, 720, 720},
    {"Command1", 6100, 2540, 5400, 840}, {"Command2", 6100, 4220, 5400, 2520},
    {"Command3", 6100, 5900, 5400, 4200}, {"Command4", 6100, 7460, 5400, 5760},
};

} // namespace

class ServerPlaces : public ServerConsoleTest, public ::testing::WithParamInterface<WindowStateCase> {};

TEST_P(ServerPlaces, FollowTheWindowState)
{
    expectPlacesFollowState(console.get(), kServerPlaces, GetParam());
    // The frame keeps its designed size in every window state; only its place moves.
    EXPECT_EQ(child<QWidget>(console.get(), "Frame1")->size(), corvanet::Twips::size(6615, 1695));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerPlaces,
    windowStateCases(), testsupport::RowName());
