#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace corvanet {

struct ComActivity;
class PortRates;
class Rfc2217Serving;
class SessionListener;
class Socket;
struct ServeOptions;

// What "tarlink serve" is doing at one moment, as the metrics, the JSON and the status page
// show it: taken on the event loop's thread, then only read.
struct StatusSnapshot {
    // A client's end of its connection.
    struct Peer {
        QString address; // an IP address
        quint16 port = 0;
        bool isNull() const { return address.isEmpty(); }
        QString text() const; // "192.0.2.7:51000", "[2001:db8::7]:51000"
    };
    struct Listener {
        QString face;    // "tarlink" or "rfc2217"
        QString address; // the IP address it listens on; "::" for every address
        quint16 port = 0;
        int com = 0;     // the COM number an RFC 2217 listener serves; 0 for ours
        bool listening = true; // takes its next client; false while it could not listen again
    };
    // One client served now.
    struct Client {
        QString face;     // "tarlink" or "rfc2217"
        Peer peer;
        quint16 listenerPort = 0; // the TCP port it connected to
        QList<int> coms;  // the COM numbers it holds
        QDateTime since;
    };
    struct Lines {
        bool known = false; // the port is open and its input lines could be read
        bool cts = false, dsr = false, ri = false, cd = false;
        bool dtr = false, rts = false;
    };
    struct Com {
        int number = 0;
        QString device;      // the device path it is served from; empty when not served
        bool deviceExists = false;
        bool open = false;
        bool waitingForDevice = false; // held by a client while its device is away
        QString heldBy;      // "tarlink" or "rfc2217" while open or waiting
        Peer client;         // the holder, when known (a shared COM's first)
        bool shared = false; // several clients may hold it at once
        int holders = 0;     // clients holding it now
        QString settings;    // in force while open, e.g. "9600,N,8,1"
        int handshaking = 0;
        Lines lines;
        quint64 bytesToDevice = 0;
        quint64 bytesFromDevice = 0;
        std::optional<double> toDevicePerSecond; // lately, when known
        std::optional<double> fromDevicePerSecond;
        quint64 opens = 0;
        std::map<QString, quint64> refusedOpens; // every reason, 0 when it never happened
        quint64 takeovers = 0;
        quint64 deviceLosses = 0;
        quint64 deviceReturns = 0;
        quint64 pauses = 0;
        QString lastError;
        QDateTime lastErrorAt;

        // Held by a client (open, or waiting for its device).
        bool held() const { return open || waitingForDevice; }
        // Nothing is wrong with it now: open; or closed and free, with its device there. A past
        // error of a healthy port is history.
        bool healthy() const { return open || (!waitingForDevice && !device.isEmpty() && deviceExists); }
    };
    struct Face {
        quint64 accepted = 0;
        std::map<QString, quint64> refused; // every reason, 0 when it never happened
    };

    QString version;        // tarlink's own
    QString libraryVersion; // the Corvanet library it runs with
    QString qtVersion;
    QString hostName;
    QDateTime takenAt;
    QDateTime startedAt;
    bool tls = false;
    QList<Listener> listeners;
    QList<Client> clients;
    QList<Com> coms; // by COM number
    Face tarlink;
    Face rfc2217;
    quint64 networkPauses = 0;
    // Refused opens of numbers without a row, by reason (every reason, 0 when it never happened).
    std::map<QString, quint64> otherRefusedOpens;

    // How many clients of a face are served now.
    int clientsOf(const QString& face) const;
    qint64 uptimeSeconds() const { return startedAt.secsTo(takenAt); }
};

// Where the snapshot reads the parts of a running "tarlink serve".
struct ServeParts {
    const ServeOptions* options = nullptr;
    const Socket* socket = nullptr;          // our own face's listening socket
    const SessionListener* sessions = nullptr; // our own face's clients
    const Rfc2217Serving* rfc2217 = nullptr; // may be null
    QDateTime startedAt;
    PortRates* rates = nullptr;              // may be null: no rates then
};

// Takes a snapshot: the served COM numbers (those mapped, those an RFC 2217 listener serves and
// every one a client used) with their counters and, while open, their settings and lines.
StatusSnapshot TakeStatusSnapshot(const ServeParts& parts);

} // namespace corvanet
