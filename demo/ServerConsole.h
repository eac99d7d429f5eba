#pragma once

#include "PictureSurface.h"

#include <QTimer>

#include <memory>

class QPlainTextEdit;

namespace corvanet {
class Host;
class Tarlink;
}

namespace pelmora {

// frmServer, the server console: one Tarlink control (Tarlink1) in the server role with four
// buttons (listen, show the connection state, disconnect, listen afresh) and two boxes that
// show what the server's first two ports receive. Once it listens the control serves a
// client by itself; the console only starts and stops it.
class ServerConsole : public PictureSurface {
    Q_OBJECT
public:
    // host: the host of Tarlink1 and of the console's message boxes; nullptr makes a Widgets
    // host of the console's own.
    explicit ServerConsole(corvanet::Host* host = nullptr, QWidget* parent = nullptr);
    ~ServerConsole() override;

    corvanet::Tarlink* Tarlink1() const { return m_tarlink; }
    corvanet::Host& host() const { return *m_host; }
    QTimer& tmrdisplay() { return m_tmrdisplay; }
    QTimer& tmrdisplay2() { return m_tmrdisplay2; }

    void Form_Load();
    void Form_Resize();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void tmrdisplay_Timer();
    void tmrdisplay2_Timer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildControls();
    // Takes the program's role (Server) before the console acts: a client console may have
    // taken it meanwhile (see SharedRole).
    void takeRole();
    void display(int port, QPlainTextEdit* box);

    std::unique_ptr<corvanet::Host> m_ownHost;
    corvanet::Host* m_host;
    corvanet::Tarlink* m_tarlink = nullptr; // a child of the window
    QTimer m_tmrdisplay;
    QTimer m_tmrdisplay2;
    QPlainTextEdit* m_txtdisplay = nullptr;
    QPlainTextEdit* m_txtdisplay2 = nullptr;
    int m_screenWidth = 0;
};

} // namespace pelmora
