/*
 * Keeps a non-editable combo box in step with the ServerBrowser's signals. Found or changed
 * servers are inserted or updated under their service name, lost ones are removed, and a disabled
 * notice line is kept last while the list is cut. Each server's item stores its host, port, TLS
 * flag, port count and shown name in item data. showUsable rebuilds the text, tooltip and enabled
 * state from that data and m_connectsWithTls, so setConnectsWithTls can relabel every row without
 * the browser. Activation checks the host, the port range and the TLS match again before emitting
 * serverChosen.
 */
#include "views/ServerChoiceBox.h"

#include "corvanet/ServerBrowser.h"

#include <QStandardItemModel>

namespace corvanet {

namespace {
// Item data: the service name (the key of a server's item), the address, the port, whether its
// listener requires TLS, how many ports it serves, its name made safe to show; the cut notice is
// marked by kCutRole.
constexpr int kNameRole = Qt::UserRole;
constexpr int kHostRole = Qt::UserRole + 1;
constexpr int kPortRole = Qt::UserRole + 2;
constexpr int kTlsRole = Qt::UserRole + 3;
// Set only on the notice line. The notice has no kNameRole, which is how setConnectsWithTls tells
// it apart from servers.
constexpr int kCutRole = Qt::UserRole + 4;
constexpr int kPortsRole = Qt::UserRole + 5;
constexpr int kShownNameRole = Qt::UserRole + 6;
} // namespace

ServerChoiceBox::ServerChoiceBox(QWidget* parent) : QComboBox(parent), m_browser(new ServerBrowser(this))
{
    setEditable(false);
    setPlaceholderText(tr("Servers found..."));
    // With no current item, the placeholder text is shown.
    setCurrentIndex(-1);
    // A list popup, which keeps to kVisibleRows and scrolls, in every style (some styles would
    // otherwise open a menu as high as the screen).
    setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    setMaxVisibleItems(kVisibleRows);
    connect(m_browser, &ServerBrowser::serverFound, this, &ServerChoiceBox::show);
    connect(m_browser, &ServerBrowser::serverChanged, this, &ServerChoiceBox::show);
    connect(m_browser, &ServerBrowser::serverLost, this, &ServerChoiceBox::remove);
    connect(m_browser, &ServerBrowser::cutChanged, this, &ServerChoiceBox::showCut);
    // The reason replaces the tooltip; the next server shown puts the default tooltip back.
    connect(m_browser, &ServerBrowser::unavailable, this, [this](const QString& why) { setToolTip(why); });
    connect(this, &QComboBox::activated, this, &ServerChoiceBox::onActivated);
    setToolTip(tr("Tarlink servers found on the local network"));
}

void ServerChoiceBox::setConnectsWithTls(bool tls)
{
    m_connectsWithTls = tls;
    // Relabels only the rows that carry a name, which skips the cut notice.
    for (int index = 0; index < count(); ++index)
        if (!itemData(index, kNameRole).isNull())
            showUsable(index);
}

int ServerChoiceBox::cutNoticeIndex() const
{
    // Only the notice carries true under kCutRole, so at most one row matches.
    return findData(true, kCutRole);
}

void ServerChoiceBox::show(const DiscoveredServer& server)
{
    // The service name is the key: a server already listed is updated in place, never added twice.
    int index = findData(server.name, kNameRole);
    if (index < 0) {
        // Before the cut notice, which stays last.
        const int cut = cutNoticeIndex();
        // With three servers and the notice at index 3, the new server goes in at 3 and the notice
        // moves to 4.
        index = cut < 0 ? count() : cut;
        insertItem(index, server.displayName());
        // This also drops any earlier choice, so the placeholder shows again.
        setCurrentIndex(-1); // a new entry is offered, not chosen
    }
    setItemData(index, server.name, kNameRole);
    setItemData(index, server.address().toString(), kHostRole);
    setItemData(index, server.port, kPortRole);
    setItemData(index, server.tls, kTlsRole);
    setItemData(index, server.coms.size(), kPortsRole);
    setItemData(index, server.displayName(), kShownNameRole);
    // Puts back the default tooltip, in case an unavailable signal replaced it.
    setToolTip(tr("Tarlink servers found on the local network"));
    showUsable(index);
}

// The item's text, tooltip and whether it can be chosen, after its server and this control.
void ServerChoiceBox::showUsable(int index)
{
    // Stored from coms.size(); 0 gives "no ports", 1 gives "1 port", and 3 gives "3 ports".
    const qsizetype ports = itemData(index, kPortsRole).toLongLong();
    const bool tls = itemData(index, kTlsRole).toBool();
    QStringList about;
    if (ports == 1)
        about << tr("1 port");
    else if (ports > 1)
        about << tr("%1 ports").arg(ports);
    else
        about << tr("no ports");
    // A row is usable only when its TLS flag equals this control's. A TLS server seen while
    // connecting without TLS reads, for example, "name (2 ports, TLS only: not usable here)" and
    // is disabled.
    const bool usable = tls == m_connectsWithTls;
    if (tls)
        about << (usable ? tr("TLS") : tr("TLS only: not usable here"));
    else if (!usable)
        about << tr("no TLS: not usable here");
    // The text is built from the stored shown name, not the current text, so repeated calls never
    // stack the suffix.
    setItemText(index, tr("%1 (%2)").arg(itemData(index, kShownNameRole).toString(), about.join(QStringLiteral(", "))));
    const QString where =
        QStringLiteral("%1 port %2").arg(itemData(index, kHostRole).toString()).arg(itemData(index, kPortRole).toUInt());
    QString tip = where;
    if (tls && !usable)
        tip = tr("%1: its listener requires TLS, and this program connects without TLS").arg(where);
    else if (!usable)
        tip = tr("%1: its listener takes no TLS, and this program connects with TLS").arg(where);
    setItemData(index, tip, Qt::ToolTipRole);
    // Enabling is applied only when the model is a QStandardItemModel; with any other model this
    // step is skipped.
    if (auto* items = qobject_cast<QStandardItemModel*>(model()))
        if (QStandardItem* item = items->item(index))
            item->setEnabled(usable);
}

void ServerChoiceBox::remove(const DiscoveredServer& server)
{
    const int index = findData(server.name, kNameRole);
    if (index >= 0)
        removeItem(index);
}

void ServerChoiceBox::showCut()
{
    int index = cutNoticeIndex();
    // When the list is no longer cut, the notice is removed if it exists, and nothing else
    // changes.
    if (!m_browser->isCut()) {
        if (index >= 0)
            removeItem(index);
        return;
    }
    if (index < 0) {
        // Appended last; show() inserts servers before it, so it stays last.
        addItem(QString());
        index = count() - 1;
        setItemData(index, true, kCutRole);
        if (auto* items = qobject_cast<QStandardItemModel*>(model()))
            items->item(index)->setEnabled(false);
        // Adding a row can make it current; resetting keeps the placeholder instead of the notice.
        setCurrentIndex(-1);
    }
    const QString text = tr("List cut: more records on the network than are looked up at a time; the rest "
                            "follow as room frees");
    setItemText(index, text);
    setItemData(index, text, Qt::ToolTipRole);
}

void ServerChoiceBox::onActivated(int index)
{
    // The notice and any row without a host yield an empty host and are ignored.
    const QString host = itemData(index, kHostRole).toString();
    const uint port = itemData(index, kPortRole).toUInt();
    const bool usable = itemData(index, kTlsRole).toBool() == m_connectsWithTls;
    // The range is checked before narrowing to quint16. Otherwise 70000 would wrap to 4464.
    if (!host.isEmpty() && port > 0 && port <= 65535 && usable)
        emit serverChosen(host, quint16(port));
}

} // namespace corvanet
