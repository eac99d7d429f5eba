#pragma once

#include "PictureSurface.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollBar;

namespace corvanet {
class Host;
class Tarlink;
}

namespace pelmora {

// frmClient, the client console: one Tarlink control (Tarlink1) in the client role, through
// which the user connects to a server, sets up and opens the first one or two remote ports,
// types or sends a text file to them and watches what they receive. It reaches the control
// only through the control's public members.
class ClientConsole : public PictureSurface {
    Q_OBJECT
public:
    // Chooses the file that "Auto Send Data" sends; an empty text when none was chosen.
    using FileChooser = std::function<QString(QWidget* parent)>;

    // host: the host of Tarlink1 and of the console's message boxes; nullptr makes a Widgets
    // host of the console's own.
    explicit ClientConsole(corvanet::Host* host = nullptr, QWidget* parent = nullptr);
    ~ClientConsole() override;

    corvanet::Tarlink* Tarlink1() const { return m_tarlink; }
    corvanet::Host& host() const { return *m_host; }
    QTimer& tmrClient() { return m_tmrClient; }
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }

    // The port mode, held by HScroll1: 1 single port, 2 dual port.
    int portMode() const;
    bool autoSending() const { return m_autoSending; }
    // True while a handler waits in delay().
    bool isWaiting() const { return m_waitDepth > 0; }
    // The answer of the last not-connected message box (kept, never used).
    int lastNotConnectedAnswer() const { return m_notConnectedAnswer; }

    // Lets the user-interface thread process the events waiting at that moment, count times.
    // Returns false when the console was closed meanwhile (it may be gone): the waiting
    // handler then stops without touching the console again.
    bool delay(int count);

    // The program ends: the console stops waiting and sending and goes away with the program,
    // without its close handler (the connection is not closed first).
    void endWithProgram();

    void Form_Load();
    void Form_Resize();
    void cmdConnect_Click();
    void cmdDisConnect_Click();
    void cmdStatus_Click();
    void cmdNumCom_Click();
    void cmdRead_Click();
    void cmdSetup_Click();
    void cmdAuto_Click();
    void Option1_Click();
    void Option2_Click();
    void txtSend_KeyPress(int keyAscii);
    void txtsend2_KeyPress(int keyAscii);
    void tmrClient_Timer();
    // Watches a connect attempt in progress until it is connected or has failed.
    void tmrConnectWatch_Timer();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    // Takes the program's role (Client) before the console acts: a server console may have
    // taken it meanwhile (see SharedRole).
    void takeRole();
    // Asks the control for its state, waits `passes` passes and tells whether the connection
    // stands; if not, shows the not-connected message.
    bool connectedTest(int passes);
    void showReceived(int port, QPlainTextEdit* box, int& firstCode);
    // Sends text typed, pasted or dropped into a transmit box to the port (0 or 1) at once.
    void sendTyped(int port, const QString& text);
    // The connect attempt failed: closes the socket and says so.
    void connectFailed();
    bool stillConnected();
    // Whether the connection stands now (the control's state, without waiting).
    bool connectedNow();
    int message(const QString& text, int style = 0, const QString& title = {});

    std::unique_ptr<corvanet::Host> m_ownHost;
    corvanet::Host* m_host;
    // Tarlink1's host: the console's, saying the remote ports as the console names them.
    std::unique_ptr<corvanet::Host> m_tarlinkHost;
    corvanet::Tarlink* m_tarlink = nullptr; // a child of the window
    QTimer m_tmrClient;
    QTimer m_tmrConnectWatch;
    FileChooser m_chooseFile;

    QPushButton* m_cmdAuto = nullptr;
    QPushButton* m_cmdConnect = nullptr;
    QPushButton* m_cmdSetup = nullptr;
    QPushButton* m_cmdStatus = nullptr;
    QPushButton* m_cmdRead = nullptr;
    QPushButton* m_cmdNumCom = nullptr;
    QPushButton* m_cmdDisConnect = nullptr;
    QRadioButton* m_option1 = nullptr;
    QRadioButton* m_option2 = nullptr;
    QGroupBox* m_frame1 = nullptr;
    QGroupBox* m_frame2 = nullptr;
    QPlainTextEdit* m_txtSend = nullptr;
    QPlainTextEdit* m_txtReceive = nullptr;
    QPlainTextEdit* m_txtsend2 = nullptr;
    QPlainTextEdit* m_txtreceive2 = nullptr;
    QScrollBar* m_hscroll1 = nullptr;

    // The not-connected message, set before each use.
    QString m_notConnectedText;
    int m_notConnectedStyle = 0;
    QString m_notConnectedTitle;
    int m_notConnectedAnswer = 0;

    int m_firstCode1 = 0; // code of the first character last shown for port 1
    int m_firstCode2 = 0; // and for port 2
    int m_screenWidth = 0;
    bool m_autoSending = false;
    bool m_closing = false;
    int m_waitDepth = 0;
};

} // namespace pelmora
