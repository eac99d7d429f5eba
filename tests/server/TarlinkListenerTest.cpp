// The listeners of "tarlink serve" (our format, plain and over TLS, and RFC 2217) as a child
// process, met over loopback TCP the way monitoring and careless peers meet a server: a health
// probe that connects and goes, followed at once by the real client.

#include "support/PtyPair.h"
#include "support/RawConnection.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/TestCertificates.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using testsupport::PtyPair;
using testsupport::RawConnection;
using testsupport::TarlinkProcess;
using testsupport::TestCertificates;
using testsupport::waitUntil;

const TestCertificates& certificates()
{
    return TestCertificates::instance();
}

// The faces of a server: our format over plain TCP or TLS, and RFC 2217 for COM1.
enum class Face { Ours, OursOverTls, Rfc2217 };

struct FaceRow {
    const char* name;
    Face face;
};

const FaceRow kFaces[] = {{"OurFormat", Face::Ours}, {"OurFormatOverTls", Face::OursOverTls}, {"Rfc2217", Face::Rfc2217}};

// How a client fared: "served", or how it was turned away.
using Outcome = std::string;
const Outcome kServed = "served";

// Turned away in a way a client can tell and act on: a refused connection attempt or a
// connection closed in order. (A reset is neither: the client cannot tell it from a broken
// network.)
bool servedOrRefused(const Outcome& outcome)
{
    return outcome == kServed || outcome == RawConnection::describe(RawConnection::Ending::Refused)
           || outcome == RawConnection::describe(RawConnection::Ending::Closed);
}

// A TLS client in this process, verifying the server against the test CA, with the client
// certificate when `withCertificate`. Once its handshake is done it sends `greeting`; it is
// served when the server's first bytes arrive within timeoutMs.
Outcome tlsClient(quint16 port, const QByteArray& greeting, bool withCertificate, int timeoutMs)
{
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(certificates().pem(QStringLiteral("ca"))));
    if (withCertificate) {
        configuration.setLocalCertificate(QSslCertificate::fromPath(certificates().pem(QStringLiteral("client"))).value(0));
        QFile key(certificates().key(QStringLiteral("client")));
        key.open(QIODevice::ReadOnly);
        configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
    }
    socket.setSslConfiguration(configuration);
    QObject::connect(&socket, &QSslSocket::encrypted, &socket, [&] { socket.write(greeting); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port, QStringLiteral("localhost"));
    waitUntil([&] { return socket.bytesAvailable() > 0 || socket.state() == QAbstractSocket::UnconnectedState; },
              timeoutMs);
    if (socket.bytesAvailable() > 0)
        return kServed;
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return "ended: " + socket.errorString().toStdString();
    return socket.isEncrypted() ? "no answer" : "no handshake";
}

class TarlinkListener : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(certificates().isValid()) << certificates().error().toStdString(); }

    // "tarlink serve" with a pty as COM1, on loopback; m_port is the port of `face`.
    void start(Face face, const QStringList& extra = {})
    {
        QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_com1.slavePath()}}) + extra;
        arguments << QStringLiteral("--verbose");
        if (face == Face::OursOverTls)
            arguments << QStringLiteral("--tls-cert") << certificates().pem(QStringLiteral("server"))
                      << QStringLiteral("--tls-key") << certificates().key(QStringLiteral("server"));
        if (face == Face::Rfc2217)
            arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
        m_server = std::make_unique<TarlinkProcess>(arguments);
        m_port = face == Face::Rfc2217 ? m_server->rfc2217Port(1) : m_server->listeningPort();
        ASSERT_NE(m_port, 0) << serverLog();
    }

    // A client of `face` that speaks first where its protocol lets it, then waits for the
    // server's first bytes: our format's listing request gets an answer, an RFC 2217 server
    // opens with its option negotiation (a refusal is a line of text instead).
    Outcome client(Face face, int timeoutMs = 5000)
    {
        if (face == Face::OursOverTls)
            return tlsClient(m_port, testsupport::WirePeer::encode(corvanet::protocol::PortListRequest()), false,
                             timeoutMs);
        RawConnection connection(m_port);
        if (face == Face::Ours)
            connection.send(testsupport::WirePeer::encode(corvanet::protocol::PortListRequest()));
        const QByteArray first = connection.receive(1, timeoutMs);
        if (!first.isEmpty() && (face == Face::Ours || first.startsWith('\xff')))
            return kServed;
        if (!first.isEmpty())
            return "turned away with \"" + first.trimmed().toStdString() + "\"";
        return connection.isOpen() ? "no answer" : RawConnection::describe(connection.ending());
    }

    std::string serverLog() { return m_server ? m_server->stderrText().toStdString() : std::string(); }

    PtyPair m_com1;
    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_port = 0;
};

// --- A health probe followed at once by the real client ---

// How the probe leaves: in order, or with a reset as some monitors do.
struct ProbeRow {
    const char* name;
    void (RawConnection::*leave)();
};

const ProbeRow kProbes[] = {{"ProbeClosesInOrder", &RawConnection::close}, {"ProbeResets", &RawConnection::reset}};

class TarlinkListenerProbe : public TarlinkListener,
                             public testing::WithParamInterface<std::tuple<FaceRow, ProbeRow>> {};

// The client right behind a probe is served or refused, never reset, on fresh servers (where
// the probe is their first connection) as well as afterwards.
TEST_P(TarlinkListenerProbe, ClientRightBehindAProbeIsServedOrRefused)
{
    const auto& [face, probe] = GetParam();
    for (int server = 0; server < 5; ++server) {
        start(face.face);
        for (int round = 0; round < 2; ++round) {
            // (Between two clients the server does not listen for a moment: the probe tries again.)
            std::unique_ptr<RawConnection> health;
            waitUntil([&] { return (health = std::make_unique<RawConnection>(m_port))->isOpen(); });
            ASSERT_TRUE(health->isOpen()) << health->errorText().toStdString() << serverLog();
            ((*health).*probe.leave)();
            const Outcome outcome = client(face.face);
            EXPECT_TRUE(servedOrRefused(outcome)) << "server " << server << ", round " << round << ": " << outcome
                                                  << "\n" << serverLog();
        }
        EXPECT_TRUE(m_server->isRunning()) << serverLog();
        m_server.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Faces, TarlinkListenerProbe, testing::Combine(testing::ValuesIn(kFaces), testing::ValuesIn(kProbes)),
                         testsupport::RowName());

} // namespace
