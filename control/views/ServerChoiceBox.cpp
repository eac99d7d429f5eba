#include "views/ServerChoiceBox.h"

#include "corvanet/ServerBrowser.h"

namespace corvanet {

namespace {
// Item data: the service name (the key of an item), the address and the port.
constexpr int kNameRole = Qt::UserRole;
constexpr int kHostRole = Qt::UserRole + 1;
constexpr int kPortRole = Qt::UserRole + 2;
} // namespace

ServerChoiceBox::ServerChoiceBox(QWidget* parent) : QComboBox(parent), m_browser(new ServerBrowser(this))
{
    setEditable(false);
    setPlaceholderText(tr("Servers found..."));
    setCurrentIndex(-1);
    connect(m_browser, &ServerBrowser::serverFound, this, &ServerChoiceBox::show);
    connect(m_browser, &ServerBrowser::serverChanged, this, &ServerChoiceBox::show);
    connect(m_browser, &ServerBrowser::serverLost, this, &ServerChoiceBox::remove);
    connect(m_browser, &ServerBrowser::unavailable, this, [this](const QString& why) { setToolTip(why); });
    connect(this, &QComboBox::activated, this, &ServerChoiceBox::onActivated);
    setToolTip(tr("Tarlink servers found on the local network"));
}

void ServerChoiceBox::show(const DiscoveredServer& server)
{
    const qsizetype ports = server.coms.size();
    const QString text = ports == 0   ? server.displayName()
                         : ports == 1 ? tr("%1 (1 port)").arg(server.displayName())
                                      : tr("%1 (%2 ports)").arg(server.displayName()).arg(ports);
    int index = findData(server.name, kNameRole);
    if (index < 0) {
        addItem(text);
        index = count() - 1;
        setCurrentIndex(-1); // a new entry is offered, not chosen
    }
    setItemText(index, text);
    setItemData(index, server.name, kNameRole);
    setItemData(index, server.address().toString(), kHostRole);
    setItemData(index, server.port, kPortRole);
    setToolTip(tr("Tarlink servers found on the local network"));
    setItemData(index, QStringLiteral("%1 port %2").arg(server.address().toString()).arg(server.port), Qt::ToolTipRole);
}

void ServerChoiceBox::remove(const DiscoveredServer& server)
{
    const int index = findData(server.name, kNameRole);
    if (index >= 0)
        removeItem(index);
}

void ServerChoiceBox::onActivated(int index)
{
    const QString host = itemData(index, kHostRole).toString();
    const uint port = itemData(index, kPortRole).toUInt();
    if (!host.isEmpty() && port > 0 && port <= 65535)
        emit serverChosen(host, quint16(port));
}

} // namespace corvanet
