/*
 * Turns the files named in TransportOptions into a QSslConfiguration for one role.
 * MakeTlsConfiguration first checks for a TLS backend, then requires a certificate for a server,
 * adds this end's identity through addOwnIdentity, and installs the CA list. addOwnIdentity reads
 * its files through readCertificates and readKey. Each step writes one reason into *error and
 * stops at the first failure, so the caller sees only the earliest problem. The remaining
 * functions serve the log and the plain listener: they describe a certificate, merge verification
 * errors into one line, and recognise a TLS client hello by its first bytes.
 */
#include "platform/TlsConfiguration.h"

#include "platform/PrivateKeyFile.h"

#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>

namespace corvanet {

namespace {

// Every certificate in a PEM file, in order; nullopt with the reason when there is none.
std::optional<QList<QSslCertificate>> readCertificates(const QString& path, const QString& what, QString* error)
{
    const QFileInfo file(path);
    // A directory or an unreadable file gets "not a readable file". An absent path gets "no such
    // file".
    if (!file.isFile() || !file.isReadable()) {
        *error = QStringLiteral("cannot read the %1 %2: %3")
                     .arg(what, path, file.exists() ? QStringLiteral("not a readable file") : QStringLiteral("no such file"));
        return std::nullopt;
    }
    // FixedString makes the path literal, so wildcard characters in a file name are not expanded
    // into a pattern.
    QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    // A file with no PEM block yields an empty list rather than an error, so emptiness is the only
    // sign of a wrong file.
    if (certificates.isEmpty()) {
        *error = QStringLiteral("the %1 %2 holds no PEM certificate").arg(what, path);
        return std::nullopt;
    }
    return certificates;
}

std::optional<QSslKey> readKey(const QString& path, QString* error)
{
    const std::optional<QByteArray> pem = ReadPrivateKeyFile(path, error);
    // Nothing is written to *error here: whatever ReadPrivateKeyFile left there stands.
    if (!pem)
        return std::nullopt;
    // QSslKey needs its algorithm up front, so each is tried in turn and the first that parses
    // wins. No passphrase is passed, so an encrypted key fails all three.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        QSslKey key(*pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    *error = QStringLiteral("the private key %1 is not an unencrypted PEM key (RSA, EC or DSA)").arg(path);
    return std::nullopt;
}

// The certificate and key this end shows; both or neither must be given.
bool addOwnIdentity(const TransportOptions& options, QSslConfiguration& config, QString* error)
{
    // The two emptiness tests differ exactly when one file is given without the other.
    if (options.certificateFile.isEmpty() != options.keyFile.isEmpty()) {
        *error = QStringLiteral("a certificate needs its private key and a key its certificate: give both");
        return false;
    }
    // Neither file given means no identity to show, which a client may do. The server case was
    // rejected before this is reached.
    if (options.certificateFile.isEmpty())
        return true;
    const auto chain = readCertificates(options.certificateFile, QStringLiteral("certificate"), error);
    if (!chain)
        return false;
    const auto key = readKey(options.keyFile, error);
    if (!key)
        return false;
    // The configuration is changed only after both files were read, so a failure leaves it as it
    // was.
    config.setLocalCertificateChain(*chain);
    config.setPrivateKey(*key);
    return true;
}

} // namespace

std::optional<QSslConfiguration> MakeTlsConfiguration(const TransportOptions& options, TlsRole role, QString* error)
{
    // This is checked first, so no file is read when TLS cannot be used at all.
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS is not available: Qt found no TLS backend (%1)").arg(QSslSocket::activeBackend());
        return std::nullopt;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // Only the certificate is tested here. A server given a certificate but no key is caught by
    // addOwnIdentity's pairing check.
    if (role == TlsRole::Server && options.certificateFile.isEmpty()) {
        *error = QStringLiteral("a TLS server needs its certificate and private key");
        return std::nullopt;
    }
    if (!addOwnIdentity(options, config, error))
        return std::nullopt;
    if (!options.caFile.isEmpty()) {
        const auto authorities = readCertificates(options.caFile, QStringLiteral("CA certificate"), error);
        if (!authorities)
            return std::nullopt;
        config.setCaCertificates(*authorities); // instead of the system's store
    }
    // A server's verify mode follows caFile: with a CA it demands a client certificate signed by
    // it, without one it asks for none. A client's verify mode follows verifyPeer alone, whether
    // or not a CA file was given.
    if (role == TlsRole::Server)
        config.setPeerVerifyMode(options.caFile.isEmpty() ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
    else
        config.setPeerVerifyMode(options.verifyPeer ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
    return config;
}

QString DescribeCertificate(const QSslCertificate& certificate)
{
    // A certificate with several common names lists them joined by commas.
    const auto names = [](const QStringList& parts) { return parts.join(QStringLiteral(", ")); };
    return QStringLiteral("CN=%1, issued by CN=%2, valid until %3")
        .arg(names(certificate.subjectInfo(QSslCertificate::CommonName)),
             names(certificate.issuerInfo(QSslCertificate::CommonName)),
             certificate.expiryDate().toUTC().toString(Qt::ISODate));
}

QString DescribeSslErrors(const QList<QSslError>& errors)
{
    QStringList texts;
    // Errors raised by several certificates of a chain often share one text, so each text appears
    // once, in first-seen order.
    for (const QSslError& error : errors) {
        if (!texts.contains(error.errorString()))
            texts.append(error.errorString());
    }
    return texts.join(QStringLiteral("; "));
}

// Fewer than two bytes yield false, so a caller must wait for two bytes before deciding that a
// client is plain.
bool StartsTlsHandshake(const QByteArray& firstBytes)
{
    // A TLS record: content type 22 (handshake), then the major version 3.
    return firstBytes.size() >= 2 && firstBytes[0] == char(0x16) && firstBytes[1] == char(0x03);
}

} // namespace corvanet
