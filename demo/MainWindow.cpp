/*
 * The main window shows a picture surface with a toolbar and three red description labels, and
 * opens the consoles, the help viewer and the network settings tool. Each toolbar button carries
 * its key text, and tlbmain_ButtonClick routes that key to the same handler as the matching menu
 * item. Resize, state-change and show events all run Form_Resize, which stretches the toolbar and
 * moves and refits the labels for the current state. Consoles are held by QPointer, so a closed
 * one reads as null and the next request makes a new one.
 */
#include "MainWindow.h"

#include "ClientConsole.h"
#include "FormBuilder.h"
#include "HelpWindow.h"
#include "NetworkSettingsLauncher.h"
#include "PictureSurface.h"
#include "ScreenWidth.h"
#include "ServerConsole.h"
#include "WindowFocus.h"

#include "corvanet/WidgetsHost.h"
#include "views/Twips.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QToolBar>

#include <algorithm>
#include <iterator>

namespace pelmora {

namespace {

// In 0x00BBGGRR order, as FormBuilder::Colour reads it, only the red byte is set.
constexpr quint32 kRed = 0x000000FF;

// The three texts and where they stand in each window state, in twips. A minimized window
// takes the normal places and keeps its type size.
const PlaceRule kLabelPlaces[] = {
    {"Label1", 3180, 1500, 2880, 600},
    {"Label2", 4840, 1500, 3840, 600},
    {"Label3", 6580, 1500, 4680, 600},
};
// Label type sizes after a resize; the 9.75 points given at construction hold only until
// Form_Resize first runs.
constexpr qreal kMaximizedPoints = 12;
constexpr qreal kNormalPoints = 10;

// The toolbar's buttons, left to right: icon number and key.
const char* const kButtonKeys[] = {"Server", "Client", "TCP/IP", "Music", "Help", "OCX", "Exit"};

// Icon numbers start at 1 and follow kButtonKeys, so "Server" loads 1.png and "Exit" loads 7.png.
QPixmap ImageListIcon(int number)
{
    // The icons are drawn on silver (0x00C0C0C0), the image list's mask colour.
    QPixmap icon(QStringLiteral(":/pelmora/toolbar/%1.png").arg(number));
    icon.setMask(icon.createMaskFromColor(QColor(192, 192, 192), Qt::MaskInColor));
    return icon;
}

} // namespace

// m_exit defaults to quitting the application's event loop; endProgram calls it last.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), m_surface(new PictureSurface(this)), m_help(new HelpWindow(this)),
      m_exit([] { QCoreApplication::quit(); })
{
    setObjectName(QStringLiteral("frmmain"));
    setWindowTitle(QStringLiteral("Main"));
    setWindowIcon(QIcon(QStringLiteral(":/pelmora/icons/pelmora.png")));
    setCentralWidget(m_surface);
    m_surface->setObjectName(QStringLiteral("frmmainSurface"));
    m_surface->setStoredPicture(QStringLiteral(":/pelmora/backgrounds/frmmain.jpg"));

    buildMenu();
    buildToolbar();

    // Labels start at these design places; Form_Resize then moves them by kLabelPlaces, whose
    // normal tops differ from these.
    FormBuilder::Label(m_surface, "Label1",
                       QStringLiteral("Vexio Tarlink is an OCX programming development tool for making application "
                                      "software.  It will enhance RS-232 serial communication through Internet by "
                                      "stand-alone program or by browser through World Wide Web (WWW) under Windows "
                                      "95/98/NT."),
                       600, 2040, 6255, 1575, kRed, 9.75);
    FormBuilder::Label(m_surface, "Label2",
                       QStringLiteral("Vexio Tarlink provides 1 to 16 RS-232 serial communication port, which link "
                                      "the computer and RS-232 serial peripheral device such as terminals, modems, "
                                      "RS-232 serial printer, card reader, plotters, ... etc."),
                       600, 3600, 6135, 1215, kRed, 9.75);
    FormBuilder::Label(m_surface, "Label3",
                       QStringLiteral("User may call OCX functions to comminicate with Tarlink both Server and Client "
                                      "using Internet communication; or encapsulate OCX function and remote serial "
                                      "ActiveX Control, then run development application program under Internet "
                                      "browser (IE and Netscape)."),
                       600, 4800, 6375, 1455, kRed, 9.75);

    // The client area below the menu bar is 8370 x 6570 twips.
    resize(corvanet::Twips::size(8370, 6570) + QSize(0, menuBar()->sizeHint().height()));
    CentreOnScreen(this);
    Form_Load();
}

// ShowConsole creates the consoles with no parent argument, so this delete is what ends them here;
// a console already closed reads as null, and deleting null does nothing.
MainWindow::~MainWindow()
{
    // The consoles end with the program, without their close handlers.
    delete m_client.data();
    delete m_server.data();
}

void MainWindow::buildMenu()
{
    QMenu* connection = menuBar()->addMenu(QStringLiteral("&Connection"));
    connection->menuAction()->setObjectName(QStringLiteral("mnuConnect"));
    struct Item {
        QWidget* menu;
        const char* name;
        const char* caption;
        void (MainWindow::*handler)();
    };
    // Help, OCX and Exit sit directly on the menu bar, not inside a menu, so clicking them runs
    // the handler at once.
    const Item items[] = {
        {connection, "mnuServer", "Server", &MainWindow::mnuServer_Click},
        {connection, "mnuClient", "Client", &MainWindow::mnuClient_Click},
        {connection, "mnuTCP", "TCP/IP", &MainWindow::mnuTCP_Click},
        {menuBar(), "mnuHelp", "Help", &MainWindow::mnuHelp_Click},
        {menuBar(), "mnuOCX", "OCX", &MainWindow::mnuOCX_Click},
        {menuBar(), "mnuExit", "Exit", &MainWindow::mnuExit_Click},
    };
    for (const Item& item : items) {
        auto* action = new QAction(QString::fromLatin1(item.caption), this);
        action->setObjectName(QString::fromLatin1(item.name));
        connect(action, &QAction::triggered, this, item.handler);
        item.menu->addAction(action);
    }
}

void MainWindow::buildToolbar()
{
    // Aligned to the top of the window's surface, full width, 660 twips high.
    m_tlbmain = new QToolBar(m_surface);
    m_tlbmain->setObjectName(QStringLiteral("tlbmain"));
    m_tlbmain->setMovable(false);
    m_tlbmain->setFloatable(false);
    m_tlbmain->setIconSize(QSize(32, 32));
    m_tlbmain->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_tlbmain->setAutoFillBackground(true);
    int number = 1;
    for (const char* key : kButtonKeys) {
        const QString keyText = QString::fromLatin1(key);
        QAction* button = m_tlbmain->addAction(QIcon(ImageListIcon(number)), keyText);
        button->setObjectName(QStringLiteral("Button%1").arg(number));
        button->setData(keyText);
        button->setToolTip(keyText);
        // The key is captured by value, so each button passes its own text to tlbmain_ButtonClick.
        connect(button, &QAction::triggered, this, [this, keyText] { tlbmain_ButtonClick(keyText); });
        ++number;
    }
}

void MainWindow::Form_Load()
{
    // The picture is loaded only when ScreenWidth reports exactly 800; any other width keeps the
    // picture set in the constructor.
    if (ScreenWidth() == 800)
        m_surface->loadPicture(QStringLiteral("c:\\windows\\system\\Bigbig.jpg"));
}

void MainWindow::Form_Resize()
{
    // Parented to the surface without a layout, the toolbar must be stretched by hand on every
    // resize.
    m_tlbmain->setGeometry(0, 0, m_surface->width(), corvanet::Twips::toPixels(660));
    const Qt::WindowStates state = windowState();
    // The state can hold both flags at once, so a minimized window counts as normal here even if
    // it was maximized.
    const bool maximized = (state & Qt::WindowMaximized) && !(state & Qt::WindowMinimized);
    ApplyPlaceRules(m_surface, kLabelPlaces, maximized);
    if (state & Qt::WindowMinimized)
        return; // the type keeps its size
    const QFont font = corvanet::Twips::font(maximized ? kMaximizedPoints : kNormalPoints, true,
                                             QStringLiteral("Times New Roman"));
    const int count = int(std::size(kLabelPlaces));
    for (int i = 0; i < count; ++i) {
        const PlaceRule& rule = kLabelPlaces[i];
        auto* label = m_surface->findChild<QLabel*>(QString::fromLatin1(rule.control));
        if (!label)
            continue;
        label->setFont(font);
        // A text keeps clear of the one below it.
        int room = label->height();
        // The room for each label but the last is the gap from its top to the next label's top in
        // the current state; Label1 in the normal state gets 3840 - 2880 = 960 twips.
        if (i + 1 < count) {
            const PlaceRule& next = kLabelPlaces[i + 1];
            room = corvanet::Twips::toPixels(maximized ? next.maximizedTop - rule.maximizedTop
                                                       : next.normalTop - rule.normalTop);
        }
        // The smaller of that gap and the label's own height bounds the wrapped text, so the font
        // narrows instead of the text running into the next label.
        FormBuilder::FitText(label, label->text(), QSize(label->width(), std::min(room, label->height())), true);
    }
}

// Reuses a live console by bringing it forward; otherwise makes one that deletes itself on close,
// which nulls the QPointer so the next call makes a new one.
template <typename Console>
static Console* ShowConsole(QPointer<Console>& console, corvanet::Host* host)
{
    if (console) {
        BringForward(console);
        return console;
    }
    console = new Console(host);
    console->setAttribute(Qt::WA_DeleteOnClose);
    BringForward(console);
    return console;
}

void MainWindow::mnuServer_Click()
{
    ShowConsole(m_server, m_consoleHost);
}

void MainWindow::mnuClient_Click()
{
    ShowConsole(m_client, m_consoleHost);
}

void MainWindow::mnuTCP_Click()
{
    QString why;
    if (NetworkSettingsLauncher::launch(&why))
        return;
    // What the tool was wanted for: this computer's address, for the client on the other one.
    const QStringList addresses = NetworkSettingsLauncher::addresses();
    const QString where = addresses.isEmpty() ? QStringLiteral("This computer has no network address now.")
                                              : QStringLiteral("This computer's addresses:\r") + addresses.join(QChar(13));
    messageHost().messageBox(why + QStringLiteral("\r\r") + where,
                             corvanet::Host::IconInformation + corvanet::Host::ButtonsOk, QString::fromLatin1(kProgramTitle));
}

// Messages go through the console host when one is set; otherwise a Widgets host owned by this
// window is made on first use and kept.
corvanet::Host& MainWindow::messageHost()
{
    if (m_consoleHost)
        return *m_consoleHost;
    if (!m_ownHost)
        m_ownHost = std::make_unique<corvanet::WidgetsHost>(this);
    return *m_ownHost;
}

void MainWindow::mnuHelp_Click()
{
    // showDocument drops the .hlp suffix and looks up TARHELP.html.
    m_help->showDocument(QStringLiteral("TARHELP.hlp"));
}

void MainWindow::mnuOCX_Click()
{
    m_help->showDocument(QStringLiteral("OCXMANUAL.hlp"));
}

void MainWindow::mnuExit_Click()
{
    endProgram();
}

void MainWindow::Music()
{
    // The sound button has nothing to do.
}

// Keys must match kButtonKeys exactly, letter case included; an unknown key does nothing.
void MainWindow::tlbmain_ButtonClick(const QString& key)
{
    if (key == QLatin1String("Server"))
        mnuServer_Click();
    else if (key == QLatin1String("Client"))
        mnuClient_Click();
    else if (key == QLatin1String("TCP/IP"))
        mnuTCP_Click();
    else if (key == QLatin1String("OCX"))
        mnuOCX_Click();
    else if (key == QLatin1String("Music"))
        Music();
    else if (key == QLatin1String("Help"))
        mnuHelp_Click();
    else if (key == QLatin1String("Exit"))
        mnuExit_Click();
}

void MainWindow::endProgram()
{
    // Every window goes at once, the consoles without their close handlers. A console that
    // waits or sends a file stops now: its loop would otherwise outlive the program's end.
    if (m_client)
        m_client->endWithProgram();
    // The server console is only hidden here, not stopped or deleted.
    if (m_server)
        m_server->hide();
    // An empty exit function leaves the event loop running after the consoles stop.
    if (m_exit)
        m_exit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    endProgram();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    Form_Resize();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Form_Resize reads windowState, so it runs again whenever that state changes, not only when
    // the size does.
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Running on show places the labels for the first display, before any resize or state change
    // has come.
    Form_Resize();
}

} // namespace pelmora
