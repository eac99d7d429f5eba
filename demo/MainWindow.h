#pragma once

#include "ClientConsole.h"
#include "ServerConsole.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QToolBar;

namespace corvanet {
class Host;
}

namespace pelmora {

class HelpWindow;
class PictureSurface;

// frmmain, the main window: the menu and the toolbar from which the user opens the consoles
// (each at most once at a time), the network settings tool and the two help documents, and
// ends the program. Three texts that move with the window state.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The host the consoles' controls use; by default each console makes its own.
    void setConsoleHost(corvanet::Host* host) { m_consoleHost = host; }
    // What ending the program does; by default it leaves the application's event loop.
    void setExitHandler(std::function<void()> handler) { m_exit = std::move(handler); }

    ClientConsole* clientConsole() const { return m_client; }
    ServerConsole* serverConsole() const { return m_server; }
    HelpWindow* helpWindow() const { return m_help; }
    PictureSurface* surface() const { return m_surface; }
    QToolBar* toolbar() const { return m_tlbmain; }

    void Form_Load();
    void Form_Resize();
    void mnuServer_Click();
    void mnuClient_Click();
    void mnuTCP_Click();
    void mnuHelp_Click();
    void mnuOCX_Click();
    void mnuExit_Click();
    void Music();
    // A toolbar button was clicked: dispatch on its key.
    void tlbmain_ButtonClick(const QString& key);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenu();
    void buildToolbar();
    void endProgram();
    // The host of the main window's own message boxes: the consoles' host when one was given.
    corvanet::Host& messageHost();

    PictureSurface* m_surface;
    QToolBar* m_tlbmain = nullptr;
    HelpWindow* m_help;
    QPointer<ClientConsole> m_client;
    QPointer<ServerConsole> m_server;
    corvanet::Host* m_consoleHost = nullptr;
    std::unique_ptr<corvanet::Host> m_ownHost; // made at the first message box
    std::function<void()> m_exit;
};

} // namespace pelmora
