#pragma once

#include "corvanet/TransportOptions.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <optional>

class QCommandLineParser;

namespace corvanet {

// The TLS options of serve, list and attach, and what they make of them. Plain TCP unless given.
//   serve:       --tls-cert FILE --tls-key FILE [--tls-client-ca FILE]
//   list/attach: --tls [--tls-ca FILE] [--tls-cert FILE --tls-key FILE] [--tls-insecure]
class TlsCommandLine {
public:
    TlsCommandLine();

    QList<QCommandLineOption> options() const;

    // The options of serve; nullopt with the reason in *error when they do not fit together.
    std::optional<TransportOptions> forServer(const QCommandLineParser& parser, QString* error) const;
    // The options of list and attach, likewise.
    std::optional<TransportOptions> forClient(const QCommandLineParser& parser, QString* error) const;

private:
    QCommandLineOption m_tls;
    QCommandLineOption m_ca;
    QCommandLineOption m_cert;
    QCommandLineOption m_key;
    QCommandLineOption m_clientCa;
    QCommandLineOption m_insecure;
};

} // namespace corvanet
