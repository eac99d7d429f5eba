// The consoles' windows as a person meets them: setup dialogs that open over the console that
// asked for them and hold up only that console, message boxes that take the keyboard, a size
// below which no control is lost, and a way out of the transmit box by keyboard.
#include "DemoSupport.h"

#include "ClientConsole.h"
#include "MainWindow.h"
#include "HelpWindow.h"
#include "ServerConsole.h"

#include "corvanet/Tarlink.h"
#include "testing/RecordingHost.h"
#include "support/RowName.h"
#include "support/Wait.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>

using namespace demotest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

void pressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {}, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// A toolbar button of the main window, clicked as the window system delivers the click.
void clickToolbarButton(pelmora::MainWindow& main, const char* key)
{
    for (QAction* action : main.toolbar()->actions()) {
        if (action->data().toString() == QLatin1String(key)) {
            clickThroughWindow(main.toolbar()->widgetForAction(action));
            return;
        }
    }
    ADD_FAILURE() << "no toolbar button " << key;
}

} // namespace

// ---------------------------------------------------------------- the setup dialogs

namespace {

struct SetupDialogCase {
    const char* name;
    const char* consoleKey;  // the main window's button that opens the console
    const char* caption;     // of the dialog the console's button puts up
    std::function<void(pelmora::MainWindow&)> openDialog;
};

QWidget* ConsoleOf(pelmora::MainWindow& main, const char* key)
{
    return QLatin1String(key) == QLatin1String("Server") ? static_cast<QWidget*>(main.serverConsole())
                                                         : static_cast<QWidget*>(main.clientConsole());
}

const SetupDialogCase kSetupDialogs[] = {
    {"ServerSetup", "Server", "Tarlink - SetServer", [](pelmora::MainWindow& main) { main.serverConsole()->Command1_Click(); }},
    {"ClientSetup", "Client", "Tarlink - ClientSetup", [](pelmora::MainWindow& main) { main.clientConsole()->cmdConnect_Click(); }},
    // What "Setup Serial COM" shows once the console is connected.
    {"SerialSetup", "Client", "Tarlink GetSetup",
     [](pelmora::MainWindow& main) { main.clientConsole()->Tarlink1()->GetSerialSetup(); }},
};

class SetupDialog : public ::testing::TestWithParam<SetupDialogCase> {
protected:
    ScopedSystemFolder folder;
};

} // namespace

TEST_P(SetupDialog, OpensOverItsConsoleAndHoldsUpOnlyThatConsole)
{
    const SetupDialogCase& c = GetParam();
    pelmora::MainWindow main; // the consoles with their own hosts: real dialogs
    main.setExitHandler([] {});
    main.show();
    clickToolbarButton(main, c.consoleKey);
    QWidget* console = ConsoleOf(main, c.consoleKey);
    ASSERT_NE(console, nullptr);
    // Away from the middle of the screen, where a dialog of a fixed place would stand.
    console->move(10, 20);

    bool seen = false;
    DialogAnswerer answerer([&](QDialog* dialog) {
        if (seen || qobject_cast<QMessageBox*>(dialog))
            return;
        seen = true;
        EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(c.caption));
        // Transient for its console, so the window manager keeps and restores them together.
        EXPECT_EQ(dialog->parentWidget(), console);
        ASSERT_NE(dialog->windowHandle(), nullptr);
        EXPECT_EQ(dialog->windowHandle()->transientParent(), console->windowHandle());
        const QPoint offset = dialog->frameGeometry().center() - console->frameGeometry().center();
        EXPECT_LE(offset.manhattanLength(), 4) << "the dialog stands at " << dialog->x() << "," << dialog->y()
                                               << ", the console at " << console->x() << "," << console->y();

        // Minimised with its dialog, the console comes back from the main window's button,
        // which takes clicks while the dialog waits.
        console->setWindowState(Qt::WindowMinimized);
        clickToolbarButton(main, c.consoleKey);
        EXPECT_FALSE(console->windowState() & Qt::WindowMinimized);
        EXPECT_TRUE(dialog->isVisible());
        clickToolbarButton(main, "Help");
        EXPECT_TRUE(main.helpWindow()->isVisible()) << "the main window was held up by the dialog";
    });
    c.openDialog(main);
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Consoles, SetupDialog, ::testing::ValuesIn(kSetupDialogs), testsupport::RowName());

// ---------------------------------------------------------------- message boxes

namespace {

// A client console with its own host, that connects to a loopback listener which never
// answers when the client setup dialog is answered with Connect.
class ClientConsoleWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        console.show();
    }

    // Fills in the client setup dialog with the listener's address and presses its Connect.
    void connectThroughTheDialog(QDialog* dialog)
    {
        auto* host = dialog->findChild<QLineEdit*>(QStringLiteral("txtHostRemote"));
        auto* port = dialog->findChild<QLineEdit*>(QStringLiteral("txtPortRemote"));
        auto* connectButton = dialog->findChild<QPushButton*>(QStringLiteral("cmdConnect"));
        ASSERT_TRUE(host && port && connectButton);
        host->setText(QStringLiteral("127.0.0.1"));
        port->setText(QString::number(listener.serverPort()));
        connectButton->click();
    }

    ScopedSystemFolder folder;
    QTcpServer listener;
    pelmora::ClientConsole console;
};

// What a message box looked like when it came up, and whether Enter, pressed where the
// keyboard is, closed it.
struct BoxSeen {
    QString text;
    bool active = false;
    bool closedByEnter = false;
};

void LookAtBox(QMessageBox* box, BoxSeen& seen)
{
    seen.text = box->text();
    // The window system activates a new window a moment after it is shown.
    seen.active = testsupport::waitUntil([box] { return QApplication::activeWindow() == box; }, 3000);
    if (QWidget* keyboard = QApplication::focusWidget(); keyboard && keyboard->window() == box)
        pressKey(keyboard, Qt::Key_Return, {}, QStringLiteral("\r"));
    seen.closedByEnter = !box->isVisible();
}

} // namespace

TEST_F(ClientConsoleWindow, TheBoxAfterACancelledSetupTakesTheKeyboard)
{
    BoxSeen seen;
    DialogAnswerer answerer([&](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            LookAtBox(box, seen);
        // the setup dialog is answered with Escape
    });
    console.cmdConnect_Click();
    EXPECT_EQ(seen.text, QStringLiteral("IP address not Ecxist"));
    EXPECT_TRUE(seen.active);
    EXPECT_TRUE(seen.closedByEnter);
}

TEST_F(ClientConsoleWindow, ThePortListTakesTheKeyboard)
{
    BoxSeen seen;
    DialogAnswerer answerer([&](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            LookAtBox(box, seen);
        else
            connectThroughTheDialog(dialog);
    });
    console.cmdConnect_Click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return console.Tarlink1()->ConnectStatus() == 7; }, 10000));
    seen = {};
    console.cmdNumCom_Click();
    EXPECT_TRUE(seen.text.startsWith(QStringLiteral("The available ports is/are:"))) << seen.text.toStdString();
    EXPECT_TRUE(seen.active);
    EXPECT_TRUE(seen.closedByEnter);
}

// ---------------------------------------------------------------- the consoles' size

namespace {

struct ConsoleCase {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

const ConsoleCase kConsoles[] = {
    {"Client", [] { return std::make_unique<pelmora::ClientConsole>(); }},
    {"Server", [] { return std::make_unique<pelmora::ServerConsole>(); }},
};

class ConsoleSize : public ::testing::TestWithParam<ConsoleCase> {
protected:
    ScopedSystemFolder folder;
};

} // namespace

TEST_P(ConsoleSize, ShrinksNoFurtherThanItsControlsNeed)
{
    const std::unique_ptr<QWidget> console = GetParam().make();
    console->show();
    console->resize(120, 90); // as a person drags the window's corner inwards
    const QRect window = console->rect();
    for (QWidget* control : console->findChildren<QWidget*>()) {
        if (control->parentWidget() != console.get() || !control->isVisibleTo(console.get()))
            continue;
        EXPECT_TRUE(window.contains(control->geometry()))
            << control->objectName().toStdString() << " is cut off by a window of " << window.width() << "x"
            << window.height();
    }
}

INSTANTIATE_TEST_SUITE_P(Consoles, ConsoleSize, ::testing::ValuesIn(kConsoles), testsupport::RowName());

// ---------------------------------------------------------------- the keyboard in TRANSMIT

namespace {

struct FocusKeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;        // what the window system puts in the key event
    int expectedMove;    // 1 on to the next control, -1 back, 0 stays (and the key is sent)
};

const FocusKeyCase kFocusKeys[] = {
    {"CtrlTabMovesOn", Qt::Key_Tab, Qt::ControlModifier, QStringLiteral("\t"), 1},
    {"F6MovesOn", Qt::Key_F6, Qt::NoModifier, QString(), 1},
    {"CtrlShiftTabGoesBack", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, QString(), -1},
    {"ShiftF6GoesBack", Qt::Key_F6, Qt::ShiftModifier, QString(), -1},
    // Not connected, Tab cannot go to the port: it moves on rather than raise the message.
    {"TabMovesOnWhileNotConnected", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), 1},
    {"ShiftTabGoesBackWhileNotConnected", Qt::Key_Backtab, Qt::ShiftModifier, QString(), -1},
    {"TypingStillGoesOut", Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), 0},
};

class TransmitFocusKeys : public ::testing::TestWithParam<FocusKeyCase> {
protected:
    ScopedSystemFolder folder;
    corvanet::RecordingHost host;
};

} // namespace

TEST_P(TransmitFocusKeys, LeaveTheBoxWithoutSendingOrGoOut)
{
    const FocusKeyCase& c = GetParam();
    pelmora::ClientConsole console(&host);
    console.show();
    console.activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return console.isActiveWindow(); }));
    auto* txtSend = child<QPlainTextEdit>(&console, "txtSend");
    txtSend->setFocus();
    ASSERT_TRUE(txtSend->hasFocus());
    QWidget* next = txtSend->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus || !next->isEnabled() || !next->isVisible())
        next = next->nextInFocusChain();
    console.Tarlink1()->setTxData1(QStringLiteral("unchanged"));

    pressKey(txtSend, c.key, c.modifiers, c.text);

    if (c.expectedMove == 0) {
        EXPECT_TRUE(txtSend->hasFocus());
        EXPECT_EQ(console.Tarlink1()->TxData1().toString(), c.text);
    } else {
        EXPECT_FALSE(txtSend->hasFocus());
        if (c.expectedMove > 0) {
            EXPECT_EQ(QApplication::focusWidget(), next);
        }
        EXPECT_EQ(console.Tarlink1()->TxData1().toString(), QStringLiteral("unchanged"));
        EXPECT_TRUE(host.messageBoxes.isEmpty()) << "a key that only moves the focus tried to send";
        EXPECT_TRUE(txtSend->toPlainText().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, TransmitFocusKeys, ::testing::ValuesIn(kFocusKeys), testsupport::RowName());

// ---------------------------------------------------------------- a console brought back

namespace {

struct BroughtBackCase {
    const char* name;
    const char* key;            // the main window's button
    const char* firstControl;   // what takes the keyboard
    const char* nextControl;    // where Tab goes from there
};

const BroughtBackCase kBroughtBack[] = {
    {"Server", "Server", "Command1", "Command2"},
    {"Client", "Client", "Option1", "txtSend"},
};

class ConsoleBroughtBack : public ::testing::TestWithParam<BroughtBackCase> {
protected:
    ScopedSystemFolder folder;
    corvanet::RecordingHost host;
};

} // namespace

// Minimised and brought back from the toolbar, a console takes the keyboard at once: a control
// has the focus and Tab moves it, without a click first.
TEST_P(ConsoleBroughtBack, TakesTheKeyboardWithoutAClick)
{
    const BroughtBackCase& c = GetParam();
    pelmora::MainWindow main;
    main.setConsoleHost(&host);
    main.setExitHandler([] {});
    main.show();
    clickToolbarButton(main, c.key);
    QWidget* console = ConsoleOf(main, c.key);
    ASSERT_NE(console, nullptr);
    console->setWindowState(Qt::WindowMinimized);
    main.activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return main.isActiveWindow(); }));

    clickToolbarButton(main, c.key);
    ASSERT_TRUE(testsupport::waitUntil([&] { return console->isActiveWindow(); }));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no control takes the keys";
    EXPECT_EQ(focus->objectName(), QString::fromLatin1(c.firstControl));
    pressKey(focus, Qt::Key_Tab, {}, QStringLiteral("\t"));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.nextControl));
}

INSTANTIATE_TEST_SUITE_P(Consoles, ConsoleBroughtBack, ::testing::ValuesIn(kBroughtBack), testsupport::RowName());

namespace {

struct PressKeyCase {
    const char* name;
    Qt::Key key;
    QString text;
};

const PressKeyCase kPressKeys[] = {
    {"Return", Qt::Key_Return, QStringLiteral("\r")},
    {"Enter", Qt::Key_Enter, QStringLiteral("\r")},
    {"Space", Qt::Key_Space, QStringLiteral(" ")},
};

class ConsoleButtonKeys : public ::testing::TestWithParam<PressKeyCase> {
protected:
    ScopedSystemFolder folder;
    corvanet::RecordingHost host;
};

} // namespace

// A console's focused button is pressed by Return and Enter as by Space.
TEST_P(ConsoleButtonKeys, PressTheFocusedButton)
{
    const PressKeyCase& c = GetParam();
    pelmora::ServerConsole console(&host);
    console.show();
    console.activateWindow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return console.isActiveWindow(); }));
    auto* status = child<QPushButton>(&console, "Command2");
    status->setFocus();
    ASSERT_TRUE(status->hasFocus());
    host.messageBoxes.clear();
    pressKey(status, c.key, {}, c.text);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !host.messageBoxes.isEmpty(); }));
    EXPECT_EQ(host.messageBoxes[0].text, QStringLiteral("Closed"));
}

INSTANTIATE_TEST_SUITE_P(Keys, ConsoleButtonKeys, ::testing::ValuesIn(kPressKeys), testsupport::RowName());
