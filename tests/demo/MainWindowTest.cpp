// The main window frmmain: menu, toolbar and its dispatch, the consoles it opens, the texts
// that move with the window state, and the background for 800-pixel screens.
#include "DemoSupport.h"

#include "ClientConsole.h"
#include "HelpWindow.h"
#include "MainWindow.h"
#include "PictureSurface.h"
#include "ServerConsole.h"

#include "core/SetupForms.h"
#include "core/Tarlink.h"
#include "testing/RecordingHost.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <functional>

using namespace demotest;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

// A main window with recorded consoles, a counted exit and a network tool that leaves a mark.
class MainWindowTest : public ::testing::Test {
protected:
    // Points the network settings tool variable at a touch command that creates the marker file in
    // the scratch folder, so a test can tell whether TCP/IP started the tool by looking for that
    // file. The window is built only after the variable is set, and it gets the recording host and
    // a counting exit handler before it is shown.
    void SetUp() override
    {
        // Keeps the caller's value for TearDown; qgetenv gives a null array when the variable is
        // unset, and TearDown uses that to choose between unsetting and restoring.
        m_oldTool = qgetenv("PELMORA_NETWORK_SETTINGS");
        marker = QDir(scratch.path()).filePath(QStringLiteral("network-settings-started"));
        // The marker path is quoted so that a scratch path with spaces reaches touch as one
        // argument.
        qputenv("PELMORA_NETWORK_SETTINGS", QStringLiteral("/usr/bin/touch \"%1\"").arg(marker).toLocal8Bit());
        window = std::make_unique<pelmora::MainWindow>();
        window->setConsoleHost(&host);
        // Exit is counted rather than carried out, so tests can check how many times the window
        // asked to end the program.
        window->setExitHandler([this] { ++exits; });
        window->show();
    }
    void TearDown() override
    {
        // The window is destroyed before the environment is restored, so nothing it does while
        // going away sees the caller's tool.
        window.reset();
        if (m_oldTool.isNull())
            qunsetenv("PELMORA_NETWORK_SETTINGS");
        else
            qputenv("PELMORA_NETWORK_SETTINGS", m_oldTool);
    }

    // Returns each toolbar action's data string, which is the key that dispatch compares, in
    // toolbar order.
    QStringList toolbarKeys() const
    {
        QStringList keys;
        for (QAction* action : window->toolbar()->actions())
            keys << action->data().toString();
        return keys;
    }

    ScopedSystemFolder folder;
    QTemporaryDir scratch;
    QString marker;
    corvanet::RecordingHost host;
    // Held in a unique_ptr so that TearDown can choose when the window is destroyed.
    std::unique_ptr<pelmora::MainWindow> window;
    int exits = 0;

private:
    QByteArray m_oldTool;
};

} // namespace

TEST_F(MainWindowTest, HasItsCaptionIconPictureAndSize)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Main"));
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->surface()->pictureSource(), QStringLiteral(":/pelmora/backgrounds/frmmain.jpg"));
    EXPECT_EQ(window->surface()->width(), px(8370));
    // The height may be off by two pixels; the width must match exactly.
    EXPECT_NEAR(window->surface()->height(), px(6570), 2);
}

TEST_F(MainWindowTest, MenuHoldsConnectionWithItsThreeItemsThenHelpOcxExit)
{
    QStringList top;
    for (QAction* action : window->menuBar()->actions())
        top << action->text();
    EXPECT_EQ(top, (QStringList {"&Connection", "Help", "OCX", "Exit"}));

    // The first top-level action is Connection, as the check above requires; the ASSERT stops the
    // test before a null menu could be used.
    QMenu* connection = window->menuBar()->actions().first()->menu();
    ASSERT_NE(connection, nullptr);
    QStringList items;
    for (QAction* action : connection->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList {"Server", "Client", "TCP/IP"}));
}

TEST_F(MainWindowTest, ToolbarRunsAcrossTheTopWithSevenKeyedIcons)
{
    EXPECT_EQ(toolbarKeys(), (QStringList {"Server", "Client", "TCP/IP", "Music", "Help", "OCX", "Exit"}));
    QToolBar* toolbar = window->toolbar();
    // The toolbar starts at the top-left corner and spans the full width of the surface.
    EXPECT_EQ(toolbar->geometry(), QRect(0, 0, window->surface()->width(), px(660)));
    EXPECT_EQ(toolbar->iconSize(), QSize(32, 32));
    for (QAction* action : toolbar->actions()) {
        const QPixmap icon = action->icon().pixmap(32, 32);
        // The key is streamed so that a failing icon names its button.
        EXPECT_EQ(icon.size(), QSize(32, 32)) << action->data().toString().toStdString();
        // Silver is the mask colour: the corners are see-through.
        EXPECT_EQ(icon.toImage().pixelColor(0, 0).alpha(), 0) << action->data().toString().toStdString();
    }
}

// ---------------------------------------------------------------- toolbar dispatch

namespace {

// One row per key: which consoles exist afterwards, whether the tool's mark appears, whether one
// exit was counted, and which help document is shown.
struct DispatchCase {
    std::string name;
    QString key;
    bool server, client, network, exit;
    QString help; // document shown, empty: none
};

} // namespace

class ToolbarDispatch : public MainWindowTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(ToolbarDispatch, DoesWhatTheKeySays)
{
    const DispatchCase& row = GetParam();
    // Calls the click handler directly with the key string, without going through the toolbar
    // actions; ButtonsDispatchTheirOwnKeys covers the actions.
    window->tlbmain_ButtonClick(row.key);

    EXPECT_EQ(window->serverConsole() != nullptr, row.server);
    EXPECT_EQ(window->clientConsole() != nullptr, row.client);
    EXPECT_EQ(exits, row.exit ? 1 : 0);
    // Help and OCX both show the same help window; only the document name differs.
    EXPECT_EQ(window->helpWindow()->isVisible(), !row.help.isEmpty());
    if (!row.help.isEmpty()) {
        EXPECT_EQ(window->helpWindow()->documentName(), row.help);
    }
    // The tool runs as a separate process, so its mark is waited for. In the other branch the test
    // settles for 50 ms before looking, giving a wrongly started tool time to leave its mark.
    if (row.network) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(marker); }));
    } else {
        testsupport::settle(50);
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

// The row "server" requires the key to match case exactly, since it opens nothing, and "Printer"
// shows that an unknown key does nothing; Music opens nothing that is checked here.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToolbarDispatch,
    ::testing::Values(DispatchCase {"Server", "Server", true, false, false, false, {}},
                      DispatchCase {"Client", "Client", false, true, false, false, {}},
                      DispatchCase {"TcpIp", "TCP/IP", false, false, true, false, {}},
                      DispatchCase {"Music", "Music", false, false, false, false, {}},
                      DispatchCase {"Help", "Help", false, false, false, false, "TARHELP"},
                      DispatchCase {"Ocx", "OCX", false, false, false, false, "OCXMANUAL"},
                      DispatchCase {"Exit", "Exit", false, false, false, true, {}},
                      DispatchCase {"LowerCaseKey", "server", false, false, false, false, {}},
                      DispatchCase {"UnknownKey", "Printer", false, false, false, false, {}}),
    testsupport::RowName());

TEST_F(MainWindowTest, ButtonsDispatchTheirOwnKeys)
{
    const QList<QAction*> buttons = window->toolbar()->actions();
    // The indexing below relies on the order fixed above: 0 Server, 1 Client, 5 OCX, 6 Exit.
    ASSERT_EQ(buttons.size(), 7);
    buttons[0]->trigger();
    EXPECT_NE(window->serverConsole(), nullptr);
    EXPECT_EQ(window->clientConsole(), nullptr);
    buttons[1]->trigger();
    EXPECT_NE(window->clientConsole(), nullptr);
    buttons[5]->trigger();
    EXPECT_EQ(window->helpWindow()->documentName(), QStringLiteral("OCXMANUAL"));
    EXPECT_EQ(exits, 0);
    buttons[6]->trigger();
    EXPECT_EQ(exits, 1);
}

TEST_F(MainWindowTest, MenuItemsOpenTheSameConsoles)
{
    // Client is opened before Server, and both consoles must be open and visible together
    // afterwards.
    window->findChild<QAction*>(QStringLiteral("mnuClient"))->trigger();
    window->findChild<QAction*>(QStringLiteral("mnuServer"))->trigger();
    ASSERT_NE(window->clientConsole(), nullptr);
    ASSERT_NE(window->serverConsole(), nullptr);
    EXPECT_TRUE(window->clientConsole()->isVisible());
    EXPECT_TRUE(window->serverConsole()->isVisible());
}

// A second click on an open console must return the same object, restore it from minimized and
// keep the typed text.
TEST_F(MainWindowTest, OpenConsoleIsBroughtBackUntouched)
{
    window->tlbmain_ButtonClick(QStringLiteral("Client"));
    pelmora::ClientConsole* first = window->clientConsole();
    ASSERT_NE(first, nullptr);
    auto* txtSend = child<QPlainTextEdit>(first, "txtSend");
    txtSend->setPlainText(QStringLiteral("kept"));
    first->showMinimized();

    window->tlbmain_ButtonClick(QStringLiteral("Client"));
    EXPECT_EQ(window->clientConsole(), first);
    EXPECT_FALSE(first->isMinimized());
    EXPECT_EQ(txtSend->toPlainText(), QStringLiteral("kept"));
}

TEST_F(MainWindowTest, ClosedConsoleIsLoadedAfresh)
{
    window->tlbmain_ButtonClick(QStringLiteral("Client"));
    // A QPointer turns null when the console is deleted, which is how the wait below notices the
    // deletion.
    QPointer<pelmora::ClientConsole> first = window->clientConsole();
    ASSERT_TRUE(first);
    child<QPlainTextEdit>(first.data(), "txtSend")->setPlainText(QStringLiteral("old"));
    first->cmdConnect_Click(); // enables every button; the cancelled dialog leaves it unconnected
    first->close();
    // The window must forget the deleted console, so that the next click builds a new one.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // no event loop runs here
        return first.isNull();
    }));
    EXPECT_EQ(window->clientConsole(), nullptr);

    window->tlbmain_ButtonClick(QStringLiteral("Client"));
    pelmora::ClientConsole* fresh = window->clientConsole();
    ASSERT_NE(fresh, nullptr);
    // A fresh console starts with empty send text, Connect enabled and Status disabled, unlike the
    // first one, whose buttons cmdConnect_Click had enabled.
    EXPECT_TRUE(child<QPlainTextEdit>(fresh, "txtSend")->toPlainText().isEmpty());
    EXPECT_TRUE(child<QPushButton>(fresh, "cmdConnect")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(fresh, "cmdStatus")->isEnabled());
}

// Without a network settings tool, TCP/IP says so, with what the tool was wanted for: the
// addresses of this computer.
TEST_F(MainWindowTest, TcpIpWithoutANetworkToolSaysSoAndShowsTheAddresses)
{
    // An empty folder as PATH leaves no tool to find by name, and the empty variable names no
    // tool.
    QTemporaryDir emptyBin;
    ScopedEnvironment noTool("PELMORA_NETWORK_SETTINGS", "");
    ScopedEnvironment noPath("PATH", emptyBin.path().toLocal8Bit());
    // Both ways of asking, the toolbar key and the mnuTCP menu item, must give the same single
    // message box.
    for (const auto& open : {std::function<void()>([&] { window->tlbmain_ButtonClick(QStringLiteral("TCP/IP")); }),
                             std::function<void()>([&] { window->findChild<QAction*>(QStringLiteral("mnuTCP"))->trigger(); })}) {
        host.messageBoxes.clear();
        open();
        ASSERT_EQ(host.messageBoxes.size(), 1);
        const QString text = host.messageBoxes[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("No network settings tool is installed"))) << text.toStdString();
        // Either wording is accepted because the addresses depend on the machine that runs the
        // test.
        EXPECT_TRUE(text.contains(QStringLiteral("This computer's addresses:")) || text.contains(QStringLiteral("no network address")))
            << text.toStdString();
        EXPECT_EQ(host.messageBoxes[0].title, QStringLiteral("Pelmora"));
    }
    // No tool was run, so the mark from SetUp's touch command must not exist.
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// Closing the main window with a server console open still counts exactly one exit.
TEST_F(MainWindowTest, ClosingTheWindowEndsTheProgram)
{
    window->tlbmain_ButtonClick(QStringLiteral("Server"));
    window->close();
    EXPECT_EQ(exits, 1);
}

TEST_F(MainWindowTest, ClosingTheWindowWhileAFileIsSentEndsTheSendingWithTheProgram)
{
    QTcpServer listener;
    // Port 0 lets the system pick a free loopback port; the client connects to the real listener.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    // Answers the client setup dialog by filling in the listener's address and port, then
    // confirming.
    host.formScript = [&](corvanet::FormModel& form) {
        if (auto* setup = qobject_cast<corvanet::ClientSetupForm*>(&form)) {
            setup->txtHostRemote = QStringLiteral("127.0.0.1");
            setup->txtPortRemote = QString::number(listener.serverPort());
            setup->cmdConnect_Click();
        }
    };
    window->tlbmain_ButtonClick(QStringLiteral("Client"));
    // The server console is opened as well, so the end of the test can check that it went away
    // with the main window.
    window->tlbmain_ButtonClick(QStringLiteral("Server"));
    pelmora::ClientConsole* console = window->clientConsole();
    ASSERT_NE(console, nullptr);
    console->cmdConnect_Click();
    // Waits up to ten seconds for ConnectStatus to reach 7, the same value that is checked at the
    // end to show the link outlives the close.
    ASSERT_TRUE(testsupport::waitUntil([&] { return console->Tarlink1()->ConnectStatus() == 7; }, 10000));
    const QString file = folder.writeFile(QStringLiteral("items.txt"), "a,b,c,d,e,f,g,h");
    // Replaces the file chooser so that auto-send reads items.txt without a dialog.
    console->setFileChooser([&](QWidget*) { return file; });

    // The user closes the main window while the second item waits.
    const auto closed = onceWhileWaiting(*console, sent(*console, "b"), [&] { window->close(); });
    // The results are checked right after this call, so the sending, the close during the wait
    // after "b" and the end of sending all happen inside it.
    console->cmdAuto_Click();

    EXPECT_TRUE(*closed);
    EXPECT_EQ(exits, 1);
    // Only the first two items, a then b, reached the send box before the close.
    EXPECT_EQ(child<QPlainTextEdit>(console, "txtSend")->toPlainText(), QStringLiteral("ab"));
    EXPECT_FALSE(console->autoSending());
    // Every window went at once; the console did not run its close handler.
    EXPECT_FALSE(console->isVisible());
    EXPECT_FALSE(window->serverConsole()->isVisible());
    // The link is still connected; only the sending ended.
    EXPECT_EQ(console->Tarlink1()->ConnectStatus(), 7);
}

// ---------------------------------------------------------------- texts by window state

namespace {

// One window-state transition, with the label positions and the type size expected afterwards.
struct StateCase {
    std::string name;
    Qt::WindowState before; // the state the window was in first
    Qt::WindowState state;
    // The tops of Label1 to Label3 and their shared left, as passed to place; points is the
    // expected font size.
    int top1, top2, top3, left;
    qreal points;
};

} // namespace

class MainWindowTexts : public MainWindowTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(MainWindowTexts, StandPerWindowState)
{
    const StateCase& row = GetParam();
    // Setting before and then state lets a row test a transition; for example,
    // RestoredAfterMaximized goes maximized and then back to normal.
    window->setWindowState(row.before);
    window->setWindowState(row.state);
    const int tops[] = {row.top1, row.top2, row.top3};
    const char* names[] = {"Label1", "Label2", "Label3"};
    // Sizes stay as designed in every state; only the position and the type size move.
    const QSize designed[] = {corvanet::Twips::size(6255, 1575), corvanet::Twips::size(6135, 1215),
                              corvanet::Twips::size(6375, 1455)};
    for (int i = 0; i < 3; ++i) {
        auto* label = child<QLabel>(window->surface(), names[i]);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->pos(), place(row.left, tops[i])) << names[i];
        EXPECT_EQ(label->size(), designed[i]) << names[i];
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), row.points) << names[i];
        EXPECT_TRUE(label->font().bold());
    }
}

// Minimizing from maximized keeps the 12-point type but puts the labels back at the normal
// positions.
INSTANTIATE_TEST_SUITE_P(
    Rows, MainWindowTexts,
    ::testing::Values(StateCase {"Normal", Qt::WindowNoState, Qt::WindowNoState, 2880, 3840, 4680, 600, 10},
                      StateCase {"Maximized", Qt::WindowNoState, Qt::WindowMaximized, 3180, 4840, 6580, 1500, 12},
                      StateCase {"RestoredAfterMaximized", Qt::WindowMaximized, Qt::WindowNoState, 2880, 3840, 4680,
                                 600, 10},
                      StateCase {"MinimizedKeepsTypeSize", Qt::WindowMaximized, Qt::WindowMinimized, 2880, 3840,
                                 4680, 600, 12}),
    testsupport::RowName());

TEST_F(MainWindowTest, TextsAreRedOnTheSurface)
{
    auto* label = child<QLabel>(window->surface(), "Label3");
    ASSERT_NE(label, nullptr);
    // Red: the designed red, darkened only as far as the picture behind it asks for the text
    // to be read.
    const QColor colour = label->palette().color(QPalette::WindowText);
    // At least 0xB0 of red with no green or blue: the colour may be darkened but stays pure red.
    EXPECT_GE(colour.red(), 0xB0) << colour.name().toStdString();
    EXPECT_EQ(colour.green(), 0);
    EXPECT_EQ(colour.blue(), 0);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("User may call OCX functions to comminicate")));
}

// ---------------------------------------------------------------- background by screen width

namespace {

struct WidthCase {
    std::string name;
    int width;
    bool filePresent;
    bool fromFile;
};

} // namespace

// Not built on MainWindowTest: each row first sets up its own folder and screen width, then builds
// the window and checks the picture straight after construction.
class MainWindowBackground : public ::testing::TestWithParam<WidthCase> {};

TEST_P(MainWindowBackground, LargePictureOnlyAtExactly800Pixels)
{
    const WidthCase& row = GetParam();
    ScopedSystemFolder folder;
    if (row.filePresent)
        folder.writePicture(QStringLiteral("bigBIG.JPG"), QSize(80, 60));
    // The screen width applies only while this object lives, which covers the window's
    // construction.
    ScopedScreenWidth screen(row.width);
    pelmora::MainWindow window;
    if (row.fromFile) {
        EXPECT_EQ(window.surface()->pictureSource(), QDir(folder.path()).filePath(QStringLiteral("bigBIG.JPG")));
        EXPECT_EQ(window.surface()->picture().size(), QSize(80, 60));
    } else {
        EXPECT_EQ(window.surface()->pictureSource(), QStringLiteral(":/pelmora/backgrounds/frmmain.jpg"));
    }
}

// The 799 and 801 rows bound the exact-800 rule, and a missing file at 800 falls back to the
// built-in resource.
INSTANTIATE_TEST_SUITE_P(Rows, MainWindowBackground,
                         ::testing::Values(WidthCase {"Width799", 799, true, false},
                                           WidthCase {"Width800", 800, true, true},
                                           WidthCase {"Width801", 801, true, false},
                                           WidthCase {"Width800FileMissing", 800, false, false}),
                         testsupport::RowName());
