// The client console frmClient without a server: its controls and states, the messages of a
// console that is not connected, the receive display, typing and the auto-send file.
#include "DemoSupport.h"

#include "ClientConsole.h"
#include "FormBuilder.h"

#include "core/SetupForms.h"
#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QGroupBox>
#include <QMenu>
#include <QMimeData>
#include <QTcpServer>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace demotest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// These are the seven command buttons of the console. The cancelled-connect test checks each of
// them by name.
const char* const kButtons[] = {"cmdAuto", "cmdConnect", "cmdSetup", "cmdStatus", "cmdRead", "cmdNumCom",
                                "cmdDisConnect"};

class ClientConsoleTest : public ::testing::Test {
protected:
    // Each test gets a new console on the recording host. Destroying it in TearDown ends it while
    // the host, the listener and the folder still exist.
    void SetUp() override { console = std::make_unique<pelmora::ClientConsole>(&host); }
    void TearDown() override { console.reset(); }

    corvanet::Tarlink& tarlink() const { return *console->Tarlink1(); }
    QPlainTextEdit* box(const char* name) const { return child<QPlainTextEdit>(console.get(), name); }
    QPushButton* button(const char* name) const { return child<QPushButton>(console.get(), name); }
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto& call : host.messageBoxes)
            texts << call.text;
        return texts;
    }
    // The press and release are delivered straight to the widget, without waiting for the event
    // loop. The text is the character the key carries, and it is empty for keys that have none.
    void type(QPlainTextEdit* target, Qt::Key key, const QString& text, Qt::KeyboardModifiers modifiers = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
        QApplication::sendEvent(target, &release);
    }

    // Connects the console to a plain loopback listener, so what it sends has somewhere to go.
    void connectToListener()
    {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        // The script fills only the client setup dialog and presses Connect. qobject_cast leaves
        // any other form that runs untouched.
        host.formScript = [this](corvanet::FormModel& form) {
            if (auto* setup = qobject_cast<corvanet::ClientSetupForm*>(&form)) {
                setup->txtHostRemote = QStringLiteral("127.0.0.1");
                setup->txtPortRemote = QString::number(listener.serverPort());
                setup->cmdConnect_Click();
            }
        };
        console->cmdConnect_Click();
        // The wait for the connect to finish is given a longer limit than the default.
        ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().ConnectStatus() == 7; }, 10000));
        // Message boxes shown while connecting are dropped, so tests can expect an empty list when
        // their own sends succeed.
        host.messageBoxes.clear();
    }

    // The folder receives the pictures and the auto-send files that the tests write, and tests
    // read their paths from it.
    ScopedSystemFolder folder;
    QTcpServer listener;
    corvanet::RecordingHost host;
    std::unique_ptr<pelmora::ClientConsole> console;
};

// This is the message the send path shows when nothing is connected, and the auto-send test
// expects it after the file prompt.
const QString kSendFailed = QStringLiteral("This Terminal or the other terminal is not connected OR\r"
                                           "This Terminal or the other terminal was disconnected");

} // namespace

// ---------------------------------------------------------------- controls at load

class ClientControls : public ClientConsoleTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(ClientControls, StandAsDesignedAtLoad)
{
    expectStandsAsDesigned(console.get(), GetParam());
}

// Every button except cmdConnect has false in the last column, and so do the second frame and its
// contents, while the rest have true.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClientControls,
    ::testing::Values(
        ControlRow {"Label5", "Label5", "Tarlink", 360, 120, 2175, 495, true},
        ControlRow {"Label6", "Label6", "CLIENT", 360, 600, 1335, 375, true},
        ControlRow {"Option1", "Option1", "Single Port", 4560, 840, 1215, 375, true},
        ControlRow {"Option2", "Option2", "Dual Port", 6000, 840, 1215, 375, true},
        ControlRow {"Frame1", "Frame1", "1st PORT", 120, 1320, 7095, 2415, true},
        ControlRow {"Label1", "Label1", "TRANSMIT", 120, 600, 855, 255, true},
        ControlRow {"txtSend", "txtSend", "", 1080, 240, 5535, 855, true},
        ControlRow {"Label2", "Label2", "RECEIVE", 120, 1560, 855, 255, true},
        ControlRow {"txtReceive", "txtReceive", "", 1080, 1320, 5535, 855, true},
        ControlRow {"Frame2", "Frame2", "2nd PORT", 120, 3960, 7095, 2415, false},
        ControlRow {"Label3", "Label3", "TRANSMIT", 120, 600, 855, 255, false},
        ControlRow {"txtsend2", "txtsend2", "", 1080, 240, 5535, 855, false},
        ControlRow {"Label4", "Label4", "RECEIVE", 120, 1560, 735, 255, false},
        ControlRow {"txtreceive2", "txtreceive2", "", 1080, 1320, 5535, 855, false},
        ControlRow {"cmdAuto", "cmdAuto", "Auto Send Data", 7320, 360, 1215, 495, false},
        ControlRow {"cmdConnect", "cmdConnect", "Connect", 7320, 1320, 1215, 495, true},
        ControlRow {"cmdSetup", "cmdSetup", "Setup Serial COM", 7320, 2160, 1215, 495, false},
        ControlRow {"cmdStatus", "cmdStatus", "Status", 7320, 3120, 1215, 495, false},
        ControlRow {"cmdRead", "cmdRead", "Read Enable", 7320, 3960, 1215, 495, false},
        ControlRow {"cmdNumCom", "cmdNumCom", "Available COM", 7320, 4800, 1215, 495, false},
        ControlRow {"cmdDisConnect", "cmdDisConnect", "DisConnect", 7320, 5640, 1215, 495, false}),
    testsupport::RowName());

TEST_F(ClientConsoleTest, LoadsAsAClientWithItsStoredSettings)
{
    EXPECT_EQ(console->windowTitle(), QStringLiteral("Client"));
    EXPECT_EQ(console->size(), QSize(px(8850), px(6840)));
    EXPECT_EQ(console->pictureSource(), QStringLiteral(":/pelmora/backgrounds/frmClient.jpg"));
    EXPECT_EQ(tarlink().TerminalType(), QStringLiteral("Client"));
    // RxData1 is on from the start, and the client timer runs with an interval of 1, which is how
    // the receive display later picks up data.
    EXPECT_TRUE(tarlink().RxData1());
    // The stored settings: COM 3 everywhere but port index 9, which names COM 11.
    EXPECT_EQ(tarlink().ComPort1(), 3);
    EXPECT_EQ(tarlink().ComPort2(), 3);
    EXPECT_EQ(tarlink().ComPort9(), 3);
    EXPECT_EQ(tarlink().ComPort10(), 11);
    EXPECT_EQ(tarlink().ComPort16(), 3);
    EXPECT_EQ(console->portMode(), 1);
    EXPECT_TRUE(child<QRadioButton>(console.get(), "Option1")->isChecked());
    EXPECT_TRUE(console->tmrClient().isActive());
    EXPECT_EQ(console->tmrClient().interval(), 1);
    EXPECT_TRUE(host.messageBoxes.isEmpty());
}

TEST_F(ClientConsoleTest, TakesTheLargePictureOnAn800PixelScreen)
{
    // The picture file is written into the folder before a second console is built under an
    // 800-pixel screen width. That console takes the file from the folder instead of the resource
    // the default console shows.
    folder.writePicture(QStringLiteral("CLIENT.jpg"));
    ScopedScreenWidth screen(800);
    pelmora::ClientConsole wide(&host);
    EXPECT_EQ(wide.pictureSource(), QDir(folder.path()).filePath(QStringLiteral("CLIENT.jpg")));
}

// ---------------------------------------------------------------- buttons without a server

TEST_F(ClientConsoleTest, StatusWhenNeverConnectedShowsClosed)
{
    console->cmdStatus_Click();
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Closed"));
    EXPECT_EQ(host.messageBoxes[0].style, 0);
}

TEST_F(ClientConsoleTest, CancelledConnectSaysIpAddressNotEcxistAndEnablesEveryButton)
{
    // Cancelling the dialog still shows a message. The text is compared exactly, spelling
    // included, and afterwards all seven buttons are enabled.
    console->cmdConnect_Click(); // the recording host closes the dialog with its close box
    EXPECT_EQ(host.formsRun, QStringList {"frmClientSetup"});
    ASSERT_FALSE(host.messageBoxes.isEmpty());
    EXPECT_EQ(host.messageBoxes.last().text, QStringLiteral("IP address not Ecxist"));
    EXPECT_EQ(host.messageBoxes.last().style, 0);
    for (const char* name : kButtons)
        EXPECT_TRUE(button(name)->isEnabled()) << name;
    EXPECT_EQ(tarlink().TerminalType(), QStringLiteral("Client"));

    console->cmdDisConnect_Click(); // the buttons stay as they are
    for (const char* name : kButtons)
        EXPECT_TRUE(button(name)->isEnabled()) << name;
}

namespace {

// The handler is a member function pointer, called on the fixture's console, so every row goes
// through the same not-connected check.
struct NotConnectedCase {
    std::string name;
    void (pelmora::ClientConsole::*handler)();
};

} // namespace

class ClientNotConnected : public ClientConsoleTest, public ::testing::WithParamInterface<NotConnectedCase> {};

TEST_P(ClientNotConnected, ShowsTheStopMessageAndSendsNothing)
{
    // The recording host answers the next message box with TryAgain. The console keeps that
    // answer, and lastNotConnectedAnswer reads it back.
    host.queueAnswer(corvanet::Host::TryAgain);
    ((*console).*GetParam().handler)();
    ASSERT_EQ(host.messageBoxes.size(), 1);
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("No Presence of Server / Connect First"));
    EXPECT_EQ(host.messageBoxes[0].style, 22);
    EXPECT_EQ(host.messageBoxes[0].title, QStringLiteral("Status"));
    EXPECT_EQ(console->lastNotConnectedAnswer(), int(corvanet::Host::TryAgain));
    EXPECT_TRUE(host.formsRun.isEmpty()); // no serial setup dialog
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientNotConnected,
                         ::testing::Values(NotConnectedCase {"AvailableCom", &pelmora::ClientConsole::cmdNumCom_Click},
                                           NotConnectedCase {"ReadEnable", &pelmora::ClientConsole::cmdRead_Click},
                                           NotConnectedCase {"SetupSerialCom", &pelmora::ClientConsole::cmdSetup_Click}),
                         testsupport::RowName());

TEST_F(ClientConsoleTest, PortModeSwitchesTheSecondFrame)
{
    auto* frame2 = child<QGroupBox>(console.get(), "Frame2");
    // Choosing Dual Port enables the second frame and its transmit box, and choosing Single Port
    // disables them again while the first frame stays enabled.
    child<QRadioButton>(console.get(), "Option2")->click();
    EXPECT_EQ(console->portMode(), 2);
    EXPECT_TRUE(frame2->isEnabled());
    EXPECT_TRUE(box("txtsend2")->isEnabled());

    child<QRadioButton>(console.get(), "Option1")->click();
    EXPECT_EQ(console->portMode(), 1);
    EXPECT_FALSE(frame2->isEnabled());
    EXPECT_FALSE(box("txtsend2")->isEnabled());
    EXPECT_TRUE(child<QGroupBox>(console.get(), "Frame1")->isEnabled());
}

TEST_F(ClientConsoleTest, DelayRunsTheWaitingEventsOncePerPass)
{
    int ran = 0;
    // The zero-delay timer is queued but does not run until the console's delay lets events be
    // processed. delay(0) runs no pass and delay(1) runs one pass, which is when it runs.
    QTimer::singleShot(0, console.get(), [&] { ++ran; });
    console->delay(0);
    EXPECT_EQ(ran, 0);
    console->delay(1);
    EXPECT_EQ(ran, 1);
}

// ---------------------------------------------------------------- the receive display

namespace {

struct ReceiveCase {
    std::string name;
    int port; // 1 or 2
    QString received;
    QString shown;
};

} // namespace

class ClientReceiveDisplay : public ClientConsoleTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ClientReceiveDisplay, ShowsWhatThePortReceivedAndEmptiesTheVariable)
{
    const ReceiveCase& row = GetParam();
    // The receive variable is set through the Qt property system by name. setProperty returns true
    // only for a declared property, so a wrong name fails the test at once.
    const QByteArray property = row.port == 1 ? "vDataReceive1" : "vDataReceive2";
    QPlainTextEdit* shownIn = box(row.port == 1 ? "txtReceive" : "txtreceive2");
    QPlainTextEdit* other = box(row.port == 1 ? "txtreceive2" : "txtReceive");

    ASSERT_TRUE(tarlink().setProperty(property, row.received));
    // The console's timer shows the text and empties the variable, so an empty property means the
    // display has been updated.
    ASSERT_TRUE(testsupport::waitUntil([&] { return tarlink().property(property).toString().isEmpty(); }));
    EXPECT_EQ(shownIn->toPlainText(), row.shown);
    EXPECT_TRUE(other->toPlainText().isEmpty());
}

// When the first character is a control character, the whole piece is replaced by that character's
// name in angle brackets, so "\rABC" shows only "<CR>". A piece that starts with a letter or with
// 0xB0 is shown whole.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClientReceiveDisplay,
    ::testing::Values(ReceiveCase {"LettersOnPort1", 1, "hello", "hello"},
                      ReceiveCase {"CarriageReturnFirstShowsItsNameOnly", 1, "\rABC", "<CR>"},
                      ReceiveCase {"EscapeFirstShowsItsNameOnly", 1, "\x1b[0m", "<ESC>"},
                      ReceiveCase {"LineEndAtTheEndShownWhole", 1, "OK\r\n", "OK\n"},
                      ReceiveCase {"HighCharacterFirstShownWhole", 1, QString(QChar(0xB0)) + "C",
                                   QString(QChar(0xB0)) + "C"},
                      ReceiveCase {"LettersOnPort2", 2, "second", "second"},
                      ReceiveCase {"ControlCharacterOnPort2", 2, QString(QChar(2)) + "data", "<STX>"}),
    testsupport::RowName());

TEST_F(ClientConsoleTest, ReceiveDisplayAppendsEachPieceWithoutSeparator)
{
    // The pieces "ab", a lone CR and "cd" build up as "ab", "ab<CR>" and "ab<CR>cd", with each
    // piece appended to what the box already holds.
    tarlink().setvDataReceive1(QStringLiteral("ab"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return box("txtReceive")->toPlainText() == "ab"; }));
    tarlink().setvDataReceive1(QString(QChar(13)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return box("txtReceive")->toPlainText() == "ab<CR>"; }));
    tarlink().setvDataReceive1(QStringLiteral("cd"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return box("txtReceive")->toPlainText() == "ab<CR>cd"; }));
}

// ---------------------------------------------------------------- typing

TEST_F(ClientConsoleTest, EachKeyTypedIsTheTransmitTextOfItsPort)
{
    // Each keypress sets the port's transmit text to that key's own character, not to the whole
    // box.
    type(box("txtSend"), Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(tarlink().TxData1().toString(), QStringLiteral("a"));
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("a")); // the key also takes its effect

    type(box("txtSend"), Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_EQ(tarlink().TxData1().toString(), QStringLiteral("\r"));

    // After switching to two ports, keys typed in the second box go to TxData2, and TxData1 keeps
    // the carriage return it last had.
    child<QRadioButton>(console.get(), "Option2")->click();
    type(box("txtsend2"), Qt::Key_Z, QStringLiteral("z"));
    EXPECT_EQ(tarlink().TxData2().toString(), QStringLiteral("z"));
    EXPECT_EQ(tarlink().TxData1().toString(), QStringLiteral("\r"));
}

TEST_F(ClientConsoleTest, KeysWithoutACharacterSendNothing)
{
    tarlink().setTxData1(QStringLiteral("unchanged"));
    // Shift carries no text, so nothing is sent and the preset value remains.
    type(box("txtSend"), Qt::Key_Shift, QString());
    EXPECT_EQ(tarlink().TxData1().toString(), QStringLiteral("unchanged"));
}

TEST_F(ClientConsoleTest, DeleteSendsNothingAndStillDeletes)
{
    box("txtSend")->setPlainText(QStringLiteral("ab"));
    box("txtSend")->moveCursor(QTextCursor::Start);
    tarlink().setTxData1(QStringLiteral("unchanged"));
    host.messageBoxes.clear();
    // Delete carries the character 0x7F but sends nothing and shows no message. It still removes
    // the character after the cursor, so "ab" becomes "b".
    type(box("txtSend"), Qt::Key_Delete, QString(QChar(0x7F)));
    EXPECT_EQ(tarlink().TxData1().toString(), QStringLiteral("unchanged"));
    EXPECT_TRUE(host.messageBoxes.isEmpty()); // nothing was tried
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("b"));
}

TEST_F(ClientConsoleTest, CtrlWithALetterSendsItsControlCode)
{
    // With Ctrl held, A carries character 1, and that control code becomes the transmit text.
    type(box("txtSend"), Qt::Key_A, QString(QChar(1)), Qt::ControlModifier);
    EXPECT_EQ(tarlink().TxData1().toString(), QString(QChar(1)));
}

// ---------------------------------------------------------------- pasting and dropping

namespace {

struct PasteCase {
    std::string name;
    // Puts `text` into the transmit box the way a user would.
    std::function<void(QPlainTextEdit* box, const QString& text)> insert;
};

// Only the press is sent, and its text is the control code that Ctrl+V carries. The clipboard is
// set first so the box pastes the given text.
void PasteWithCtrlV(QPlainTextEdit* box, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
    QApplication::sendEvent(box, &press);
}

// The paste action is found by its object name in the standard context menu. A failing ASSERT here
// returns from this helper only, and the test's own checks then fail.
void PasteFromTheContextMenu(QPlainTextEdit* box, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    std::unique_ptr<QMenu> menu(box->createStandardContextMenu());
    QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled());
    paste->trigger();
}

// The enter and move events come before the drop, all at the centre of the viewport, as they would
// in a real drag.
void Drop(QPlainTextEdit* box, const QString& text)
{
    QMimeData data;
    data.setText(text);
    const QPoint at = box->viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &drop);
}

} // namespace

class ClientPaste : public ClientConsoleTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(ClientPaste, SendsThePastedTextAsItEntersTheBox)
{
    // Connecting first gives the sends somewhere to go, so no failure message appears.
    connectToListener();
    QStringList sent; // the transmit text of each send, in order
    // One typed key is sent first. The paste is then expected as a single send holding the whole
    // pasted text, line ends included.
    type(box("txtSend"), Qt::Key_X, QStringLiteral("x"));
    sent << tarlink().TxData1().toString();
    const QString text = QStringLiteral("pasted, with\nline ends\n");
    GetParam().insert(box("txtSend"), text);
    sent << tarlink().TxData1().toString();

    EXPECT_EQ(sent, (QStringList {"x", text}));
    EXPECT_TRUE(box("txtSend")->toPlainText().contains(text));
    // On failure, all message texts are printed joined.
    EXPECT_TRUE(host.messageBoxes.isEmpty()) << messageTexts().join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Rows, ClientPaste,
                         ::testing::Values(PasteCase {"CtrlV", PasteWithCtrlV},
                                           PasteCase {"ContextMenu", PasteFromTheContextMenu},
                                           PasteCase {"Drop", Drop}),
                         testsupport::RowName());

// ---------------------------------------------------------------- auto send

TEST_F(ClientConsoleTest, AutoSendSendsEachItemOfTheFileInTurn)
{
    connectToListener();
    // The items are split at commas and line ends, and the space after the comma is dropped, which
    // gives "one", "two" and "three".
    const QString file = folder.writeFile(QStringLiteral("items.txt"), "one, two\nthree\n");
    QStringList seen; // the transmit text at each item, read while the next waits
    QTimer watch;
    // The timer fires during the waits between items and records TxData1 each time it has changed,
    // so the list shows every item sent, in order.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString now = tarlink().TxData1().toString();
        if (seen.isEmpty() || seen.last() != now)
            seen << now;
    });
    watch.start(0);
    // The chooser replaces the file dialog and returns the path written above.
    console->setFileChooser([&](QWidget*) { return file; });

    console->cmdAuto_Click();

    ASSERT_FALSE(host.messageBoxes.isEmpty());
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Select a textfile to send"));
    // The items are appended to the box without a separator.
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("onetwothree"));
    EXPECT_EQ(seen, (QStringList {"one", "two", "three"}));
    EXPECT_FALSE(console->autoSending());
}

TEST_F(ClientConsoleTest, AutoSendKeepsACommaInsideQuotes)
{
    // The quotes keep the comma inside one item, and they are removed from both the box and the
    // sent text.
    const QString file = folder.writeFile(QStringLiteral("quoted.txt"), "\"AT+X=1,2\"\n");
    console->setFileChooser([&](QWidget*) { return file; });
    console->cmdAuto_Click();
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("AT+X=1,2"));
    EXPECT_EQ(tarlink().TxData1().toString(), QStringLiteral("AT+X=1,2"));
}

TEST_F(ClientConsoleTest, AutoSendOfAnEmptyFileSendsNothing)
{
    const QString file = folder.writeFile(QStringLiteral("empty.txt"), "");
    box("txtSend")->setPlainText(QStringLiteral("typed"));
    tarlink().setTxData1(QStringLiteral("before"));
    console->setFileChooser([&](QWidget*) { return file; });
    console->cmdAuto_Click();
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("typed"));
    EXPECT_EQ(tarlink().TxData1().toString(), QStringLiteral("before"));
    // The only message is the prompt shown before a file is chosen.
    EXPECT_EQ(messageTexts(), QStringList {"Select a textfile to send"});
}

TEST_F(ClientConsoleTest, AutoSendWithoutAConnectionStopsAtTheFirstItemWithOneMessage)
{
    const QString file = folder.writeFile(QStringLiteral("items.txt"), "one, two\nthree\n");
    console->setFileChooser([&](QWidget*) { return file; });
    console->cmdAuto_Click();
    // The first send fails, so auto-send stops after putting "one" in the box and showing one
    // failure message.
    EXPECT_EQ(messageTexts(), (QStringList {"Select a textfile to send", kSendFailed}));
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("one"));
    EXPECT_FALSE(console->autoSending());
}

TEST_F(ClientConsoleTest, ClosingTheConsoleStopsAnAutoSend)
{
    connectToListener();
    const QString file = folder.writeFile(QStringLiteral("items.txt"), "a,b,c,d,e,f");
    console->setFileChooser([&](QWidget*) { return file; });
    console->show();
    // The close is armed to run once, while the console waits after sending "b". Auto-send
    // therefore ends with "ab" shown, and the connection is no longer open.
    const auto closed = onceWhileWaiting(*console, sent(*console, "b"), [&] { console->close(); });
    console->cmdAuto_Click();
    EXPECT_TRUE(*closed);
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("ab"));
    EXPECT_FALSE(console->autoSending());
    EXPECT_EQ(tarlink().ConnectStatus(), 0);
}

TEST_F(ClientConsoleTest, AutoSendWithoutAChosenFileDoesNothing)
{
    // An empty name from the chooser, as from a cancelled dialog, leaves the box empty and starts
    // no auto-send.
    console->setFileChooser([](QWidget*) { return QString(); });
    console->cmdAuto_Click();
    EXPECT_TRUE(box("txtSend")->toPlainText().isEmpty());
    EXPECT_FALSE(console->autoSending());
}

TEST_F(ClientConsoleTest, SecondAutoSendWhileOneRunsIsRefused)
{
    connectToListener();
    const QString file = folder.writeFile(QStringLiteral("two.txt"), "a,b");
    int chosen = 0;
    bool nestedReturned = false;
    // On the first choice, a second cmdAuto_Click is queued. It runs inside the first auto-send's
    // waits, and it must return without asking for a file or showing the prompt again.
    console->setFileChooser([&](QWidget*) {
        if (++chosen == 1)
            QTimer::singleShot(0, console.get(), [&] {
                console->cmdAuto_Click();
                nestedReturned = true;
            });
        return file;
    });
    console->cmdAuto_Click();
    EXPECT_TRUE(nestedReturned);
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(messageTexts().count(QStringLiteral("Select a textfile to send")), 1);
    // Only the first run's two items reach the box.
    EXPECT_EQ(box("txtSend")->toPlainText(), QStringLiteral("ab"));
}

// ---------------------------------------------------------------- places by window state

namespace {

// For each row, the last two numbers equal the designed top and left of that control in the rows
// above, as with cmdConnect at 1320 and 7320. The last three rows repeat their first pair in the
// second.
const PlaceRow kClientPlaces[] = {
    {"cmdConnect", 2020, 8220, 1320, 7320}, {"cmdSetup", 2860, 8220, 2160, 7320},
    {"cmdStatus", 3820, 8220, 3120, 7320},  {"cmdRead", 4660, 8220, 3960, 7320},
    {"cmdNumCom", 5500, 8220, 4800, 7320},  {"cmdDisConnect", 6340, 8220, 5640, 7320},
    {"Frame1", 2020, 1020, 1320, 120},      {"Frame2", 4660, 1020, 3960, 120},
    {"Label5", 820, 1260, 120, 360},        {"Label6", 1300, 1260, 600, 360},
    // never moved
    {"cmdAuto", 360, 7320, 360, 7320},      {"Option1", 840, 4560, 840, 4560},
    {"Option2", 840, 6000, 840, 6000},
};

} // namespace

class ClientPlaces : public ClientConsoleTest, public ::testing::WithParamInterface<WindowStateCase> {};

TEST_P(ClientPlaces, FollowTheWindowState)
{
    expectPlacesFollowState(console.get(), kClientPlaces, GetParam());
    // Whatever the window state, the Connect button keeps its designed size of 1215 by 495.
    EXPECT_EQ(button("cmdConnect")->size(), corvanet::Twips::size(1215, 495));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClientPlaces,
    windowStateCases(), testsupport::RowName());
