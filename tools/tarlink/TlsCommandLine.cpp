/*
 * Declares the six TLS command-line options once and checks them per role. forServer accepts only
 * the certificate, key and client-CA options, and forClient accepts only the others, with --tls as
 * their gate. Each returns the TransportOptions to use, or an error naming the option that does
 * not fit. firstGiven lets each error name the option the user actually typed.
 */
#include "TlsCommandLine.h"

#include "Say.h"

#include <QCommandLineParser>

#include <cstdio>
#include <initializer_list>

namespace corvanet {

namespace {

// The first of `options` that is given, as "--name"; empty when none is.
QString firstGiven(const QCommandLineParser& parser, std::initializer_list<const QCommandLineOption*> options)
{
    for (const QCommandLineOption* option : options) {
        // Options are tried in the order listed, so with --tls and --tls-insecure both given, the
        // error names --tls.
        if (parser.isSet(*option))
            return QStringLiteral("--") + option->names().constFirst();
    }
    return QString();
}

} // namespace

TlsCommandLine::TlsCommandLine()
    : m_tls(QStringLiteral("tls"),
            QStringLiteral("Connect with TLS and verify the server's certificate against the CA "
                           "(--tls-ca, else the system's store) and the host name."))
    , m_ca(QStringLiteral("tls-ca"), QStringLiteral("The CA certificate (PEM) that signed the server's."),
           QStringLiteral("FILE"))
    // serve's words; list and attach describe their client certificate in their own help.
    , m_cert(QStringLiteral("tls-cert"),
             QStringLiteral("Serve TLS only, with this certificate (PEM; needs --tls-key)."),
             QStringLiteral("FILE"))
    , m_key(QStringLiteral("tls-key"),
            QStringLiteral("The private key (PEM, unencrypted) of --tls-cert; it must be readable by its owner only."),
            QStringLiteral("FILE"))
    , m_clientCa(QStringLiteral("tls-client-ca"),
                 QStringLiteral("Require a client certificate signed by this CA (PEM); others are closed."),
                 QStringLiteral("FILE"))
    , m_insecure(QStringLiteral("tls-insecure"),
                 QStringLiteral("Accept any server certificate (no protection against a man in the "
                                "middle; logged)."))
{
}

QList<QCommandLineOption> TlsCommandLine::options() const
{
    return {m_tls, m_ca, m_cert, m_key, m_clientCa, m_insecure};
}

std::optional<TransportOptions> TlsCommandLine::forServer(const QCommandLineParser& parser, QString* error) const
{
    // Client-only options are refused outright rather than ignored.
    if (const QString option = firstGiven(parser, {&m_tls, &m_ca, &m_insecure}); !option.isEmpty()) {
        *error = QStringLiteral("%1 is an option of list and attach; serve takes --tls-cert, --tls-key and "
                                "--tls-client-ca").arg(option);
        return std::nullopt;
    }
    TransportOptions options;
    options.certificateFile = parser.value(m_cert);
    options.keyFile = parser.value(m_key);
    options.caFile = parser.value(m_clientCa);
    // The two emptiness tests differ exactly when only one of certificate and key was given.
    if (options.certificateFile.isEmpty() != options.keyFile.isEmpty()) {
        *error = QStringLiteral("serve needs --tls-cert and --tls-key together");
        return std::nullopt;
    }
    if (!options.caFile.isEmpty() && options.certificateFile.isEmpty()) {
        *error = QStringLiteral("--tls-client-ca needs --tls-cert and --tls-key");
        return std::nullopt;
    }
    // TLS follows from the certificate: serve has no --tls switch of its own.
    options.tls = !options.certificateFile.isEmpty();
    return options;
}

std::optional<TransportOptions> TlsCommandLine::forClient(const QCommandLineParser& parser, QString* error) const
{
    // --tls-client-ca is checked before --tls, so its message points to the command it belongs to.
    if (parser.isSet(m_clientCa)) {
        *error = QStringLiteral("--tls-client-ca is an option of serve; list and attach take --tls-ca");
        return std::nullopt;
    }
    TransportOptions options;
    options.tls = parser.isSet(m_tls);
    // Any client TLS option given without --tls is an error, e.g. --tls-ca FILE alone gives
    // "--tls-ca needs --tls".
    if (const QString option = firstGiven(parser, {&m_ca, &m_cert, &m_key, &m_insecure});
        !option.isEmpty() && !options.tls) {
        *error = QStringLiteral("%1 needs --tls").arg(option);
        return std::nullopt;
    }
    options.caFile = parser.value(m_ca);
    options.certificateFile = parser.value(m_cert);
    options.keyFile = parser.value(m_key);
    options.verifyPeer = !parser.isSet(m_insecure);
    // A client certificate, like serve's, needs its key; both may be absent for a client that
    // presents none.
    if (options.certificateFile.isEmpty() != options.keyFile.isEmpty()) {
        *error = QStringLiteral("a client certificate needs --tls-cert and --tls-key together");
        return std::nullopt;
    }
    // The warning goes out at parse time, before any connection, whenever verification is off.
    if (options.tls && !options.verifyPeer)
        sayWarning(QStringLiteral("warning: --tls-insecure: the server's certificate is not verified; anyone "
                                  "on the way can read and change the traffic"));
    return options;
}

} // namespace corvanet
