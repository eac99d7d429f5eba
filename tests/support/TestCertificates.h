#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Certificates and keys for TLS tests, made once per test program with the openssl program in a
// temporary folder, like the README's commands for a small site (EC P-256, PEM, keys
// chmod 600). Names, each with NAME.pem and NAME.key:
//   ca, otherca       two certificate authorities
//   server            signed by ca, for localhost and 127.0.0.1
//   wronghost         signed by ca, for elsewhere.example only
//   expired           signed by ca, for localhost and 127.0.0.1, expired yesterday
//   client            a client certificate signed by ca
//   otherclient       a client certificate signed by otherca
class TestCertificates {
public:
    // Made on first use; check isValid() (the reason is in error()).
    static const TestCertificates& instance();

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QString pem(const QString& name) const { return m_folder.filePath(name + QStringLiteral(".pem")); }
    QString key(const QString& name) const { return m_folder.filePath(name + QStringLiteral(".key")); }
    // A copy of NAME.key with the given permissions, e.g. 0644.
    QString keyCopyWithMode(const QString& name, int mode) const;

private:
    TestCertificates();
    bool openssl(const QStringList& arguments);
    bool makeAuthority(const QString& name);
    bool makeSigned(const QString& name, const QString& issuer, const QString& extensions, int days);

    QTemporaryDir m_folder;
    QString m_error;
};

} // namespace testsupport
