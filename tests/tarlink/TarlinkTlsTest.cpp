// TLS between tarlink's client commands and "tarlink serve", each a real process, with
// certificates made by the openssl program at test time: bytes through TLS unchanged both ways,
// the server's and the client's certificates verified, every kind of refusal said clearly on
// both sides with the server serving the next client, and unprotected keys refused.

#include "support/Pump.h"
#include "support/PtyPair.h"
#include "support/TarlinkProcess.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"
#include "support/RowName.h"

#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using testsupport::PtyPair;
using testsupport::TarlinkProcess;
using testsupport::TestCertificates;

const TestCertificates& certificates()
{
    return TestCertificates::instance();
}

// How the server under test listens.
enum class ServerMode { Plain, Tls, MutualTls };

// serve's TLS options: its certificate (by name in TestCertificates), and in mutual TLS the CA
// of client certificates.
QStringList serverTlsArguments(ServerMode mode, const QString& certificate = QStringLiteral("server"))
{
    if (mode == ServerMode::Plain)
        return {};
    QStringList arguments {QStringLiteral("--tls-cert"), certificates().pem(certificate), QStringLiteral("--tls-key"),
                           certificates().key(certificate)};
    if (mode == ServerMode::MutualTls)
        arguments << QStringLiteral("--tls-client-ca") << certificates().pem(QStringLiteral("ca"));
    return arguments;
}

// A client's TLS options: --tls, the CA it trusts (none: the system's store), its certificate,
// and whether it skips verifying the server.
struct ClientTls {
    bool tls = true;
    const char* ca = "ca";
    const char* certificate = "";
    bool insecure = false;
};

QStringList clientTlsArguments(const ClientTls& client)
{
    if (!client.tls)
        return {};
    QStringList arguments {QStringLiteral("--tls")};
    if (*client.ca)
        arguments << QStringLiteral("--tls-ca") << certificates().pem(QString::fromLatin1(client.ca));
    if (*client.certificate)
        arguments << QStringLiteral("--tls-cert") << certificates().pem(QString::fromLatin1(client.certificate))
                  << QStringLiteral("--tls-key") << certificates().key(QString::fromLatin1(client.certificate));
    if (client.insecure)
        arguments << QStringLiteral("--tls-insecure");
    return arguments;
}

// "tarlink serve" with a pty as COM1, listening as the test says.
class TarlinkTls : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(certificates().isValid()) << certificates().error().toStdString(); }

    void startServer(ServerMode mode, const QString& certificate = QStringLiteral("server"))
    {
        ASSERT_TRUE(m_com1.isValid());
        m_server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {{1, m_com1.slavePath()}})
                                                    + serverTlsArguments(mode, certificate));
        m_port = m_server->listeningPort();
        ASSERT_NE(m_port, 0) << m_server->stderrText().toStdString();
    }

    QString serverAddress() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    // Runs "tarlink list" with the given options to its end.
    std::unique_ptr<TarlinkProcess> list(const QStringList& options)
    {
        auto client = std::make_unique<TarlinkProcess>(QStringList {QStringLiteral("list"), serverAddress()} + options);
        EXPECT_TRUE(client->waitForExit(30000));
        return client;
    }

    PtyPair m_com1;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

TEST_F(TarlinkTls, AttachCarriesEveryByteValueBothWaysOverMutualTls)
{
    startServer(ServerMode::MutualTls);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString link = folder.filePath(QStringLiteral("com1"));
    TarlinkProcess attach(QStringList {QStringLiteral("attach"), serverAddress(), QStringLiteral("--com"),
                                       QStringLiteral("1=") + link}
                          + clientTlsArguments({.certificate = "client"}));
    ASSERT_TRUE(attach.waitForStderr(QStringLiteral("attached COM1"))) << attach.stderrText().toStdString();
    const int program = ::open(QFile::encodeName(link).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(program, 0);

    const QByteArray data = testsupport::allByteValues() + "xQuiv48y" + testsupport::allByteValues() + "Quiv48";
    EXPECT_EQ(testsupport::pump(program, m_com1.masterFd(), data), data);
    EXPECT_EQ(testsupport::pump(m_com1.masterFd(), program, data), data);
    ::close(program);
    EXPECT_TRUE(m_server->stderrText().contains(QStringLiteral("serving TLS only")));
}

// Clients that connect and stall in their handshakes (half a hello, then silence) do not keep
// the next client waiting, and are cut once the handshake time is over.
TEST_F(TarlinkTls, AStalledHandshakeDoesNotHoldUpTheNextClient)
{
    startServer(ServerMode::Tls);
    const auto stallHandshake = [&](QTcpSocket& stalled) {
        stalled.connectToHost(QHostAddress::LocalHost, m_port);
        ASSERT_TRUE(stalled.waitForConnected(10000));
        stalled.write("\x16\x03\x01", 3);
        ASSERT_TRUE(stalled.waitForBytesWritten(10000));
    };
    QTcpSocket first;
    stallHandshake(first);
    auto client = list(clientTlsArguments({}));
    EXPECT_EQ(client->process().readAllStandardOutput(), QByteArray("COM1\n")) << client->stderrText().toStdString();

    QTcpSocket second;
    stallHandshake(second);
    EXPECT_TRUE(m_server->waitForStderr(QStringLiteral("no TLS handshake within"), 1, 30000))
        << m_server->stderrText().toStdString();
    for (QTcpSocket* stalled : {&first, &second})
        EXPECT_TRUE(testsupport::waitUntil([&] { return stalled->state() == QAbstractSocket::UnconnectedState; }, 10000));
}

// One client meets one server; afterwards a client the server accepts lists its ports, so a
// refusal never leaves the server stuck.
struct HandshakeCase {
    const char* name;
    ServerMode server;
    const char* serverCertificate;
    ClientTls client;
    bool listed;            // the client got the port listing
    const char* clientSays; // in the client's stderr ("" for nothing in particular)
    const char* serverSays; // in the server's stderr
};

const HandshakeCase kHandshakeCases[] = {
    {"ServerVerifiedAgainstTheCa", ServerMode::Tls, "server", {}, true, "", "client connected"},
    {"PrivateCaIsNotInTheSystemStore", ServerMode::Tls, "server", {.ca = ""}, false, "certificate was refused",
     "closed a connection from 127.0.0.1"},
    {"WrongCa", ServerMode::Tls, "server", {.ca = "otherca"}, false, "certificate was refused",
     "closed a connection from 127.0.0.1"},
    {"WrongHostName", ServerMode::Tls, "wronghost", {}, false, "host name did not match",
     "closed a connection from 127.0.0.1"},
    {"ExpiredCertificate", ServerMode::Tls, "expired", {}, false, "expired", "closed a connection from 127.0.0.1"},
    {"InsecureAcceptsAnyCertificate", ServerMode::Tls, "wronghost", {.ca = "", .insecure = true}, true, "not verified",
     "client connected"},
    {"MutualWithTheRightClientCertificate", ServerMode::MutualTls, "server", {.certificate = "client"}, true, "",
     "client connected"},
    {"MutualWithoutClientCertificate", ServerMode::MutualTls, "server", {}, false, "the server closed the connection",
     "closed a connection from 127.0.0.1"},
    {"MutualWithAClientCertificateOfAnotherCa", ServerMode::MutualTls, "server", {.certificate = "otherclient"}, false,
     "the server closed the connection", "client certificate refused"},
    {"PlainClientOfATlsServer", ServerMode::Tls, "server", {.tls = false}, false, "the server closed the connection",
     "a plain client"},
    {"TlsClientOfAPlainServer", ServerMode::Plain, "server", {}, false, "does it serve TLS?", "a TLS client"},
};

class TarlinkTlsHandshake : public TarlinkTls, public testing::WithParamInterface<HandshakeCase> {};

TEST_P(TarlinkTlsHandshake, EndsAsExpectedAndTheServerServesTheNextClient)
{
    const HandshakeCase& row = GetParam();
    startServer(row.server, QString::fromLatin1(row.serverCertificate));

    auto client = list(clientTlsArguments(row.client));
    const QString said = client->stderrText();
    EXPECT_EQ(client->process().exitCode(), row.listed ? 0 : 1) << said.toStdString();
    EXPECT_EQ(client->process().readAllStandardOutput(), row.listed ? QByteArray("COM1\n") : QByteArray()) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromLatin1(row.clientSays))) << said.toStdString();
    EXPECT_TRUE(m_server->waitForStderr(QString::fromLatin1(row.serverSays))) << m_server->stderrText().toStdString();

    // The next client that the server accepts is served.
    const ClientTls next {.tls = row.server != ServerMode::Plain,
                          .ca = "",
                          .certificate = row.server == ServerMode::MutualTls ? "client" : "",
                          .insecure = true};
    auto nextClient = list(clientTlsArguments(next));
    EXPECT_EQ(nextClient->process().readAllStandardOutput(), QByteArray("COM1\n"))
        << nextClient->stderrText().toStdString() << m_server->stderrText().toStdString();
    EXPECT_TRUE(m_server->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, TarlinkTlsHandshake, testing::ValuesIn(kHandshakeCases),
                         testsupport::RowName());

// A private key that others may read is refused, with what to do about it, on both ends.
struct KeyModeCase {
    const char* name;
    bool server; // serve, else list
    int mode;
};

const KeyModeCase kKeyModeCases[] = {
    {"ServerKeyReadableByTheGroup", true, 0640},
    {"ServerKeyReadableByOthers", true, 0604},
    {"ServerKeyReadableByAll", true, 0644},
    {"ClientKeyReadableByAll", false, 0644},
};

class TarlinkTlsKeyMode : public TarlinkTls, public testing::WithParamInterface<KeyModeCase> {};

TEST_P(TarlinkTlsKeyMode, IsRefused)
{
    const KeyModeCase& row = GetParam();
    const QString name = row.server ? QStringLiteral("server") : QStringLiteral("client");
    const QString key = certificates().keyCopyWithMode(name, row.mode);
    const QStringList tls {QStringLiteral("--tls-cert"), certificates().pem(name), QStringLiteral("--tls-key"), key};
    std::unique_ptr<TarlinkProcess> process;
    if (row.server) {
        process = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {}) + tls);
        ASSERT_TRUE(process->waitForExit());
    } else {
        startServer(ServerMode::MutualTls);
        process = list(clientTlsArguments({}) + tls);
    }
    EXPECT_EQ(process->process().exitCode(), 1);
    const QString said = process->stderrText();
    EXPECT_TRUE(said.contains(QStringLiteral("is not protected"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("chmod 600 ") + key)) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("PRIVATE KEY"))) << "the key itself never reaches the log";
}

INSTANTIATE_TEST_SUITE_P(Cases, TarlinkTlsKeyMode, testing::ValuesIn(kKeyModeCases),
                         testsupport::RowName());

// TLS options that do not fit together are refused before anything starts.
struct OptionCase {
    const char* name;
    QStringList arguments;
    const char* says;
};

const OptionCase kOptionCases[] = {
    {"ServeCertificateWithoutKey", {"serve", "--listen", "0", "--tls-cert", "x.pem"}, "--tls-cert and --tls-key together"},
    {"ServeClientCaWithoutCertificate", {"serve", "--listen", "0", "--tls-client-ca", "ca.pem"}, "--tls-client-ca needs"},
    {"ServeTakesNoTlsSwitch", {"serve", "--listen", "0", "--tls"}, "serve takes no --tls"},
    {"ListCaWithoutTls", {"list", "127.0.0.1", "--tls-ca", "ca.pem"}, "--tls-ca needs --tls"},
    {"ListKeyWithoutCertificate", {"list", "127.0.0.1", "--tls", "--tls-key", "k.pem"}, "--tls-cert and --tls-key together"},
    {"ListTakesNoClientCa", {"list", "127.0.0.1", "--tls-client-ca", "ca.pem"}, "list takes no --tls-client-ca"},
};

class TarlinkTlsOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(TarlinkTlsOptions, AreRefused)
{
    TarlinkProcess process(GetParam().arguments);
    ASSERT_TRUE(process.waitForExit());
    EXPECT_EQ(process.process().exitCode(), 2);
    EXPECT_TRUE(process.stderrText().contains(QString::fromLatin1(GetParam().says))) << process.stderrText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, TarlinkTlsOptions, testing::ValuesIn(kOptionCases),
                         testsupport::RowName());

} // namespace
