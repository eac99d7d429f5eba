#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace corvanet {
class Host;
}

namespace pelmora {

class MainWindow;
class SplashWindow;

// The program's start: shows the splash; when the user clicks it, the main window. The main
// window lives until the program ends.
class Program : public QObject {
    Q_OBJECT
public:
    Program();
    ~Program() override;

    // The host of the consoles' controls (by default each console makes its own) and what
    // ending the program does (by default leaving the event loop).
    void setConsoleHost(corvanet::Host* host) { m_consoleHost = host; }
    void setExitHandler(std::function<void()> handler) { m_exit = std::move(handler); }

    void start();

    SplashWindow* splash() const { return m_splash.get(); }
    MainWindow* mainWindow() const { return m_main.get(); }

private:
    void showMainWindow();

    std::unique_ptr<SplashWindow> m_splash;
    std::unique_ptr<MainWindow> m_main;
    corvanet::Host* m_consoleHost = nullptr;
    std::function<void()> m_exit;
};

} // namespace pelmora
