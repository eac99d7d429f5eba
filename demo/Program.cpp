/*
 * Runs the start sequence: the splash first, then the main window once the splash is left.
 */
#include "Program.h"

#include "MainWindow.h"
#include "ReadableText.h"
#include "SplashWindow.h"

#include <QCoreApplication>

namespace pelmora {

Program::Program() : m_exit([] { QCoreApplication::quit(); }) {}

Program::~Program()
{
    m_main.reset();
    m_splash.reset();
}

void Program::start()
{
    MakeApplicationTextReadable();
    m_splash = std::make_unique<SplashWindow>();
    connect(m_splash.get(), &SplashWindow::left, this, &Program::showMainWindow);
    // m_exit is read only when the splash is dismissed, so a handler set after start() still
    // applies.
    connect(m_splash.get(), &SplashWindow::dismissed, this, [this] { m_exit(); });
    m_splash->show();
}

void Program::showMainWindow()
{
    // A second left signal does not make a second window.
    if (m_main)
        return;
    m_main = std::make_unique<MainWindow>();
    m_main->setConsoleHost(m_consoleHost);
    m_main->setExitHandler(m_exit);
    m_main->show();
}

} // namespace pelmora
