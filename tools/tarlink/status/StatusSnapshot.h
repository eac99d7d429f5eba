#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <map>

namespace corvanet {

struct ComActivity;
class Rfc2217Serving;
class SessionListener;
class Socket;
struct ServeOptions;

// What "tarlink serve" is doing at one moment, as the metrics, the JSON and the status page
// show it: taken on the event loop's thread, then only read.
struct StatusSnapshot {
    struct Listener {
        QString face;    // "tarlink" or "rfc2217"
        QString address; // what it listens on ("all addresses" or an IP address)
        quint16 port = 0;
        int com = 0;     // the COM number an RFC 2217 listener serves; 0 for ours
        QString client;  // "address:port" of the clients it serves (", " between); empty when none
    };
    // One client served now.
    struct Client {
        QString face;     // "tarlink" or "rfc2217"
        QString address;  // "address:port"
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
        QString client;      // the holder's address, when known
        QString settings;    // in force while open, e.g. "9600,N,8,1"
        int handshaking = 0;
        Lines lines;
        quint64 bytesToDevice = 0;
        quint64 bytesFromDevice = 0;
        quint64 opens = 0;
        std::map<QString, quint64> refusedOpens;
        quint64 deviceLosses = 0;
        quint64 deviceReturns = 0;
        quint64 pauses = 0;
        QString lastError;
        QDateTime lastErrorAt;
    };
    struct Face {
        quint64 accepted = 0;
        std::map<QString, quint64> refused;
    };

    QString version;        // tarlink's own
    QString libraryVersion; // the Corvanet library it runs with
    QString qtVersion;
    QDateTime takenAt;
    QDateTime startedAt;
    bool tls = false;
    QList<Listener> listeners;
    QList<Client> clients;
    QList<Com> coms; // by COM number
    Face tarlink;
    Face rfc2217;
    int rfc2217Clients = 0; // RFC 2217 sessions now
    quint64 networkPauses = 0;
    std::map<QString, quint64> otherRefusedOpens; // of numbers without a row, by reason

    // The clients of our own face ("address:port", ", " between), empty when none is connected.
    QString tarlinkClient() const;
    // How many clients of our own face are served now.
    int tarlinkClients() const;
};

// Where the snapshot reads the parts of a running "tarlink serve".
struct ServeParts {
    const ServeOptions* options = nullptr;
    const Socket* socket = nullptr;          // our own face's listening socket
    const SessionListener* sessions = nullptr; // our own face's clients
    const Rfc2217Serving* rfc2217 = nullptr; // may be null
    QDateTime startedAt;
};

// Takes a snapshot: the served COM numbers (those mapped, those an RFC 2217 listener serves and
// every one a client used) with their counters and, while open, their settings and lines.
StatusSnapshot TakeStatusSnapshot(const ServeParts& parts);

} // namespace corvanet
