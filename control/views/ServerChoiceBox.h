#pragma once

#include <QComboBox>
#include <QHostAddress>

namespace corvanet {

class ServerBrowser;
struct DiscoveredServer;

// A drop-down of the tarlink servers found on the local network, filled while it exists (it
// browses through the Avahi daemon). Choosing one tells its address and port; the list shows
// names made safe to show, how many ports each serves, and "TLS" for a listener that requires
// it. A server this control cannot reach (a TLS listener while it connects without TLS, or a
// plain one while it connects with TLS) is shown with the reason and cannot be chosen. When the
// network advertises more than the browser looks up at a time, a last line (which cannot be
// chosen) says the list is cut. The open list is at most kVisibleRows high and scrolls. Without the
// daemon it stays empty and its tooltip says why.
class ServerChoiceBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr int kVisibleRows = 12;

    explicit ServerChoiceBox(QWidget* parent = nullptr);

    // Whether the control that connects to the chosen server uses TLS (by default it does not).
    void setConnectsWithTls(bool tls);

    // The line that says the list is cut; -1 when it is not.
    int cutNoticeIndex() const;

signals:
    void serverChosen(const QString& host, quint16 port);

private:
    void show(const DiscoveredServer& server);
    void remove(const DiscoveredServer& server);
    void onActivated(int index);
    void showCut();
    void showUsable(int index);

    ServerBrowser* m_browser;
    bool m_connectsWithTls = false;
};

} // namespace corvanet
