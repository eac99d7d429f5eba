// The user guide (the help document TARHELP) against what the program does: the numbers the
// serial setup dialog opens with, the messages a user meets, what Cancel in the setup dialogs
// does once a dialog was confirmed, what the port list shows when the answer is slow, what keys
// in TRANSMIT do, and the command it gives for starting a server without windows, run as
// written. Each test finds the guide's statement and then has the program do it.
#include "DemoSupport.h"

#include "ClientConsole.h"
#include "HelpWindow.h"
#include "Resources.h"
#include "ServerConsole.h"

#include "core/SetupConfirmations.h"
#include "core/SetupForms.h"
#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"
#include "support/Wait.h"

#include "settings/SerialSetupForm.h"
#include "support/TarlinkProcess.h"
#include "views/SerialSetupView.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace demotest;

namespace {

// The guide as the help window shows it, as plain text.
QString GuideText()
{
    ScopedSystemFolder folder; // empty: the built-in guide
    pelmora::HelpWindow help;
    EXPECT_TRUE(help.showDocument(QStringLiteral("TARHELP.hlp")));
    return help.browser()->toPlainText().simplified();
}

// Fails the test unless the guide says `statement` (blanks as the help window shows them).
void ExpectGuideSays(const QString& statement)
{
    EXPECT_TRUE(GuideText().contains(statement)) << "the guide does not say: " << statement.toStdString();
}

// The socket states of the control.
constexpr qint32 kListening = 2;
constexpr qint32 kConnected = 7;

// Answers the client setup dialog with the listener's address and its Connect button.
void ConfirmClientSetup(corvanet::FormModel& form, quint16 port)
{
    if (auto* setup = qobject_cast<corvanet::ClientSetupForm*>(&form)) {
        setup->txtHostRemote = QStringLiteral("127.0.0.1");
        setup->txtPortRemote = QString::number(port);
        setup->cmdConnect_Click();
    }
}

bool Said(const corvanet::RecordingHost& host, const QString& text)
{
    for (const auto& call : host.messageBoxes)
        if (call.text == text)
            return true;
    return false;
}

// Each test starts as a fresh run of the program: no setup dialog confirmed yet.
class UserGuideFacts : public ::testing::Test {
protected:
    void SetUp() override { corvanet::SetupConfirmations::instance().resetForTests(); }
    void TearDown() override { corvanet::SetupConfirmations::instance().resetForTests(); }

    ScopedSystemFolder folder;
    corvanet::RecordingHost host; // its dialogs close by their close box unless scripted
};

} // namespace

TEST(UserGuide, SaysWhichComPortNumbersTheSerialSetupDialogOpensWith)
{
    corvanet::SerialSetupForm form;
    corvanet::SerialSetupView dialog(form);
    auto* first = dialog.findChild<QLineEdit*>(QStringLiteral("txtComPort0"));
    auto* last = dialog.findChild<QLineEdit*>(QStringLiteral("txtComPort15"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);

    const QString guide = GuideText();
    EXPECT_FALSE(guide.contains(QStringLiteral("COM3 unless you change it")));
    const QString opensWith = QStringLiteral("opens with the numbers %1 to %2").arg(first->text(), last->text());
    EXPECT_TRUE(guide.contains(opensWith)) << opensWith.toStdString();
    EXPECT_TRUE(guide.contains(QStringLiteral("(%1 for port 1,").arg(first->text())));
}

TEST(UserGuide, QuotesTheMessagesAUserMeets)
{
    const QString guide = GuideText();
    for (const char* message : {"IP address not Ecxist", "Error has occur:", "No Presence of Server / Connect First",
                                "This Terminal or the other terminal is not connected OR"}) {
        EXPECT_TRUE(guide.contains(QString::fromLatin1(message))) << message;
    }
}

TEST(UserGuide, ItsTarlinkServeCommandStartsAServer)
{
    const QString guide = GuideText();
    const QRegularExpressionMatch command =
        QRegularExpression(QStringLiteral("tarlink serve( --[a-z]+ [^ ]+)+")).match(guide);
    ASSERT_TRUE(command.hasMatch()) << "the guide gives no tarlink serve command";
    QStringList arguments = command.captured(0).split(QLatin1Char(' '));
    arguments.removeFirst(); // the program's name
    // Run as written, but on a port the system picks, so the test does not depend on 1024 being free.
    const qsizetype listen = arguments.indexOf(QStringLiteral("--listen"));
    ASSERT_GE(listen, 0);
    arguments[listen + 1] = QStringLiteral("0");

    testsupport::TarlinkProcess server(arguments);
    EXPECT_TRUE(server.waitForStderr(QStringLiteral("listening on"))) << server.stderrText().toStdString();
    EXPECT_TRUE(server.isRunning());
}

TEST_F(UserGuideFacts, ClientCancelConnectsToTheLastHostOnceAConnectWasConfirmed)
{
    ExpectGuideSays(QStringLiteral("connects nowhere only as long as no connect has been confirmed in this run of "
                                   "Pelmora: the console then says \"IP address not Ecxist\" at once."));
    ExpectGuideSays(QStringLiteral("Once you have clicked the dialog's Connect, Cancel in the same console connects "
                                   "again to the host and port you confirmed last, just as Connect would"));
    ExpectGuideSays(QStringLiteral("A console you open afresh (after closing it, or after opening the server "
                                   "console) starts from its saved settings, which name no host: there Cancel tries "
                                   "to connect to no host, and the console says \"IP address not Ecxist\"."));
    const QString notExist = QStringLiteral("IP address not Ecxist");
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    {
        pelmora::ClientConsole first(&host);
        first.cmdConnect_Click(); // cancelled, nothing confirmed yet
        EXPECT_TRUE(Said(host, notExist));

        host.formScript = [&](corvanet::FormModel& form) { ConfirmClientSetup(form, server.serverPort()); };
        first.cmdConnect_Click();
        ASSERT_TRUE(testsupport::waitUntil([&] { return first.Tarlink1()->ConnectStatus() == kConnected; }, 10000));
        first.cmdDisConnect_Click();

        host.formScript = nullptr; // cancelled again
        host.messageBoxes.clear();
        first.cmdConnect_Click();
        EXPECT_TRUE(testsupport::waitUntil([&] { return first.Tarlink1()->ConnectStatus() == kConnected; }, 10000));
        EXPECT_FALSE(Said(host, notExist));
    }
    // A console opened after the first was closed; its dialog is cancelled.
    host.messageBoxes.clear();
    pelmora::ClientConsole second(&host);
    second.cmdConnect_Click();
    EXPECT_TRUE(testsupport::waitUntil([&] { return Said(host, notExist); }, 10000));
    EXPECT_NE(second.Tarlink1()->ConnectStatus(), kConnected);
}

TEST_F(UserGuideFacts, ServerCancelListensAgainOnceTheDialogWasApplied)
{
    ExpectGuideSays(QStringLiteral("Cancel (or Esc, or the dialog's close box) starts nothing the first time; once "
                                   "you have applied this dialog in this run of Pelmora, Cancel listens again, on "
                                   "the port you applied last."));
    quint16 port = 0;
    {
        QTcpServer probe; // a port that is free now
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    pelmora::ServerConsole console(&host);
    console.Command1_Click(); // cancelled, nothing applied yet
    EXPECT_NE(console.Tarlink1()->ConnectStatus(), kListening);

    host.formScript = [&](corvanet::FormModel& form) {
        if (auto* setup = qobject_cast<corvanet::ServerSetupForm*>(&form)) {
            setup->txtPortLocal = QString::number(port);
            setup->cmdApply_Click();
        }
    };
    console.Command1_Click();
    ASSERT_EQ(console.Tarlink1()->ConnectStatus(), kListening);
    console.Command3_Click(); // Disconnect

    host.formScript = nullptr;
    console.Command1_Click(); // cancelled
    EXPECT_EQ(console.Tarlink1()->ConnectStatus(), kListening);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(testsupport::waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }, 10000));
}

TEST_F(UserGuideFacts, PortListShowsNothingAfterTheColonWhenTheAnswerIsSlow)
{
    const QString guide = GuideText();
    EXPECT_FALSE(guide.contains(QStringLiteral("disconnects at once")));
    ExpectGuideSays(QStringLiteral("waits only a moment for the answer, too short to click anything else"));
    ExpectGuideSays(QStringLiteral("when the answer is slower than that, nothing after the colon"));
    QTcpServer silent; // takes the connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    host.formScript = [&](corvanet::FormModel& form) { ConfirmClientSetup(form, silent.serverPort()); };
    pelmora::ClientConsole console(&host);
    console.cmdConnect_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return console.Tarlink1()->ConnectStatus() == kConnected; }, 10000));
    host.messageBoxes.clear();
    console.cmdNumCom_Click();
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("The available ports is/are: \r"));
}

TEST_F(UserGuideFacts, KeysInTransmitWhileNotConnectedBringTheMessage)
{
    ExpectGuideSays(QStringLiteral("While the console is not connected, each character you type in TRANSMIT brings up "
                                   "the message \"This Terminal or the other terminal is not connected OR This Terminal "
                                   "or the other terminal was disconnected\"; Tab then moves on to the next control "
                                   "instead."));
    pelmora::ClientConsole console(&host);
    auto* txtSend = console.findChild<QPlainTextEdit*>(QStringLiteral("txtSend"));
    ASSERT_NE(txtSend, nullptr);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(txtSend, &key);
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text.simplified(),
              QStringLiteral("This Terminal or the other terminal is not connected OR This Terminal or the other "
                             "terminal was disconnected"));
}

TEST(UserGuide, NamesTheKeysThatLeaveTransmit)
{
    // What the keys do is held by the console's keyboard tests; here, that the guide names them.
    ExpectGuideSays(QStringLiteral("To leave a TRANSMIT box, press Ctrl+Tab or F6 to move on to the next control, "
                                   "and Ctrl+Shift+Tab or Shift+F6 to go back."));
}
