// The listeners of "tarlink serve" go on listening. Under a long burst of connections that come
// and go at once (closed before, at and just after their handshakes, in order and with resets),
// the way port scanners and health probes meet a server, a real client is still served after
// every thousand, on our format's listener and on an RFC 2217 one. An RFC 2217 listener, which
// stops listening while it serves its one client, that then cannot listen again says so in its
// log and metrics, and listens again as soon as it can.

#include "support/ConnectChurn.h"
#include "support/PtyPair.h"
#include "support/RawConnection.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include "protocol/Catalogue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name

using testsupport::ConnectChurn;
using testsupport::PtyPair;
using testsupport::RawConnection;
using testsupport::TarlinkProcess;

// Up to this many connections, or for this long, whichever comes first. (Our format's listener
// makes a session of every connection, each with its 17 serial components: in a build with the
// sanitizers it takes some thousands in that time, an RFC 2217 listener the whole count.)
constexpr int kCycles = 20000;
constexpr int kChurnMs = 40000;
constexpr int kCyclesBetweenChecks = 1000;

struct FaceRow {
    const char* name;
    bool rfc2217;
};

const FaceRow kFaces[] = {{"OurFormat", false}, {"Rfc2217", true}};

std::string tail(const QString& log)
{
    const std::string text = log.toStdString();
    return text.size() > 3000 ? "..." + text.substr(text.size() - 3000) : text;
}

class ListenerChurn : public testing::TestWithParam<FaceRow> {
protected:
    // One real client: our format's listing request gets an answer, an RFC 2217 server opens
    // with its option negotiation. The listener may be busy a moment with the last of the burst
    // (an RFC 2217 one serves one client at a time): tried again within the bound.
    bool realClientServed(quint16 port, std::string* last)
    {
        return testsupport::waitUntil(
            [&] {
                RawConnection connection(port);
                if (!GetParam().rfc2217)
                    connection.send(testsupport::WirePeer::encode(corvanet::protocol::PortListRequest()));
                const QByteArray first = connection.receive(1, 2000);
                *last = first.isEmpty() ? RawConnection::describe(connection.ending())
                                        : "answered \"" + first.left(80).toStdString() + "\"";
                m_server->stderrText(); // the server's log pipe never fills
                return GetParam().rfc2217 ? first.startsWith('\xff') : !first.isEmpty();
            },
            20000);
    }

    PtyPair m_com1;
    std::unique_ptr<TarlinkProcess> m_server;
};

TEST_P(ListenerChurn, ARealClientIsServedAfterEveryThousandConnections)
{
    const bool rfc2217 = GetParam().rfc2217;
    ASSERT_TRUE(m_com1.isValid());
    QStringList arguments = TarlinkProcess::serveArguments(0, {{1, m_com1.slavePath()}});
    if (rfc2217)
        arguments << QStringLiteral("--rfc2217") << QStringLiteral("0=1");
    m_server = std::make_unique<TarlinkProcess>(arguments);
    const quint16 port = rfc2217 ? m_server->rfc2217Port(1) : m_server->listeningPort();
    ASSERT_NE(port, 0) << m_server->stderrText().toStdString();

    ConnectChurn churn(port);
    QElapsedTimer clock;
    clock.start();
    qint64 cycles = 0;
    while (cycles < kCycles && clock.elapsed() < kChurnMs) {
        cycles += churn.run(kCyclesBetweenChecks, int(kChurnMs - clock.elapsed()) + 1, [&] {
            QCoreApplication::processEvents(); // the server's log is read as it comes
            m_server->stderrText();
        });
        std::string last;
        ASSERT_TRUE(realClientServed(port, &last))
            << "after " << cycles << " connections: " << last << "\n" << tail(m_server->stderrText());
    }
    std::printf("[ figures  ] %s: %lld connections made and ended in %lld ms (and %lld attempts refused while "
                "it did not listen), a real client served after every %d\n",
                GetParam().name, static_cast<long long>(cycles), static_cast<long long>(clock.elapsed()),
                static_cast<long long>(churn.refused()), kCyclesBetweenChecks);
    EXPECT_TRUE(m_server->isRunning());
    // A connection reset before it was served is no client "from :0".
    EXPECT_FALSE(m_server->stderrText().contains(QStringLiteral(" :0"))) << tail(m_server->stderrText());
}

INSTANTIATE_TEST_SUITE_P(Faces, ListenerChurn, testing::ValuesIn(kFaces), testsupport::RowName());

// A socket of another program listening on 127.0.0.1:port while it lives.
class PortTaker {
public:
    explicit PortTaker(quint16 port)
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int reuse = 1; // beside the connection tarlink still carries on that port
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 4) == 0;
    }
    ~PortTaker() { ::close(m_fd); }
    PortTaker(const PortTaker&) = delete;
    PortTaker& operator=(const PortTaker&) = delete;
    bool listening() const { return m_listening; }

private:
    int m_fd;
    bool m_listening = false;
};

// The body of an HTTP GET of `path` on 127.0.0.1:port; empty when no answer came.
QByteArray httpGet(quint16 port, const char* path)
{
    RawConnection connection(port);
    connection.send(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const QByteArray reply = connection.receive(1 << 20, 5000);
    const qsizetype body = reply.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray() : reply.mid(body + 4);
}

// Another program takes the RFC 2217 port while the listener serves its client: when the client
// leaves, listening again fails. That is an error in the log and the listener's gauge is 0, and
// once the port is free again the listener listens again by itself and serves the next client.
TEST(Rfc2217Listening, ThatFailsIsToldAndTriedAgainUntilItListens)
{
    PtyPair com1;
    ASSERT_TRUE(com1.isValid());
    TarlinkProcess server(TarlinkProcess::serveArguments(0, {{1, com1.slavePath()}})
                          << QStringLiteral("--rfc2217") << QStringLiteral("0=1") << QStringLiteral("--status")
                          << QStringLiteral("0"));
    const quint16 port = server.rfc2217Port(1);
    const quint16 statusPort = server.statusPort();
    ASSERT_NE(port, 0) << server.stderrText().toStdString();
    ASSERT_NE(statusPort, 0) << server.stderrText().toStdString();
    const QString gauge = QStringLiteral("tarlink_listening{face=\"rfc2217\",port=\"%1\"} ").arg(port);
    const auto listeningSample = [&] {
        const QString metrics = QString::fromUtf8(httpGet(statusPort, "/metrics"));
        const qsizetype at = metrics.indexOf(gauge);
        return at < 0 ? QString() : metrics.mid(at + gauge.size(), 1);
    };
    EXPECT_EQ(listeningSample(), QStringLiteral("1"));
    EXPECT_TRUE(QString::fromUtf8(httpGet(statusPort, "/metrics")).contains(QStringLiteral("tarlink_listening{face=\"tarlink\"")));

    auto first = std::make_unique<RawConnection>(port);
    ASSERT_TRUE(first->receive(1, 5000).startsWith('\xff')) << server.stderrText().toStdString();
    auto taker = std::make_unique<PortTaker>(port); // the listener does not listen while it serves
    ASSERT_TRUE(taker->listening());
    first.reset(); // the client leaves: listening again fails
    ASSERT_TRUE(server.waitForStderr(QStringLiteral("cannot listen again on port %1").arg(port)))
        << server.stderrText().toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return listeningSample() == QStringLiteral("0"); }, 5000))
        << listeningSample().toStdString();
    const QJsonArray listeners = QJsonDocument::fromJson(httpGet(statusPort, "/status.json")).object()["listeners"].toArray();
    ASSERT_EQ(listeners.size(), 2);
    EXPECT_TRUE(listeners[0]["listening"].toBool());
    EXPECT_FALSE(listeners[1]["listening"].toBool());
    EXPECT_TRUE(httpGet(statusPort, "/").contains("not listening")) << "the page does not say so";

    taker.reset(); // the port is free again
    EXPECT_TRUE(server.waitForStderr(QStringLiteral("listening again on port %1").arg(port)))
        << server.stderrText().toStdString();
    RawConnection next(port);
    EXPECT_TRUE(next.receive(1, 5000).startsWith('\xff')) << server.stderrText().toStdString();
    EXPECT_EQ(listeningSample(), QStringLiteral("1"));
    EXPECT_TRUE(server.isRunning());
}

} // namespace
