#pragma once

#include "corvanet/TransportOptions.h"

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <optional>

class QSslCertificate;

namespace corvanet {

enum class TlsRole { Client, Server };

// Reads the files that TransportOptions names and makes the TLS configuration of one role:
// TLS 1.2 or later; a server shows its certificate and, with a CA, requires a client
// certificate signed by it; a client verifies the server against the CA (or the system's
// store) unless told not to. nullopt with a reason for the user in *error (a missing or
// unreadable file, no certificate in it, an unprotected or unreadable key, a missing half of
// a certificate and key pair). Secrets never reach *error or the log.
std::optional<QSslConfiguration> MakeTlsConfiguration(const TransportOptions& options, TlsRole role, QString* error);

// "CN=lab-pc, issued by CN=Lab CA, valid until 2027-12-13": for the log.
QString DescribeCertificate(const QSslCertificate& certificate);

// The verification failures of one handshake as one line, duplicates left out.
QString DescribeSslErrors(const QList<QSslError>& errors);

// True when bytes that opened a connection are a TLS handshake record (a client hello), which
// no plain peer sends: every plain message starts with a printable code.
bool StartsTlsHandshake(const QByteArray& firstBytes);

} // namespace corvanet
