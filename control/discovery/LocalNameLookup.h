#pragma once

#include "AvahiSession.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <avahi-client/lookup.h>

#include <optional>


namespace corvanet {

// Where "NAME.local" is, asked of the Avahi daemon: the tarlink server advertised as NAME (its
// address and port), else the host NAME.local (its address; the port is the caller's). Both are
// asked at once; the server is preferred, and waited for a little after the host answered.
class LocalNameLookup : public QObject {
    Q_OBJECT
public:
    struct Result {
        QHostAddress address;
        std::optional<quint16> port; // known when a tarlink server of that name answered
    };

    // `name` ends with ".local" (any case).
    explicit LocalNameLookup(const QString& name, QObject* parent = nullptr);
    ~LocalNameLookup() override;

signals:
    // Once: the result, or nullopt with the reason for the user.
    void finished(const std::optional<corvanet::LocalNameLookup::Result>& result, const QString& error);

private:
    static void onService(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                          const char*, const char*, const char*, const char*, const AvahiAddress* address, uint16_t port,
                          AvahiStringList*, AvahiLookupResultFlags, void* self);
    static void onHost(AvahiHostNameResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event, const char*,
                       const AvahiAddress* address, AvahiLookupResultFlags, void* self);
    void start();
    void decide();
    void finish(const std::optional<Result>& result, const QString& error);
    void freeResolvers();

    AvahiSession m_session;
    QString m_name;
    AvahiServiceResolver* m_service = nullptr;
    AvahiHostNameResolver* m_host = nullptr;
    bool m_serviceDone = false;
    bool m_hostDone = false;
    std::optional<Result> m_serviceResult;
    std::optional<Result> m_hostResult;
    QTimer m_graceForService;
    bool m_finished = false;
};

} // namespace corvanet
