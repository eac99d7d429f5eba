#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

namespace corvanet {

class Rfc2217Listener;
struct ServeOptions;

// The RFC 2217 listeners of "tarlink serve" (--rfc2217 TCPPORT=COM), each set up like the main
// listener; their notices go to stderr.
class Rfc2217Serving : public QObject {
    Q_OBJECT
public:
    explicit Rfc2217Serving(QObject* parent = nullptr);
    ~Rfc2217Serving() override;

    // Starts every listener of `options`; false (the reason on stderr) when one cannot listen.
    bool start(const ServeOptions& options);
    // (TCP port, COM number) of each listener started.
    QList<QPair<quint16, int>> endpoints() const;
    struct Endpoint {
        quint16 tcpPort = 0;
        int com = 0;
        // "address:port" of each client served and when it was accepted: none, one, or on a
        // shared COM any number.
        QList<QPair<QString, QDateTime>> clients;
        bool listening = true; // false while it could not listen again
    };
    // Each listener started, with its clients.
    QList<Endpoint> clients() const;
    // Ends every RFC 2217 client (their ports closed) and stops listening.
    void stop();

private:
    std::vector<std::unique_ptr<Rfc2217Listener>> m_listeners;
};

} // namespace corvanet
