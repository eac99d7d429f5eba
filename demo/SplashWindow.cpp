/*
 * A borderless start window of fixed size that lays out its texts from kLabels and tries the
 * start-up sound once, 100 ms after it is built. It ends with one of two signals, and m_done makes
 * sure only one fires. A click on the bare surface stops the sound, closes the window and emits
 * left. Any other close emits dismissed. A click on a label is swallowed by the event filter and
 * counts as nothing.
 */
#include "SplashWindow.h"

#include "FormBuilder.h"
#include "StartupSound.h"
#include "SystemFolder.h"

#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include <string_view>

namespace pelmora {

namespace {

constexpr quint32 kRed = 0x000000FF;
constexpr quint32 kBlue = 0x00FF0000;

// One text: its object name, text, colour and point size, plus the left, top, width and height
// passed to FormBuilder::Label.
struct SplashLabel {
    const char* name;
    const char* text;
    quint32 colour;
    qreal points;
    int left, top, width, height;
};

constexpr SplashLabel kLabels[] = {
    {"lblstart", "Vexio Tarlink", kRed, 27.75, 1200, 240, 5535, 615},
    {"lblver", "Version 1.0               April 3,1999", kBlue, 8.25, 3840, 840, 2775, 255},
    {"lblsoft",
     "Software development tool kits for RS- 232/422 Serial Communication over Internet and World Wide Web "
     "under Windows 95/98/NT!",
     kBlue, 12, 480, 2280, 4815, 855},
    {"Label1", "Hardware Support:", kRed, 9.75, 480, 3360, 1575, 255},
    {"Label2", "1. Standard COM2 (2F8,IRQ3).", kRed, 9.75, 480, 3720, 2895, 255},
    {"Label3", "2. Vexio PCI 2/4/8 multiport RS-232/422 serial card.", kRed, 9.75, 480, 3960, 4935, 255},
    {"Label4", "3. From 1 to 16 Remote RS-232 serial ports select able.", kRed, 9.75, 480, 4200, 4335, 255},
    {"Label5", "4. Baud Rate up to 115200.", kRed, 9.75, 480, 4440, 2055, 255},
    {"Label6", "5. Compatibility to UART 16450, 16550, 16650.", kRed, 9.75, 480, 4680, 3735, 255},
    {"Label7", "Copyright (C) 1999 Vexio Systems. All rights reserved.", kBlue, 9, 1560, 5880, 5295, 255},
};

// The start-up sound's file.
const char* const kSoundFile = "C:\\Windows\\System\\nws07.WAV";

} // namespace

SplashWindow::SplashWindow(QWidget* parent)
    : PictureSurface(parent), m_sound(new StartupSound(this))
{
    setObjectName(QStringLiteral("frmstart"));
    setWindowTitle(QStringLiteral("Start"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setStoredPicture(QStringLiteral(":/pelmora/backgrounds/frmstart.jpg"));
    setCursor(QCursor(QPixmap(QStringLiteral(":/pelmora/cursors/pointing-hand.png")), 11, 1));

    // Sized first: a label that needs more room grows into the window's free width.
    SizeAndCentre(this, 8190, 6225);
    // Freezes the size that SizeAndCentre chose, so the labels sit on a surface that cannot be
    // resized.
    setFixedSize(size());
    for (const SplashLabel& l : kLabels) {
        // Only lblsoft gets the last flag set. Every label gets this window as its event filter,
        // which keeps clicks on texts away from the surface.
        QLabel* label = FormBuilder::Label(this, l.name, QString::fromLatin1(l.text), l.left, l.top, l.width,
                                           l.height, l.colour, l.points, std::string_view(l.name) == "lblsoft");
        label->installEventFilter(this);
    }

    m_tmrstart.setInterval(100);
    connect(&m_tmrstart, &QTimer::timeout, this, &SplashWindow::tmrstart_Timer);
    m_tmrstart.start();
}

SplashWindow::~SplashWindow() = default;

void SplashWindow::tmrstart_Timer()
{
    if (m_done)
        return; // the splash was left before the sound started: it stays silent
    // The sound is tried once: the timer stops after this first tick whether or not the file
    // opened, and a missing file leaves the window silent.
    if (m_sound->open(SystemFolder::resolve(QString::fromLatin1(kSoundFile))))
        m_sound->play();
    m_tmrstart.stop();
}

void SplashWindow::Form_Click()
{
    if (m_done)
        return;
    // Set before close() so that the closeEvent it triggers sees m_done and emits no dismissed;
    // left is then the only signal of this ending.
    m_done = true;
    m_sound->stop();
    m_sound->close();
    close();
    emit left();
    // Also stops the timer, so a click within the first 100 ms means the sound never starts.
    m_tmrstart.stop();
}

void SplashWindow::closeEvent(QCloseEvent* event)
{
    PictureSurface::closeEvent(event);
    // Reached when the window closes other than through Form_Click; the sound's close() also stops
    // it before releasing it.
    if (!m_done) {
        m_done = true;
        m_tmrstart.stop();
        m_sound->close();
        emit dismissed();
    }
}

void SplashWindow::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void SplashWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // A click needs a left press and a left release inside the window; a press dragged out and
    // released outside does nothing.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Form_Click();
}

bool SplashWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A click on a text is the text's own and does not reach the window's surface.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // Eating the press, release and double click on a label also clears m_pressed, so a press
        // begun on the surface cannot end as a click once a label was pressed.
        m_pressed = false;
        return true;
    default:
        return PictureSurface::eventFilter(watched, event);
    }
}

} // namespace pelmora
