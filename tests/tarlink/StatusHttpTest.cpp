// The HTTP of "tarlink serve --status" as a raw client sees it: each request is written byte for
// byte on a plain TCP connection to a real serve process, and the answers are read off the same
// connection in order, so an answer with a byte too many or too few shows as a wrong next answer.

#include "support/RawConnection.h"
#include "support/RowName.h"
#include "support/TarlinkProcess.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using testsupport::PrintTo; // gtest prints table rows by name
using testsupport::RawConnection;
using testsupport::TarlinkProcess;

constexpr int kAnswerTimeoutMs = 10000;

struct Answer {
    QByteArray statusLine;
    QByteArray head; // the header lines, without the status line
    QByteArray body;

    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return {};
    }
};

// Reads the answers of one connection in order: a head up to its empty line, then as many body
// bytes as its Content-Length says (none for an answer to HEAD).
class AnswerReader {
public:
    explicit AnswerReader(RawConnection& connection)
        : m_connection(connection)
    {
    }

    // The next answer; nullopt when it did not come whole in time.
    std::optional<Answer> next(bool toHead = false)
    {
        QByteArray received = m_connection.receive(m_offset + 4, kAnswerTimeoutMs);
        qsizetype end = -1;
        while ((end = received.indexOf("\r\n\r\n", m_offset)) < 0) {
            const qsizetype had = received.size();
            received = m_connection.receive(had + 1, kAnswerTimeoutMs);
            if (received.size() == had)
                return std::nullopt;
        }
        Answer answer;
        const QByteArray head = received.mid(m_offset, end - m_offset);
        const qsizetype firstLineEnd = head.indexOf("\r\n");
        answer.statusLine = head.left(firstLineEnd < 0 ? head.size() : firstLineEnd);
        answer.head = firstLineEnd < 0 ? QByteArray() : head.mid(firstLineEnd + 2);
        bool lengthKnown = false;
        const qsizetype length = toHead ? 0 : answer.header("Content-Length").toLongLong(&lengthKnown);
        if (!toHead && !lengthKnown)
            return std::nullopt;
        const qsizetype bodyStart = end + 4;
        received = m_connection.receive(bodyStart + length, kAnswerTimeoutMs);
        if (received.size() < bodyStart + length)
            return std::nullopt;
        answer.body = received.mid(bodyStart, length);
        m_offset = bodyStart + length;
        return answer;
    }

    // True when the server ended the connection after the answers read so far, sending
    // nothing more.
    bool endedAfterAnswers()
    {
        const QByteArray received = m_connection.receive(m_offset + 1, kAnswerTimeoutMs);
        return received.size() == m_offset && !m_connection.isOpen()
               && m_connection.ending() != RawConnection::Ending::Failed;
    }

private:
    RawConnection& m_connection;
    qsizetype m_offset = 0; // where the next answer begins in what was received
};

// "tarlink serve --status 0" serving no COM port: the status listener alone is asked.
class StatusHttp : public testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<TarlinkProcess>(TarlinkProcess::serveArguments(0, {})
                                                    + QStringList {QStringLiteral("--status"), QStringLiteral("0")});
        m_statusPort = m_server->statusPort();
        ASSERT_NE(m_statusPort, 0) << m_server->stderrText().toStdString();
    }

    std::unique_ptr<TarlinkProcess> m_server;
    quint16 m_statusPort = 0;
};

const QByteArray kGetMetrics = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct RawRequestCase {
    const char* name;
    QByteArray request;
    const char* statusLine;
    bool closes;     // the server ends the connection after its answer
    bool toHead = false; // the answer has no body whatever its Content-Length
};

class StatusHttpRequests : public StatusHttp, public testing::WithParamInterface<RawRequestCase> {};

// The request gets its status line; a connection kept open goes on with the next request, whose
// answer comes whole right after; one that is refused is ended without another byte.
TEST_P(StatusHttpRequests, AnswerTheRequestThenGoOnOrEnd)
{
    const RawRequestCase& row = GetParam();
    RawConnection connection(m_statusPort);
    ASSERT_TRUE(connection.isOpen()) << connection.errorText().toStdString();
    ASSERT_TRUE(connection.send(row.request)) << connection.errorText().toStdString();

    AnswerReader answers(connection);
    const std::optional<Answer> answer = answers.next(row.toHead);
    ASSERT_TRUE(answer) << "no whole answer; received:\n" << connection.receive(0, 0).left(400).toStdString();
    EXPECT_EQ(answer->statusLine.toStdString(), row.statusLine) << answer->head.toStdString();
    EXPECT_EQ(answer->header("Cache-Control").toStdString(), "no-store") << answer->head.toStdString();
    if (row.closes) {
        EXPECT_EQ(answer->header("Connection").toStdString(), "close") << answer->head.toStdString();
        EXPECT_TRUE(answers.endedAfterAnswers()) << RawConnection::describe(connection.ending());
    } else {
        ASSERT_TRUE(connection.send(kGetMetrics));
        const std::optional<Answer> metrics = answers.next();
        ASSERT_TRUE(metrics);
        EXPECT_EQ(metrics->statusLine.toStdString(), "HTTP/1.1 200 OK") << "after:\n" << answer->body.toStdString();
        EXPECT_TRUE(metrics->body.contains("tarlink_build_info")) << metrics->body.left(200).toStdString();
    }
    // Whatever came, the listener answers the next connection.
    RawConnection next(m_statusPort);
    ASSERT_TRUE(next.send(kGetMetrics));
    AnswerReader nextAnswers(next);
    const std::optional<Answer> nextAnswer = nextAnswers.next();
    ASSERT_TRUE(nextAnswer);
    EXPECT_EQ(nextAnswer->statusLine.toStdString(), "HTTP/1.1 200 OK");
}

const QByteArray kLongTarget = "/" + QByteArray(20000, 'a');
const QByteArray kLongValue(20000, 'b');
QByteArray ManyHeaders()
{
    QByteArray headers;
    for (int i = 0; i < 400; ++i)
        headers += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(40, 'c') + "\r\n";
    return headers;
}

INSTANTIATE_TEST_SUITE_P(
    Status, StatusHttpRequests,
    testing::Values(
        RawRequestCase {"HeadPage", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", false, true},
        RawRequestCase {"HeadMetrics", "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", false, true},
        RawRequestCase {"HeadUnknownPath", "HEAD /admin HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", false, true},
        RawRequestCase {"PostIsRefusedWithoutItsBody", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 14\r\n\r\nGET / HTTP/1.1",
                        "HTTP/1.1 405 Method Not Allowed", false},
        RawRequestCase {"GetWithABody", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 200 OK", false},
        RawRequestCase {"AbsoluteTarget", "GET http://127.0.0.1/metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", false},
        RawRequestCase {"BareLineFeeds", "GET /metrics HTTP/1.1\nHost: x\n\n", "HTTP/1.1 200 OK", false},
        RawRequestCase {"ContentLengthNegative", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
                        "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"ContentLengthPast64Bits", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 18446744073709551617\r\n\r\n",
                        "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"ContentLengthWords", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
                        "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"ContentLengthEmpty", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"ContentLengthTwice", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                        "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"ContentLengthAndChunked",
                        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                        "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"ChunkedBody", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                        "HTTP/1.1 411 Length Required", true},
        RawRequestCase {"RequestLineTooLong", "GET " + kLongTarget + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 414 URI Too Long", true},
        RawRequestCase {"RequestLineWithoutEnd", "GET " + kLongTarget, "HTTP/1.1 414 URI Too Long", true},
        RawRequestCase {"OneHeaderTooLong", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + kLongValue + "\r\n\r\n",
                        "HTTP/1.1 431 Request Header Fields Too Large", true},
        RawRequestCase {"HeadersTooMany", "GET / HTTP/1.1\r\nHost: x\r\n" + ManyHeaders() + "\r\n",
                        "HTTP/1.1 431 Request Header Fields Too Large", true},
        RawRequestCase {"NotHttp", "HELLO\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"FoldedHeader", "GET / HTTP/1.1\r\nHost: x\r\nX-A: b\r\n c\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"NoHost", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        RawRequestCase {"Http2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", true},
        RawRequestCase {"Http10", "GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", true},
        RawRequestCase {"ConnectionClose", "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", true}),
    testsupport::RowName());

// A HEAD answer carries the GET's status and headers and no body, so the answer to a GET after it
// on the same connection is read as that GET's.
TEST_F(StatusHttp, HeadThenGetOnOneConnection)
{
    RawConnection connection(m_statusPort);
    ASSERT_TRUE(connection.send("HEAD /status.json HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /status.json HTTP/1.1\r\nHost: x\r\n\r\n"));
    AnswerReader answers(connection);
    const std::optional<Answer> head = answers.next(true);
    ASSERT_TRUE(head);
    const std::optional<Answer> get = answers.next();
    ASSERT_TRUE(get);

    EXPECT_EQ(head->statusLine.toStdString(), "HTTP/1.1 200 OK");
    EXPECT_EQ(get->statusLine.toStdString(), "HTTP/1.1 200 OK");
    EXPECT_EQ(head->header("Content-Type").toStdString(), "application/json");
    EXPECT_EQ(get->header("Content-Type").toStdString(), "application/json");
    EXPECT_GT(head->header("Content-Length").toLongLong(), 0);
    QJsonParseError error {};
    const QJsonDocument json = QJsonDocument::fromJson(get->body, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << get->body.left(200).toStdString();
    EXPECT_TRUE(json.object().contains("ports")) << get->body.left(200).toStdString();
}

} // namespace
