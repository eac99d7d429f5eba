/*
 * Builds a fixed set of test certificates once per process by running the openssl program in a
 * temporary folder. The constructor creates the two authorities first, since signing needs the
 * issuer's .pem and .key, then signs each certificate. The && chain stops at the first failure,
 * whose message openssl() or makeSigned() has already put in m_error. isValid() is m_error being
 * empty, so any failure leaves the object invalid, though pem() and key() still return paths in
 * the folder.
 */
#include "support/TestCertificates.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>

namespace testsupport {

namespace {
// A new EC P-256 key, unencrypted.
#define NEW_EC_KEY QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"), \
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")
constexpr const char* kServerNames = "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
constexpr const char* kClientUse = "extendedKeyUsage=clientAuth\n";
} // namespace

const TestCertificates& TestCertificates::instance()
{
    // A function-local static: built on the first call and shared by every later one.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates()
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // The expired certificate is given -1 days, so its validity ends a day before it was signed.
    const bool made = makeAuthority(QStringLiteral("ca")) && makeAuthority(QStringLiteral("otherca"))
                      && makeSigned(QStringLiteral("server"), QStringLiteral("ca"), QString::fromLatin1(kServerNames), 30)
                      && makeSigned(QStringLiteral("wronghost"), QStringLiteral("ca"),
                                    QStringLiteral("subjectAltName=DNS:elsewhere.example\n"), 30)
                      && makeSigned(QStringLiteral("expired"), QStringLiteral("ca"), QString::fromLatin1(kServerNames), -1)
                      && makeSigned(QStringLiteral("client"), QStringLiteral("ca"), QString::fromLatin1(kClientUse), 30)
                      && makeSigned(QStringLiteral("otherclient"), QStringLiteral("otherca"), QString::fromLatin1(kClientUse), 30);
    // A message for a step that failed without setting one.
    if (!made && m_error.isEmpty())
        m_error = QStringLiteral("openssl failed");
}

bool TestCertificates::openssl(const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_folder.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A run fails when it does not end within 60 s, crashes or exits nonzero; its merged output
    // joins the error message.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2%3")
                      .arg(arguments.join(u' '), process.errorString(), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::makeAuthority(const QString& name)
{
    // Self-signed, valid for 30 days, with the common name "Test NAME".
    return openssl(QStringList {QStringLiteral("req"), QStringLiteral("-x509"), NEW_EC_KEY,
                                  QStringLiteral("-keyout"), name + ".key", QStringLiteral("-out"), name + ".pem",
                                  QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                                  QStringLiteral("/CN=Test %1").arg(name)});
}

bool TestCertificates::makeSigned(const QString& name, const QString& issuer, const QString& extensions, int days)
{
    // Shared by all calls, so each signed certificate gets its own serial: 1, 2, 3 and on, in the
    // constructor's order.
    static int serial = 1;
    QFile extensionFile(m_folder.filePath(name + QStringLiteral(".ext")));
    if (!extensionFile.open(QIODevice::WriteOnly) || extensionFile.write(extensions.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write %1").arg(extensionFile.fileName());
        return false;
    }
    extensionFile.close();
    // Two steps: a new key and signing request, then the issuer signs the request with the
    // extension file. The second step runs only if the first succeeded.
    return openssl(QStringList {QStringLiteral("req"), NEW_EC_KEY,
                                  QStringLiteral("-keyout"), name + ".key", QStringLiteral("-out"), name + ".csr",
                                  QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(name)})
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + ".csr",
                       QStringLiteral("-CA"), issuer + ".pem", QStringLiteral("-CAkey"), issuer + ".key",
                       QStringLiteral("-set_serial"), QString::number(serial++), QStringLiteral("-days"),
                       QString::number(days), QStringLiteral("-extfile"), name + ".ext", QStringLiteral("-out"),
                       name + ".pem"});
}

QString TestCertificates::keyCopyWithMode(const QString& name, int mode) const
{
    // The mode goes into the name as four octal digits, so 0644 gives NAME-0644.key. An earlier
    // copy is removed first because QFile::copy does not overwrite.
    const QString copy = m_folder.filePath(QStringLiteral("%1-%2.key").arg(name).arg(mode, 4, 8, QChar(u'0')));
    QFile::remove(copy);
    QFile::copy(key(name), copy);
    ::chmod(QFile::encodeName(copy).constData(), mode_t(mode));
    return copy;
}

} // namespace testsupport
