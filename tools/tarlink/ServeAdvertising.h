#pragma once

#include "ServeOptions.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

namespace corvanet {

class ServiceAdvertiser;
struct AdvertisedService;

// "tarlink serve --advertise [NAME]": registers the listener as "_tarlink._tcp" and each RFC 2217
// listener as "_rfc2217._tcp" through the Avahi daemon, and keeps the records true to what is
// served: the COM numbers whose devices exist are checked every few seconds and the record
// updated when they change. Destroying it withdraws the records. Its notices go to stderr.
class ServeAdvertising : public QObject {
    Q_OBJECT
public:
    // listenPort: the main listener's port; rfc2217: (TCP port, COM number) of each RFC 2217
    // listener, as listening now.
    ServeAdvertising(const ServeOptions& options, quint16 listenPort, const QList<QPair<quint16, int>>& rfc2217,
                     QObject* parent = nullptr);
    ~ServeAdvertising() override;

    // The COM numbers served now: mapped to a device path that exists.
    static QList<int> servedComs();
    // A server id that stays the same across restarts of this server: made from the machine's id
    // and the listener's port, so that two servers of one machine differ. No secret is in it.
    static QByteArray stableServerId(quint16 listenPort);

private:
    void refresh();
    QList<AdvertisedService> services() const;

    ServeOptions m_options;
    quint16 m_listenPort;
    QList<QPair<quint16, int>> m_rfc2217;
    int m_interfaceIndex = -1;
    QList<int> m_coms;
    ServiceAdvertiser* m_advertiser = nullptr;
    QTimer m_watchComs;
};

// Whether NAME may be advertised: 1 to 63 bytes of UTF-8 without control characters. The
// reason in *error when not.
bool IsAdvertisableName(const QString& name, QString* error);

} // namespace corvanet
