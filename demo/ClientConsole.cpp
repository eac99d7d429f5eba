#include "ClientConsole.h"

#include "AutoSendFileReader.h"
#include "ConsoleControl.h"
#include "ConsolePortNames.h"
#include "ControlCharacterNames.h"
#include "FormBuilder.h"
#include "Log.h"
#include "ScreenWidth.h"
#include "SharedRole.h"
#include "TransmitBox.h"
#include "WindowFocus.h"

#include "corvanet/Tarlink.h"
#include "views/Twips.h"
#include "corvanet/WidgetsHost.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>

namespace pelmora {

namespace {

const QString kConnected = QStringLiteral("Connected");

// The states of a connect attempt that has neither succeeded nor failed yet.
// The socket's states 4 "Resolving host", 5 "Host resolved" and 6 "Connecting".
bool ConnectInProgress(qint32 state)
{
    return state >= 4 && state <= 6;
}

// The socket's state 7 "Connected".
constexpr qint32 kStateConnected = 7;

// How often a connect attempt in progress is looked at.
constexpr int kConnectWatchMs = 10;

// Where the controls stand, by window state (twips). A minimized window moves nothing;
// "Auto Send Data", the option buttons and every size stay as designed.
const PlaceRule kPlaces[] = {
    {"cmdConnect", 2020, 8220, 1320, 7320},
    {"cmdSetup", 2860, 8220, 2160, 7320},
    {"cmdStatus", 3820, 8220, 3120, 7320},
    {"cmdRead", 4660, 8220, 3960, 7320},
    {"cmdNumCom", 5500, 8220, 4800, 7320},
    {"cmdDisConnect", 6340, 8220, 5640, 7320},
    {"Frame1", 2020, 1020, 1320, 120},
    {"Frame2", 4660, 1020, 3960, 120},
    {"Label5", 820, 1260, 120, 360},
    {"Label6", 1300, 1260, 600, 360},
};

} // namespace

ClientConsole::ClientConsole(corvanet::Host* host, QWidget* parent)
    : PictureSurface(parent),
      m_ownHost(host ? nullptr : std::make_unique<corvanet::WidgetsHost>(this)),
      m_host(host ? host : m_ownHost.get()),
      m_chooseFile([](QWidget* owner) { return QFileDialog::getOpenFileName(owner); })
{
    setWindowFlag(Qt::Window);
    setObjectName(QStringLiteral("frmClient"));
    setWindowTitle(QStringLiteral("Client"));
    setWindowIcon(QIcon(QStringLiteral(":/pelmora/icons/pelmora.png")));
    setStoredPicture(QStringLiteral(":/pelmora/backgrounds/frmClient.jpg"));
    setFont(corvanet::Twips::font(8.25)); // the controls' font, as designed
    SizeAndCentre(this, 8850, 6840); // first, so a label can grow into free room
    // The designed client area holds every control at its normal place: the window may grow,
    // but shrinks no further, so no button is ever out of reach.
    setMinimumSize(size());
    buildControls();

    m_tarlinkHost = std::make_unique<ConsolePortNames>(*m_host);
    m_tarlink = PlaceTarlink(this, *m_tarlinkHost, QStringLiteral(":/pelmora/stores/frmClient.props"));

    m_tmrClient.setObjectName(QStringLiteral("tmrClient"));
    m_tmrClient.setTimerType(Qt::PreciseTimer);
    m_tmrClient.setInterval(1);
    connect(&m_tmrClient, &QTimer::timeout, this, &ClientConsole::tmrClient_Timer);
    m_tmrConnectWatch.setInterval(kConnectWatchMs);
    connect(&m_tmrConnectWatch, &QTimer::timeout, this, &ClientConsole::tmrConnectWatch_Timer);

    Form_Load();
    m_tmrClient.start();
}

ClientConsole::~ClientConsole()
{
    m_tmrClient.stop();
    m_tmrConnectWatch.stop();
    SharedRole::instance().leave(this);
    // The control goes before the host it uses.
    delete m_tarlink;
    m_tarlink = nullptr;
}

void ClientConsole::buildControls()
{
    using namespace FormBuilder;
    Label(this, "Label5", QStringLiteral("Tarlink"), 360, 120, 2175, 495, 0x000000FF, 20.25, false);
    Label(this, "Label6", QStringLiteral("CLIENT"), 360, 600, 1335, 375, 0x00800000, 18, false);

    m_option1 = Option(this, "Option1", QStringLiteral("Single Port"), 4560, 840, 1215, 375);
    m_option2 = Option(this, "Option2", QStringLiteral("Dual Port"), 6000, 840, 1215, 375);
    m_option1->setChecked(true);
    connect(m_option1, &QRadioButton::clicked, this, &ClientConsole::Option1_Click);
    connect(m_option2, &QRadioButton::clicked, this, &ClientConsole::Option2_Click);

    m_frame1 = Frame(this, "Frame1", QStringLiteral("1st PORT"), 120, 1320, 7095, 2415);
    PlainLabel(m_frame1, "Label1", QStringLiteral("TRANSMIT"), 120, 600, 855, 255);
    auto* txtSend = new TransmitBox(m_frame1);
    m_txtSend = TextBox(txtSend, "txtSend", 1080, 240, 5535, 855);
    PlainLabel(m_frame1, "Label2", QStringLiteral("RECEIVE"), 120, 1560, 855, 255);
    m_txtReceive = TextBox(m_frame1, "txtReceive", 1080, 1320, 5535, 855);

    m_frame2 = Frame(this, "Frame2", QStringLiteral("2nd PORT"), 120, 3960, 7095, 2415);
    PlainLabel(m_frame2, "Label3", QStringLiteral("TRANSMIT"), 120, 600, 855, 255);
    auto* txtsend2 = new TransmitBox(m_frame2);
    m_txtsend2 = TextBox(txtsend2, "txtsend2", 1080, 240, 5535, 855);
    PlainLabel(m_frame2, "Label4", QStringLiteral("RECEIVE"), 120, 1560, 735, 255);
    m_txtreceive2 = TextBox(m_frame2, "txtreceive2", 1080, 1320, 5535, 855);
    m_frame2->setEnabled(false);

    // The receive boxes are read rather than typed into: Tab moves on from them.
    m_txtReceive->setTabChangesFocus(true);
    m_txtreceive2->setTabChangesFocus(true);

    m_txtSend->installEventFilter(this);
    m_txtsend2->installEventFilter(this);
    // Pasted and dropped text goes out as it enters the box, like typed keys.
    connect(txtSend, &TransmitBox::textInserted, this, [this](const QString& text) { sendTyped(0, text); });
    connect(txtsend2, &TransmitBox::textInserted, this, [this](const QString& text) { sendTyped(1, text); });

    struct ButtonRow {
        QPushButton** button;
        const char* name;
        const char* text;
        int top;
        bool enabled;
        void (ClientConsole::*handler)();
    };
    const ButtonRow buttons[] = {
        {&m_cmdAuto, "cmdAuto", "Auto Send Data", 360, false, &ClientConsole::cmdAuto_Click},
        {&m_cmdConnect, "cmdConnect", "Connect", 1320, true, &ClientConsole::cmdConnect_Click},
        {&m_cmdSetup, "cmdSetup", "Setup Serial COM", 2160, false, &ClientConsole::cmdSetup_Click},
        {&m_cmdStatus, "cmdStatus", "Status", 3120, false, &ClientConsole::cmdStatus_Click},
        {&m_cmdRead, "cmdRead", "Read Enable", 3960, false, &ClientConsole::cmdRead_Click},
        {&m_cmdNumCom, "cmdNumCom", "Available COM", 4800, false, &ClientConsole::cmdNumCom_Click},
        {&m_cmdDisConnect, "cmdDisConnect", "DisConnect", 5640, false, &ClientConsole::cmdDisConnect_Click},
    };
    for (const ButtonRow& row : buttons) {
        *row.button = Button(this, row.name, QString::fromLatin1(row.text), 7320, row.top, 1215, 495);
        (*row.button)->setEnabled(row.enabled);
        // Queued: a handler that waits must not run inside the button's mouse handling, which
        // keeps the mouse on that button and away from every other one until it returns.
        connect(*row.button, &QPushButton::clicked, this, row.handler, Qt::QueuedConnection);
    }

    // Never shown: it only holds the port mode.
    m_hscroll1 = new QScrollBar(Qt::Horizontal, this);
    m_hscroll1->setObjectName(QStringLiteral("HScroll1"));
    m_hscroll1->setRange(0, 2);
    m_hscroll1->setValue(1);
    m_hscroll1->hide();
}

int ClientConsole::portMode() const
{
    return m_hscroll1->value();
}

int ClientConsole::message(const QString& text, int style, const QString& title)
{
    return m_host->messageBox(text, style, title.isEmpty() ? QString::fromLatin1(kProgramTitle) : title);
}

bool ClientConsole::delay(int count)
{
    const QPointer<ClientConsole> self(this);
    ++m_waitDepth;
    for (int i = 1; i <= count && !m_closing; ++i) {
        QCoreApplication::processEvents();
        if (!self)
            return false; // closed and deleted while waiting
    }
    --m_waitDepth;
    return !m_closing;
}

void ClientConsole::endWithProgram()
{
    m_closing = true;
    m_tmrConnectWatch.stop();
    hide();
}

void ClientConsole::Form_Load()
{
    SharedRole::instance().take(this, SharedRole::Console::Client, *m_tarlink, *m_host, SharedRole::Tell::Later);
    Guarded("Form_Load", [&] { m_tarlink->setRxData1(true); });
    m_screenWidth = ScreenWidth();
    if (m_screenWidth == 800)
        loadPicture(QStringLiteral("c:\\windows\\system\\client.jpg"));
}

void ClientConsole::Form_Resize()
{
    const Qt::WindowStates state = windowState();
    if (state & Qt::WindowMinimized)
        return;
    ApplyPlaceRules(this, kPlaces, bool(state & Qt::WindowMaximized));
}

void ClientConsole::cmdConnect_Click()
{
    for (QPushButton* button : {m_cmdAuto, m_cmdSetup, m_cmdStatus, m_cmdDisConnect, m_cmdNumCom, m_cmdRead})
        button->setEnabled(true);
    takeRole();
    if (!delay(5))
        return;
    m_tmrConnectWatch.stop();
    Guarded("Connect", [&] { m_tarlink->SetConnect(); });
    qint32 state = -1;
    Guarded("Connect", [&] { state = m_tarlink->ConnectStatus(); });
    // A host name is still being resolved when the method returns, an address is being
    // connected to: both are attempts in progress, watched until they succeed or fail.
    if (ConnectInProgress(state))
        m_tmrConnectWatch.start();
    else if (state != kStateConnected)
        connectFailed();
}

void ClientConsole::tmrConnectWatch_Timer()
{
    // A message box in front (the control's error message) is answered first.
    if (QApplication::activeModalWidget())
        return;
    qint32 state = -1;
    Guarded("Connect", [&] { state = m_tarlink->ConnectStatus(); });
    if (ConnectInProgress(state))
        return;
    m_tmrConnectWatch.stop();
    if (state != kStateConnected)
        connectFailed();
}

void ClientConsole::connectFailed()
{
    Guarded("Connect", [&] { m_tarlink->DisConnect(); });
    message(QStringLiteral("IP address not Ecxist"));
}

void ClientConsole::cmdDisConnect_Click()
{
    takeRole();
    m_tmrConnectWatch.stop(); // an attempt ended by the user has not failed
    Guarded("DisConnect", [&] { m_tarlink->DisConnect(); });
}

void ClientConsole::cmdStatus_Click()
{
    takeRole();
    Guarded("Status", [&] { m_tarlink->ConnectStatus(); });
    message(m_tarlink->sConnectionStatus);
}

bool ClientConsole::connectedTest(int passes)
{
    m_notConnectedText = QStringLiteral("No Presence of Server / Connect First");
    m_notConnectedStyle = corvanet::Host::IconCritical + corvanet::Host::ButtonsCancelTryContinue; // 22
    m_notConnectedTitle = QStringLiteral("Status");
    Guarded("status", [&] { m_tarlink->ConnectStatus(); });
    if (!delay(passes))
        return false;
    if (m_tarlink->sConnectionStatus == kConnected)
        return true;
    m_notConnectedAnswer = message(m_notConnectedText, m_notConnectedStyle, m_notConnectedTitle);
    return false;
}

void ClientConsole::cmdNumCom_Click()
{
    takeRole();
    if (!connectedTest(100))
        return;
    Guarded("Available COM", [&] { m_tarlink->GetNumberOfPort(); });
    if (!delay(30000))
        return;
    message(QStringLiteral("The available ports is/are: ") + QChar(13) + m_tarlink->sNumberOfPort);
}

void ClientConsole::cmdRead_Click()
{
    takeRole();
    if (!connectedTest(10))
        return;
    Guarded("Read Enable", [&] { m_tarlink->CliRxRequest(0); });
    if (!delay(5))
        return;
    if (portMode() == 2) {
        Guarded("Read Enable", [&] { m_tarlink->CliRxRequest(1); });
        m_tmrClient.start();
    }
}

void ClientConsole::cmdSetup_Click()
{
    takeRole();
    if (!connectedTest(100))
        return;
    Guarded("Setup Serial COM", [&] { m_tarlink->GetSerialSetup(); });
    if (!delay(3200))
        return;
    Guarded("Setup Serial COM", [&] { m_tarlink->CliOpenNthCom(0); });
    if (portMode() == 2) {
        if (!delay(3200))
            return;
        Guarded("Setup Serial COM", [&] { m_tarlink->CliOpenNthCom(1); });
    }
}

void ClientConsole::cmdAuto_Click()
{
    if (m_autoSending)
        return; // one sending at a time
    takeRole();
    m_autoSending = true;
    const QPointer<ClientConsole> self(this);

    message(QStringLiteral("Select a textfile to send"));
    const QString fileName = m_chooseFile ? m_chooseFile(this) : QString();
    AutoSendFileReader reader;
    if (!self || fileName.isEmpty() || !reader.open(fileName)) {
        if (self)
            m_autoSending = false;
        return;
    }
    // From here on a step that fails is skipped and the next one runs, except a send that
    // fails for want of a connection: the control has said so once and closed the socket,
    // every item left would fail the same way, so the sending ends there.
    while (self && !m_closing && !reader.atEnd()) {
        const QString item = reader.next();
        Guarded("Auto Send Data", [&] { FormBuilder::Append(m_txtSend, item); });
        Guarded("Auto Send Data", [&] { m_tarlink->setTxData1(item); });
        Guarded("Auto Send Data", [&] { m_tarlink->CliTxDataOf(0); });
        if (!self || !stillConnected() || !delay(5000))
            break;
    }
    reader.close();
    if (self)
        m_autoSending = false;
}

bool ClientConsole::stillConnected()
{
    Guarded("Auto Send Data", [&] { m_tarlink->ConnectStatus(); });
    return m_tarlink->sConnectionStatus == kConnected;
}

void ClientConsole::Option1_Click()
{
    m_hscroll1->setValue(1);
    m_frame1->setEnabled(true);
    m_frame2->setEnabled(false);
}

void ClientConsole::Option2_Click()
{
    m_hscroll1->setValue(2);
    m_frame1->setEnabled(true);
    m_frame2->setEnabled(true);
}

void ClientConsole::txtSend_KeyPress(int keyAscii)
{
    sendTyped(0, QString(QChar(keyAscii)));
}

void ClientConsole::txtsend2_KeyPress(int keyAscii)
{
    sendTyped(1, QString(QChar(keyAscii)));
}

void ClientConsole::takeRole()
{
    SharedRole::instance().take(this, SharedRole::Console::Client, *m_tarlink, *m_host);
}

void ClientConsole::sendTyped(int port, const QString& text)
{
    takeRole();
    // Long text is the control's to cut into messages.
    if (port == 0)
        Guarded("typing", [&] { m_tarlink->setTxData1(text); });
    else
        Guarded("typing", [&] { m_tarlink->setTxData2(text); });
    Guarded("typing", [&] { m_tarlink->CliTxDataOf(port); });
}

void ClientConsole::showReceived(int port, QPlainTextEdit* box, int& firstCode)
{
    const QString received = m_tarlink->vDataReceive[size_t(port)];
    if (received.isEmpty())
        return;
    firstCode = received.front().unicode();
    FormBuilder::Append(box, ReceiveDisplayText(received));
    m_tarlink->vDataReceive[size_t(port)].clear();
}

void ClientConsole::tmrClient_Timer()
{
    if (!m_tarlink)
        return;
    showReceived(0, m_txtReceive, m_firstCode1);
    showReceived(1, m_txtreceive2, m_firstCode2);
}

void ClientConsole::closeEvent(QCloseEvent* event)
{
    m_closing = true;
    m_tmrConnectWatch.stop();
    Guarded("closing", [&] { m_tarlink->DisConnect(); });
    event->accept();
}

void ClientConsole::resizeEvent(QResizeEvent* event)
{
    PictureSurface::resizeEvent(event);
    Form_Resize();
}

void ClientConsole::changeEvent(QEvent* event)
{
    PictureSurface::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    Form_Resize();
    RefocusWhenRestored(this, event);
}

void ClientConsole::showEvent(QShowEvent* event)
{
    PictureSurface::showEvent(event);
    FocusFirstControl(this);
}

namespace {

// The keys that take the focus out of a transmit box, where Tab itself goes to the port:
// Ctrl+Tab and F6 to the next control, Ctrl+Shift+Tab and Shift+F6 to the one before.
// Returns 1 forwards, -1 backwards, 0 for any other key.
int FocusLeavingKey(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    switch (key.key()) {
    case Qt::Key_F6:
        return modifiers == Qt::NoModifier ? 1 : modifiers == Qt::ShiftModifier ? -1 : 0;
    case Qt::Key_Tab:
        return modifiers == Qt::ControlModifier ? 1 : modifiers == (Qt::ControlModifier | Qt::ShiftModifier) ? -1 : 0;
    case Qt::Key_Backtab:
        return modifiers & Qt::ControlModifier ? -1 : 0;
    default:
        return 0;
    }
}

// Tab (1) and Shift+Tab (-1) alone; 0 for any other key.
int PlainTabKey(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (key.key() == Qt::Key_Tab && modifiers == Qt::NoModifier)
        return 1;
    if ((key.key() == Qt::Key_Backtab || key.key() == Qt::Key_Tab) && modifiers == Qt::ShiftModifier)
        return -1;
    return 0;
}

} // namespace

bool ClientConsole::connectedNow()
{
    qint32 state = -1;
    Guarded("status", [&] { state = m_tarlink->ConnectStatus(); });
    return state == kStateConnected;
}

bool ClientConsole::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_txtSend || watched == m_txtsend2)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (const int direction = FocusLeavingKey(*key)) {
            focusNextPrevChild(direction > 0);
            return true; // not sent, and no effect in the box
        }
        // A Tab cannot reach the port of a console that is not connected: it moves on as in any
        // other box, so that tabbing through the console raises no message at each pass.
        if (const int direction = PlainTabKey(*key); direction != 0 && !connectedNow()) {
            focusNextPrevChild(direction > 0);
            return true;
        }
        // Every character key goes out at once, alone; the key also takes its ordinary effect.
        // Delete is no character key; the paste key sends what it pastes, not itself.
        if (key->key() == Qt::Key_Delete || key->matches(QKeySequence::Paste))
            return PictureSurface::eventFilter(watched, event);
        const QString text = key->text();
        for (const QChar c : text) {
            if (watched == m_txtSend)
                txtSend_KeyPress(c.unicode());
            else
                txtsend2_KeyPress(c.unicode());
        }
    }
    return PictureSurface::eventFilter(watched, event);
}

} // namespace pelmora
