#pragma once

#include <QComboBox>
#include <QHostAddress>

namespace corvanet {

class ServerBrowser;
struct DiscoveredServer;

// A drop-down of the tarlink servers found on the local network, filled while it exists (it
// browses through the Avahi daemon). Choosing one tells its address and port; the list shows
// names made safe to show. Without the daemon it stays empty and its tooltip says why.
class ServerChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ServerChoiceBox(QWidget* parent = nullptr);

signals:
    void serverChosen(const QString& host, quint16 port);

private:
    void show(const DiscoveredServer& server);
    void remove(const DiscoveredServer& server);
    void onActivated(int index);

    ServerBrowser* m_browser;
};

} // namespace corvanet
