/*
 * Serves HTTP/1.1 on one accepted socket. readRequests feeds incoming bytes to the
 * HttpRequestReader, passes each complete request to the answerer and writes the reply through
 * write. A refusal, or a request without keep-alive, moves the state from Serving to Ending.
 * endAfterAnswers and shutSendingSideOnceWritten then shut the sending side once the answer bytes
 * have left, and m_ending bounds both waits. cutOff or the socket's disconnect set Over, after
 * which nothing more is read.
 */
#include "status/HttpConnection.h"

#include "platform/Logging.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace corvanet {

namespace {

// Only the statuses listed get their own phrase; any other status is written with "Unknown" in the
// status line.
QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

QString Peer(const QTcpSocket* socket)
{
    return socket->peerAddress().toString();
}

} // namespace

void HttpConnection::serve(QTcpSocket* socket, Answerer answerer, QList<QPair<QByteArray, QByteArray>> everyAnswer)
{
    // The new object is not kept here: its parent is the socket (QObject(socket) in the
    // constructor), so it is deleted together with the socket.
    new HttpConnection(socket, std::move(answerer), std::move(everyAnswer));
}

HttpConnection::HttpConnection(QTcpSocket* socket, Answerer answerer, QList<QPair<QByteArray, QByteArray>> everyAnswer)
    : QObject(socket)
    , m_socket(socket)
    , m_answerer(std::move(answerer))
    , m_everyAnswer(std::move(everyAnswer))
{
    // Qt reads no more than this ahead of us; every readyRead takes it all.
    socket->setReadBufferSize(kReadChunkBytes);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::shutSendingSideOnceWritten);
    if (auto* secure = qobject_cast<QSslSocket*>(socket))
        connect(secure, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::shutSendingSideOnceWritten);
    // Once disconnected the socket is deleted later, and this object, as its child, goes with it.
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        m_state = State::Over;
        m_socket->deleteLater();
    });
    // A socket that is no longer connected is never served: it is marked Over and deleted later,
    // which also deletes this object.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        m_state = State::Over;
        socket->deleteLater();
        return;
    }
    // Bytes may have come with the connection (a TLS client's first request with its handshake).
    QTimer::singleShot(0, this, &HttpConnection::readRequests);
}

void HttpConnection::readRequests()
{
    // Reads until nothing is left or the state is Over; cutOff sets Over, so a cut-off connection
    // stops here at once.
    while (m_state != State::Over && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kReadChunkBytes);
        if (chunk.isEmpty())
            break;
        // In Ending, bytes are counted but never parsed; once more than kMaxLingerBytes (256 KiB)
        // have come, the connection is aborted.
        if (m_state == State::Ending) {
            m_droppedWhileEnding += chunk.size();
            if (m_droppedWhileEnding > kMaxLingerBytes)
                cutOff("that went on sending after its connection ended");
            continue;
        }
        m_reader.append(chunk);
        // Drains every complete request in the buffer, so pipelined requests arriving in one chunk
        // are answered in order in a single pass.
        while (m_state == State::Serving) {
            const std::optional<HttpRequestReader::Result> next = m_reader.next();
            if (!next)
                break;
            if (const auto* refusal = std::get_if<HttpRefusal>(&*next)) {
                qCDebug(lcServer).noquote() << "status: refused a request from" << Peer(m_socket) << "with"
                                            << refusal->status << QString::fromLatin1(refusal->why);
                write(HttpAnswer {refusal->status, "text/plain; charset=utf-8", refusal->why + '\n', {}}, true, true);
                endAfterAnswers();
                break;
            }
            // Checked before answering: with more than 256 KiB of earlier answers still unsent,
            // nothing more is written and the peer is cut off.
            if (answerBytesWaiting() > kMaxUnreadAnswerBytes) {
                cutOff("that reads no answers");
                break;
            }
            const auto& request = std::get<HttpRequest>(*next);
            // HEAD gets the headers, including GET's Content-Length, without the body; a request
            // without keep-alive gets "Connection: close" and ends the connection.
            write(m_answerer(request), request.method != "HEAD", !request.keepAlive);
            if (!request.keepAlive)
                endAfterAnswers();
        }
    }
}

void HttpConnection::write(const HttpAnswer& answer, bool withBody, bool closing)
{
    // For example, status 404 gives the line "HTTP/1.1 404 Not Found\r\n".
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + ReasonPhrase(answer.status) + "\r\n";
    const auto field = [&out](const QByteArray& name, const QByteArray& value) { out += name + ": " + value + "\r\n"; };
    field("Content-Type", answer.contentType);
    field("Content-Length", QByteArray::number(answer.body.size()));
    for (const auto& [name, value] : m_everyAnswer)
        field(name, value);
    for (const auto& [name, value] : answer.headers)
        field(name, value);
    if (closing)
        field("Connection", "close");
    out += "\r\n";
    if (withBody)
        out += answer.body;
    m_socket->write(out);
    // Into the kernel now: a peer that shuts its sending side after its request still gets the
    // answer, written before Qt sees that end.
    m_socket->flush();
}

qint64 HttpConnection::answerBytesWaiting() const
{
    // With TLS, plaintext not yet encrypted and encrypted bytes not yet written both count as
    // waiting.
    qint64 waiting = m_socket->bytesToWrite();
    if (const auto* secure = qobject_cast<const QSslSocket*>(m_socket))
        waiting += secure->encryptedBytesToWrite();
    return waiting;
}

void HttpConnection::endAfterAnswers()
{
    m_state = State::Ending;
    // The timer first bounds the wait for the last answers to leave (kLastAnswersMs, 30 s); on
    // timeout the socket is aborted.
    m_ending = new QTimer(this);
    m_ending->setSingleShot(true);
    connect(m_ending, &QTimer::timeout, this, [this] { m_socket->abort(); });
    m_ending->start(kLastAnswersMs);
    shutSendingSideOnceWritten();
}

void HttpConnection::shutSendingSideOnceWritten()
{
    // Also connected to bytesWritten, so this runs each time bytes leave, but it acts once only:
    // in Ending, with nothing still waiting.
    if (m_state != State::Ending || m_sendingShut || answerBytesWaiting() > 0)
        return;
    m_sendingShut = true;
    // The kernel sends the end after the answer; what comes meanwhile is read and dropped until
    // the peer closes or the linger is over.
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    // Restarting the same timer switches its bound from the 30 s answer wait to the 2 s linger;
    // the abort follows unless the peer closes first.
    m_ending->start(kLingerMs);
}

void HttpConnection::cutOff(const char* why)
{
    qCInfo(lcServer).noquote() << "status: closed a connection from" << Peer(m_socket) << why;
    m_state = State::Over;
    // Abort closes at once and discards anything not yet written.
    m_socket->abort();
}

} // namespace corvanet
