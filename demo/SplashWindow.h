#pragma once

#include "PictureSurface.h"

#include <QTimer>

namespace pelmora {

class StartupSound;

// frmstart, the window the program starts with: no border, its picture and texts, a pointing
// hand for a mouse pointer. 100 ms after it loads it starts the start-up sound; a click on its
// surface (not on one of its texts) stops the sound, closes it and asks for the main window.
class SplashWindow : public PictureSurface {
    Q_OBJECT
public:
    explicit SplashWindow(QWidget* parent = nullptr);
    ~SplashWindow() override;

    QTimer& tmrstart() { return m_tmrstart; }
    StartupSound& MCalib() { return *m_sound; }

    void tmrstart_Timer();
    void Form_Click();

signals:
    // The user left the splash: the main window is to be shown.
    void left();
    // The splash was closed without a click: nothing else is open, the program ends.
    void dismissed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer m_tmrstart;
    StartupSound* m_sound;
    bool m_pressed = false;
    bool m_done = false;
};

} // namespace pelmora
