#pragma once

#include "corvanet/TransportOptions.h"
#include "platform/KeepAlive.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

namespace corvanet {

// Options of "tarlink serve".
struct ServeOptions {
    quint16 listenPort = 1024;
    QString bindAddress; // empty: every address
    QMap<int, QString> comDevices;
    QSet<int> sharedComs;      // COM numbers several clients hold at once (--com N=DEVICE,shared)
    int keepAliveSeconds = kDefaultKeepAliveSeconds; // idle time before probes; 0: off
    bool takeover = false;     // opening a COM another client holds takes it from that client
    int maxClients = 32;       // clients of our own format served at once
    QList<QPair<QHostAddress, int>> allowedPeers; // empty: every peer
    bool verbose = false;
    // RFC 2217 listeners: (TCP port, COM number), one client each.
    QList<QPair<quint16, int>> rfc2217Listeners;
    TransportOptions transport; // TLS when transport.tls
    bool advertise = false;     // register the listeners with the Avahi daemon (DNS-SD)
    QString advertiseName;      // empty: the host name
    // --status [ADDRESS:]PORT: the HTTP listener of metrics, JSON and the status page.
    bool status = false;
    QHostAddress statusAddress {QHostAddress::LocalHost};
    quint16 statusPort = 0;
    // --trace FILE or --trace-dir DIR (at most one is set): every byte and change of the ports.
    QString traceFile;
    QString traceFolder;
    int traceMaxMiB = 64;       // each trace file is renamed to FILE.1 when it would pass this
};

} // namespace corvanet
