#pragma once

#include "AvahiSession.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <avahi-client/lookup.h>

#include <array>
#include <optional>

namespace corvanet {

// Where "NAME.local" is, asked of the Avahi daemon: the tarlink server advertised as NAME (its
// address and port), else the host NAME.local (its address; the port is the caller's). Every
// question is asked at once; the answers are preferred in this order, the same as
// ServerBrowser's: the server's IPv4 address, its IPv6 address, the host's IPv4 address, its
// IPv6 address. An answer is taken as soon as every question preferred to it has failed; one that
// came while a better question is still open waits a little for it (at most kBetterAnswerGraceMs).
class LocalNameLookup : public QObject {
    Q_OBJECT
public:
    static constexpr int kBetterAnswerGraceMs = 1500;

    struct Result {
        QHostAddress address;
        std::optional<quint16> port; // known when a tarlink server of that name answered
        // Whether that server's record says its listener requires TLS (tls=1); unknown when no
        // server answered or its record is not one a tarlink server writes.
        std::optional<bool> tls;
    };

    // `name` ends with ".local" (any case).
    explicit LocalNameLookup(const QString& name, QObject* parent = nullptr);
    ~LocalNameLookup() override;

signals:
    // Once: the result, or nullopt with the reason for the user.
    void finished(const std::optional<corvanet::LocalNameLookup::Result>& result, const QString& error);

private:
    // The questions, most preferred first.
    enum Question { ServiceIPv4, ServiceIPv6, HostIPv4, HostIPv6, kQuestions };
    struct Answer {
        bool done = false;
        std::optional<Result> result;
    };

    static void onService(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                          const char*, const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
                          AvahiStringList* txt, AvahiLookupResultFlags, void* self);
    static void onHost(AvahiHostNameResolver* resolver, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const AvahiAddress* address, AvahiLookupResultFlags, void* self);
    void start();
    void decide();
    void finish(const std::optional<Result>& result, const QString& error);
    void freeResolvers();

    AvahiSession m_session;
    QString m_name;
    std::array<AvahiServiceResolver*, 2> m_services {};  // IPv4, IPv6
    std::array<AvahiHostNameResolver*, 2> m_hosts {};    // IPv4, IPv6
    std::array<Answer, kQuestions> m_answers;
    QTimer m_graceForBetter;
    bool m_graceOver = false;
    bool m_finished = false;
};

} // namespace corvanet
