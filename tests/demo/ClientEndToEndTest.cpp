// The client console against a real server: `tarlink serve` in a child process, serving COM 3
// with a pseudo-terminal whose far end the test holds.
#include "DemoSupport.h"

#include "ClientConsole.h"
#include "ServerConsole.h"
#include "SharedRole.h"

#include "core/SetupForms.h"
#include "settings/SerialSetupForm.h"
#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"
#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"

#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace demotest;

namespace {

class ClientEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.isValid());
        // The console's stored settings put COM 3 behind the first remote port.
        server = std::make_unique<testsupport::TarlinkProcess>(
            testsupport::TarlinkProcess::serveArguments(0, {{3, pty.slavePath()}}));
        port = server->listeningPort();
        ASSERT_NE(port, 0) << server->stderrText().toStdString();

        host.formScript = [this](corvanet::FormModel& form) {
            if (auto* setup = qobject_cast<corvanet::ClientSetupForm*>(&form)) {
                setup->txtHostRemote = hostName;
                setup->txtPortRemote = QString::number(port);
                setup->cmdConnect_Click();
            }
            // The serial setup dialog is closed as it stands: the stored settings go out.
        };
        console = std::make_unique<pelmora::ClientConsole>(&host);
    }

    void TearDown() override
    {
        console.reset();
        server.reset();
    }

    corvanet::Tarlink& tarlink() const { return *console->Tarlink1(); }
    QPlainTextEdit* box(const char* name) const { return child<QPlainTextEdit>(console.get(), name); }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto& call : host.messageBoxes)
            texts << call.text;
        return texts;
    }

    // Reads from the far end of COM 3 until `expected` has arrived (or the bound passes).
    QByteArray readUntil(const QByteArray& expected)
    {
        QByteArray got;
        testsupport::waitUntil([&] {
            got += pty.readFromPort(0, 10);
            return got.contains(expected);
        }, 10000);
        return got;
    }

    void type(QPlainTextEdit* target, char character)
    {
        const QString text(QChar::fromLatin1(character));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(target, &press);
    }

    // Connects, sets up and opens port 1 and switches its receive reports on, as a user
    // would with the buttons in that order.
    void connectAndOpenPort1()
    {
        console->cmdConnect_Click();
        ASSERT_FALSE(messageTexts().contains(QStringLiteral("IP address not Ecxist"))) << server->stderrText().toStdString();
        ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().ConnectStatus() == 7; }, 10000));
        console->cmdSetup_Click();
        console->cmdRead_Click();
        // A key typed reaches the device once the port is open.
        type(box("txtSend"), '!');
        ASSERT_TRUE(readUntil("!").contains('!')) << messageTexts().join(" | ").toStdString();
    }

    ScopedSystemFolder folder;
    testsupport::PtyPair pty;
    std::unique_ptr<testsupport::TarlinkProcess> server;
    quint16 port = 0;
    QString hostName = QStringLiteral("127.0.0.1"); // what the user types as the host
    corvanet::RecordingHost host;
    std::unique_ptr<pelmora::ClientConsole> console;
};

} // namespace

TEST_F(ClientEndToEnd, ConnectsAndShowsConnectedInTheStatusBox)
{
    console->cmdConnect_Click();
    EXPECT_FALSE(messageTexts().contains(QStringLiteral("IP address not Ecxist")));
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().ConnectStatus() == 7; }, 10000));
    host.messageBoxes.clear();
    console->cmdStatus_Click();
    EXPECT_EQ(messageTexts(), QStringList {"Connected"});
}

TEST_F(ClientEndToEnd, TypedKeysGoToThePortAndWhatItReceivesIsShown)
{
    connectAndOpenPort1();

    type(box("txtSend"), 'A');
    type(box("txtSend"), '\r');
    EXPECT_TRUE(readUntil("A\r").endsWith("A\r"));

    pty.writeToPort("hello");
    EXPECT_TRUE(testsupport::waitUntil([&] { return box("txtReceive")->toPlainText().contains("hello"); }, 10000))
        << box("txtReceive")->toPlainText().toStdString();

    pty.writeToPort("\x1b" "[K");
    EXPECT_TRUE(testsupport::waitUntil([&] { return box("txtReceive")->toPlainText().endsWith("<ESC>"); }, 10000))
        << box("txtReceive")->toPlainText().toStdString();
}

TEST_F(ClientEndToEnd, AutoSendSendsTheFileItemsToPort1)
{
    connectAndOpenPort1();
    const QString file = folder.writeFile(QStringLiteral("send.txt"), "one, two\n\"th,ree\"\n");
    console->setFileChooser([&](QWidget*) { return file; });

    console->cmdAuto_Click();

    EXPECT_TRUE(readUntil("onetwoth,ree").contains("onetwoth,ree"));
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("!onetwoth,ree"));
}

TEST_F(ClientEndToEnd, AvailableComListsTheServersPorts)
{
    console->cmdConnect_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().ConnectStatus() == 7; }, 10000));
    host.messageBoxes.clear();
    const QString prefix = QStringLiteral("The available ports is/are: \r");

    // The box shows what has arrived within the passes: the list, or nothing yet.
    console->cmdNumCom_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !tarlink().sNumberOfPort.isEmpty(); }, 10000));
    ASSERT_EQ(host.messageBoxes.size(), 1) << messageTexts().join(" | ").toStdString();
    EXPECT_TRUE(host.messageBoxes[0].text.startsWith(prefix));

    // Asked again, it shows at least the list that arrived before.
    const QString list = tarlink().sNumberOfPort;
    EXPECT_TRUE(list.contains(QLatin1Char('3'))) << list.toStdString(); // COM 3 is served
    console->cmdNumCom_Click();
    ASSERT_EQ(host.messageBoxes.size(), 2);
    EXPECT_EQ(host.messageBoxes[1].text, prefix + list);
}

// The role is shared by the whole program: a server console opened beside the client console
// takes it, which the person is told; the client console takes it back as soon as it is used,
// saying so, and its port list and its data come through again.
TEST_F(ClientEndToEnd, AServerConsoleBesideTakesTheRoleAndUsingTheClientConsoleTakesItBack)
{
    connectAndOpenPort1();
    host.messageBoxes.clear();
    auto serverConsole = std::make_unique<pelmora::ServerConsole>(&host);
    serverConsole->show();
    using pelmora::SharedRole;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !host.messageBoxes.isEmpty(); }));
    EXPECT_EQ(messageTexts(), QStringList {SharedRole::takenNotice(SharedRole::Console::Server)});
    EXPECT_EQ(tarlink().TerminalType(), QStringLiteral("Server"));

    host.messageBoxes.clear();
    // The server's answer replaces this (with an empty list: its only COM is this console's).
    tarlink().sNumberOfPort = QStringLiteral("no answer yet");
    console->cmdNumCom_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().sNumberOfPort != QStringLiteral("no answer yet"); }, 10000))
        << messageTexts().join(" | ").toStdString();
    ASSERT_FALSE(host.messageBoxes.isEmpty());
    EXPECT_EQ(host.messageBoxes[0].text, SharedRole::takenNotice(SharedRole::Console::Client));
    EXPECT_EQ(tarlink().TerminalType(), QStringLiteral("Client"));

    pty.writeToPort("after");
    EXPECT_TRUE(testsupport::waitUntil([&] { return box("txtReceive")->toPlainText().contains("after"); }, 10000))
        << box("txtReceive")->toPlainText().toStdString();
}

TEST_F(ClientEndToEnd, AServerConsoleOpenedAndClosedBesideLeavesTheClientConsoleWorking)
{
    connectAndOpenPort1();
    auto serverConsole = std::make_unique<pelmora::ServerConsole>(&host);
    serverConsole->show();
    ASSERT_EQ(tarlink().TerminalType(), QStringLiteral("Server"));
    serverConsole->close();
    serverConsole.reset();
    EXPECT_EQ(tarlink().TerminalType(), QStringLiteral("Client")) << "the role is back with the console that had it";

    // Nothing pressed: what the port receives is shown.
    pty.writeToPort("still here");
    EXPECT_TRUE(testsupport::waitUntil([&] { return box("txtReceive")->toPlainText().contains("still here"); }, 10000))
        << box("txtReceive")->toPlainText().toStdString();
}

TEST_F(ClientEndToEnd, ClosingTheConsoleDisconnects)
{
    console->cmdConnect_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().ConnectStatus() == 7; }, 10000));
    console->close();
    EXPECT_EQ(tarlink().ConnectStatus(), 0);
}

// ---------------------------------------------------------------- host names

TEST_F(ClientEndToEnd, AHostNameConnects)
{
    hostName = QStringLiteral("localhost");
    console->cmdConnect_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().ConnectStatus() == 7; }, 10000))
        << messageTexts().join(" | ").toStdString();
    ASSERT_TRUE(server->waitForStderr(QStringLiteral("client connected")));
    testsupport::settle(100); // the console's watch of the attempt has ended
    EXPECT_TRUE(messageTexts().isEmpty()) << messageTexts().join(" | ").toStdString();
    EXPECT_EQ(server->countInStderr(QStringLiteral("client disconnected")), 0);
}

TEST_F(ClientEndToEnd, ANameWithoutAnAddressEndsInIpAddressNotEcxistOnce)
{
    hostName = QStringLiteral("no such host"); // not a host name at all: it resolves to nothing
    console->cmdConnect_Click();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return messageTexts().contains(QStringLiteral("IP address not Ecxist")); }, 30000));
    testsupport::settle(100);
    EXPECT_EQ(messageTexts().count(QStringLiteral("IP address not Ecxist")), 1) << messageTexts().join(" | ").toStdString();
    EXPECT_EQ(tarlink().ConnectStatus(), 0);
}

// ---------------------------------------------------------------- waits leave other buttons usable

TEST_F(ClientEndToEnd, DisConnectClickedDuringTheWaitOfAvailableComDisconnects)
{
    console->show();
    console->cmdConnect_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().ConnectStatus() == 7; }, 10000));
    ASSERT_TRUE(server->waitForStderr(QStringLiteral("client connected")));

    // While "Available COM" waits, the user clicks DisConnect. The wait is a fixed number of
    // event passes, so on a busy machine the list may come back only after it: the click is made
    // at the wait's first pass rather than after the list.
    const auto clicked = onceWhileWaiting(
        *console, [] { return true; }, [&] { clickThroughWindow(child<QPushButton>(console.get(), "cmdDisConnect")); });
    clickThroughWindow(child<QPushButton>(console.get(), "cmdNumCom"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !host.messageBoxes.isEmpty(); }, 60000));

    EXPECT_TRUE(*clicked);
    EXPECT_TRUE(host.messageBoxes.last().text.startsWith(QStringLiteral("The available ports is/are: ")));
    EXPECT_EQ(tarlink().ConnectStatus(), 0);
    EXPECT_TRUE(server->waitForStderr(QStringLiteral("client disconnected")));
}

// ---------------------------------------------------------------- auto send after a disconnect

TEST_F(ClientEndToEnd, AutoSendEndsWithOneMessageOnceTheConnectionIsGone)
{
    connectAndOpenPort1();
    QByteArray items;
    for (int i = 0; i < 30; ++i)
        items += "item" + QByteArray::number(i) + ",";
    const QString file = folder.writeFile(QStringLiteral("many.txt"), items);
    console->setFileChooser([&](QWidget*) { return file; });
    host.messageBoxes.clear();

    // The user clicks DisConnect while the second item waits.
    const auto clicked = onceWhileWaiting(*console, sent(*console, "item1"), [&] { console->cmdDisConnect_Click(); });
    console->cmdAuto_Click();

    EXPECT_TRUE(*clicked);
    EXPECT_FALSE(console->autoSending());
    const QString notConnected = QStringLiteral("This Terminal or the other terminal is not connected OR\r"
                                                "This Terminal or the other terminal was disconnected");
    EXPECT_EQ(messageTexts().count(notConnected), 1) << messageTexts().join(" | ").toStdString();
    // The third item was the one that could not go; nothing after it was tried.
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("!item0item1item2"));
    EXPECT_TRUE(readUntil("item0item1").contains("item0item1"));
}

// ---------------------------------------------------------------- pasting

TEST_F(ClientEndToEnd, PastedTextReachesThePortWholeAndInOrder)
{
    connectAndOpenPort1();
    QByteArray pasted;
    for (int i = 0; pasted.size() < 100 * 1024; ++i)
        pasted += "line " + QByteArray::number(i) + " of the pasted text\n";
    QGuiApplication::clipboard()->setText(QString::fromLatin1(pasted));

    type(box("txtSend"), 'a');
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    QApplication::sendEvent(box("txtSend"), &paste);
    type(box("txtSend"), 'z');

    const QByteArray expected = "a" + pasted + "z";
    const QByteArray got = readUntil(expected);
    EXPECT_TRUE(got == expected) << "got " << got.size() << " bytes of " << expected.size();
    EXPECT_FALSE(got.contains('\x16'));
    EXPECT_TRUE(messageTexts().isEmpty()) << messageTexts().join(" | ").toStdString();
}

// Setup Serial COM's OK names COM2 for the first port while COM3 is open there: the server refuses,
// and each box says the server's own reason rather than the general advice, naming the port as
// the console does (the server says "port 0").
TEST_F(ClientEndToEnd, ARefusedSetupSaysTheServersReasonAndTheAdviceWorks)
{
    connectAndOpenPort1();
    host.messageBoxes.clear();
    host.formScript = [](corvanet::FormModel& form) {
        if (auto* setup = qobject_cast<corvanet::SerialSetupForm*>(&form))
            setup->cmdOK_Click(); // COM2 behind the first port
    };
    console->cmdSetup_Click();
    const QString prefix = QStringLiteral("The port is not available! \r");
    ASSERT_TRUE(testsupport::waitUntil([&] { return host.messageBoxes.size() >= 2; }, 10000)) << messageTexts().join(" | ").toStdString();
    testsupport::settle(100);
    EXPECT_EQ(messageTexts(),
              (QStringList {prefix + QStringLiteral("COM3 (1st PORT) setup refused: COM3 is open: close it before choosing another port"),
                            prefix + QStringLiteral("COM3 (1st PORT) open refused: COM3 is already open")}));

    // What the guide says to do: DisConnect (the server closes the ports), Connect, Setup again.
    host.formScript = [this](corvanet::FormModel& form) {
        if (auto* setup = qobject_cast<corvanet::ClientSetupForm*>(&form)) {
            setup->txtHostRemote = hostName;
            setup->txtPortRemote = QString::number(port);
            setup->cmdConnect_Click();
        } else if (auto* serial = qobject_cast<corvanet::SerialSetupForm*>(&form)) {
            serial->cmdOK_Click();
        }
    };
    console->cmdDisConnect_Click();
    console->cmdConnect_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().ConnectStatus() == 7; }, 10000));
    host.messageBoxes.clear();
    console->cmdSetup_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !host.messageBoxes.isEmpty(); }, 10000));
    testsupport::settle(100);
    // The setup is taken; only the open of COM2, which this server does not serve, is refused.
    ASSERT_EQ(host.messageBoxes.size(), 1) << messageTexts().join(" | ").toStdString();
    EXPECT_TRUE(messageTexts()[0].startsWith(prefix + QStringLiteral("COM2 (1st PORT) open refused: "))) << messageTexts()[0].toStdString();
}

// Connected, Tab in TRANSMIT goes to the port like any other key.
TEST_F(ClientEndToEnd, TabInTransmitGoesToThePortWhileConnected)
{
    connectAndOpenPort1();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
    QApplication::sendEvent(box("txtSend"), &tab);
    EXPECT_TRUE(readUntil("\t").endsWith('\t'));
}
