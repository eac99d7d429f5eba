#include "ServerConsole.h"

#include "ConsoleControl.h"
#include "FormBuilder.h"
#include "Log.h"
#include "ScreenWidth.h"
#include "SharedRole.h"
#include "WindowFocus.h"

#include "corvanet/Tarlink.h"
#include "views/Twips.h"
#include "corvanet/WidgetsHost.h"

#include <QGroupBox>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace pelmora {

namespace {

// Where the controls stand when the window is maximized or normal (twips); sizes stay.
const PlaceRule kPlaces[] = {
    {"Frame1", 2140, 2300, 1440, 600},
    {"Frame2", 4180, 2300, 3480, 600},
    {"Label1", 940, 2420, 240, 720},
    {"Label2", 1420, 2420, 720, 720},
    {"Command1", 6100, 2540, 5400, 840},
    {"Command2", 6100, 4220, 5400, 2520},
    {"Command3", 6100, 5900, 5400, 4200},
    {"Command4", 6100, 7460, 5400, 5760},
};

} // namespace

ServerConsole::ServerConsole(corvanet::Host* host, QWidget* parent)
    : PictureSurface(parent),
      m_ownHost(host ? nullptr : std::make_unique<corvanet::WidgetsHost>(this)),
      m_host(host ? host : m_ownHost.get())
{
    setWindowFlag(Qt::Window);
    setObjectName(QStringLiteral("frmServer"));
    setWindowTitle(QStringLiteral("Server"));
    setWindowIcon(QIcon(QStringLiteral(":/pelmora/icons/pelmora.png")));
    setStoredPicture(QStringLiteral(":/pelmora/backgrounds/frmServer.jpg"));
    setFont(corvanet::Twips::font(8.25)); // the controls' font, as designed
    SizeAndCentre(this, 7635, 6180); // first, so a label can grow into free room
    // The designed client area holds every control at its normal place: the window may grow,
    // but shrinks no further, so no button is ever out of reach.
    setMinimumSize(size());
    buildControls();

    m_tarlink = PlaceTarlink(this, *m_host, QStringLiteral(":/pelmora/stores/frmServer.props"));

    m_tmrdisplay.setObjectName(QStringLiteral("tmrdisplay"));
    m_tmrdisplay2.setObjectName(QStringLiteral("tmrdisplay2"));
    for (QTimer* timer : {&m_tmrdisplay, &m_tmrdisplay2})
        timer->setInterval(100);
    connect(&m_tmrdisplay, &QTimer::timeout, this, &ServerConsole::tmrdisplay_Timer);
    connect(&m_tmrdisplay2, &QTimer::timeout, this, &ServerConsole::tmrdisplay2_Timer);

    Form_Load();
    m_tmrdisplay.start();
    m_tmrdisplay2.start();
}

ServerConsole::~ServerConsole()
{
    m_tmrdisplay.stop();
    m_tmrdisplay2.stop();
    SharedRole::instance().leave(this);
    // The control goes before the host it uses.
    delete m_tarlink;
    m_tarlink = nullptr;
}

void ServerConsole::buildControls()
{
    using namespace FormBuilder;
    Label(this, "Label1", QStringLiteral("Tarlink"), 720, 240, 2415, 495, 0x000000FF, 21.75, false);
    Label(this, "Label2", QStringLiteral("SERVER"), 720, 720, 1695, 495, 0x00C00000, 20.25, false);

    QGroupBox* frame1 = Frame(this, "Frame1", QStringLiteral("1st PORT"), 600, 1440, 6615, 1695);
    m_txtdisplay = TextBox(frame1, "txtdisplay", 120, 360, 6375, 1095);
    QGroupBox* frame2 = Frame(this, "Frame2", QStringLiteral("2nd PORT"), 600, 3480, 6615, 1695);
    m_txtdisplay2 = TextBox(frame2, "txtdisplay2", 120, 360, 6375, 1095);
    // The boxes show text and take no input and no focus.
    m_txtdisplay->setEnabled(false);
    m_txtdisplay2->setEnabled(false);

    struct ButtonRow {
        const char* name;
        const char* text;
        int left;
        void (ServerConsole::*handler)();
    };
    const ButtonRow buttons[] = {
        {"Command1", "Connect", 840, &ServerConsole::Command1_Click},
        {"Command2", "Status", 2520, &ServerConsole::Command2_Click},
        {"Command3", "Disconnect", 4200, &ServerConsole::Command3_Click},
        {"Command4", "Reset", 5760, &ServerConsole::Command4_Click},
    };
    for (const ButtonRow& row : buttons) {
        QPushButton* button = Button(this, row.name, QString::fromLatin1(row.text), row.left, 5400, 1215, 495);
        // Queued, so a handler that waits (a dialog, a disconnect that lets events run) does
        // not keep the mouse on its button.
        connect(button, &QPushButton::clicked, this, row.handler, Qt::QueuedConnection);
    }
}

void ServerConsole::Form_Load()
{
    SharedRole::instance().take(this, SharedRole::Console::Server, *m_tarlink, *m_host, SharedRole::Tell::Later);
    m_screenWidth = ScreenWidth();
    if (m_screenWidth == 800)
        loadPicture(QStringLiteral("c:\\windows\\system\\server.jpg"));
}

void ServerConsole::Form_Resize()
{
    const Qt::WindowStates state = windowState();
    if (state & Qt::WindowMinimized) {
        // Stays after the window is restored, until the console closes.
        loadPicture(QStringLiteral("c:\\windows\\system\\cwf50043.jpg"));
        return;
    }
    ApplyPlaceRules(this, kPlaces, bool(state & Qt::WindowMaximized));
}

void ServerConsole::Command1_Click()
{
    takeRole();
    Guarded("Connect", [&] { m_tarlink->SetServer(); });
}

void ServerConsole::Command2_Click()
{
    takeRole();
    Guarded("Status", [&] { m_tarlink->ConnectStatus(); });
    m_host->messageBox(m_tarlink->sConnectionStatus, corvanet::Host::ButtonsOk, QString::fromLatin1(kProgramTitle));
}

void ServerConsole::Command3_Click()
{
    takeRole();
    Guarded("Disconnect", [&] { m_tarlink->DisConnect(); });
}

void ServerConsole::Command4_Click()
{
    takeRole();
    Guarded("Reset", [&] { m_tarlink->DisConnect(); });
    Guarded("Reset", [&] { m_tarlink->BeServer(); });
}

void ServerConsole::takeRole()
{
    SharedRole::instance().take(this, SharedRole::Console::Server, *m_tarlink, *m_host);
}

void ServerConsole::display(int port, QPlainTextEdit* box)
{
    if (!m_tarlink)
        return;
    // Appended unchanged, control characters included; the control keeps what its ports
    // receive until it is read here, so nothing is lost between two ticks.
    FormBuilder::Append(box, m_tarlink->vDataReceive[size_t(port)]);
    m_tarlink->vDataReceive[size_t(port)].clear();
}

void ServerConsole::tmrdisplay_Timer()
{
    display(0, m_txtdisplay);
}

void ServerConsole::tmrdisplay2_Timer()
{
    display(1, m_txtdisplay2);
}

void ServerConsole::resizeEvent(QResizeEvent* event)
{
    PictureSurface::resizeEvent(event);
    Form_Resize();
}

void ServerConsole::changeEvent(QEvent* event)
{
    PictureSurface::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    Form_Resize();
    RefocusWhenRestored(this, event);
}

void ServerConsole::showEvent(QShowEvent* event)
{
    PictureSurface::showEvent(event);
    FocusFirstControl(this);
}

} // namespace pelmora
