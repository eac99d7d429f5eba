/*
 * Serves and sends break requests over a local socket in the abstract namespace, whose name both
 * ends derive from the link's absolute path. On the attach side, the constructor sets up the
 * listener and listen() binds it. onConnection() then screens each peer by its credentials, and
 * onRequest() parses the one line a peer may send, hands a valid break to the owner's handler and
 * writes back the answer the handler gives. requestBreak() is the other end, run by the break
 * command: it checks its arguments, connects, writes one line and waits for one line back.
 */
#include "AttachControl.h"

#include "Say.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace corvanet {

namespace {

// Used when the break command is given no MS.
constexpr int kDefaultBreakMs = 250;
constexpr int kAnswerTimeoutMs = 5000;
// Caps one request line: a peer that sends more than this without a newline is cut off, and the
// requester reads its answer in chunks of this size.
constexpr qint64 kLongestRequest = 64;

bool peerIsThisUser(const QLocalSocket& peer)
{
    // A failing getsockopt refuses the peer; otherwise the same uid or root is heard.
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(peer.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid() || credentials.uid == 0;
}

} // namespace

AttachControl::AttachControl(const QString& link, BreakHandler onBreak, QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_onBreak(std::move(onBreak))
    , m_server(new QLocalServer(this))
{
    // An abstract name leaves no file on disk, so nothing sits beside the link and nothing remains
    // once the server is gone.
    m_server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    connect(m_server, &QLocalServer::newConnection, this, &AttachControl::onConnection);
}

AttachControl::~AttachControl() = default;

QString AttachControl::socketNameFor(const QString& link)
{
    // A relative link is made absolute against the current directory, so an attach and a break run
    // from different directories agree on the name. The name is "tarlink-attach-" followed by the
    // first 32 hex digits of the SHA-256 of that path.
    const QByteArray path = QFileInfo(link).absoluteFilePath().toUtf8();
    return QStringLiteral("tarlink-attach-%1")
        .arg(QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(32)));
}

bool AttachControl::listen(QString* error)
{
    if (m_server->listen(socketNameFor(m_link)))
        return true;
    *error = QStringLiteral("cannot take break requests for %1: %2").arg(m_link, m_server->errorString());
    return false;
}

void AttachControl::onConnection()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        // Every peer, refused or heard, is deleted once it disconnects.
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!peerIsThisUser(*peer)) {
            peer->write("refused: another user's attach\n");
            peer->disconnectFromServer();
            continue;
        }
        connect(peer, &QIODevice::readyRead, this, [this, peer] { onRequest(peer); });
    }
}

void AttachControl::onRequest(QLocalSocket* peer)
{
    // Waits for a whole line; more than kLongestRequest bytes without one ends the connection.
    if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > kLongestRequest)
            peer->disconnectFromServer();
        return;
    }
    const QList<QByteArray> words = peer->readLine(kLongestRequest).trimmed().split(' ');
    bool ok = false;
    const int ms = words.value(1).toInt(&ok);
    // The handler may answer later, after the peer went away and was deleted; the guard turns such
    // an answer into nothing.
    const QPointer<QLocalSocket> asking(peer);
    const Done answer = [asking](const QString& refusal) {
        if (!asking)
            return; // the asker went away meanwhile
        asking->write(refusal.isEmpty() ? QByteArray("ok\n") : "refused: " + refusal.toUtf8() + '\n');
        asking->disconnectFromServer();
    };
    disconnect(peer, &QIODevice::readyRead, this, nullptr); // one request a connection
    // Example: "break 300" splits into two words with ms 300 and is passed on. "break 0", "break"
    // alone or a doubled space (three words) is answered "not understood".
    if (words.size() != 2 || words[0] != "break" || !ok || ms < 1 || ms > kLongestBreakMs)
        answer(QStringLiteral("not understood"));
    else
        m_onBreak(ms, answer);
}

int AttachControl::requestBreak(const QStringList& arguments)
{
    if (arguments.isEmpty() || arguments.size() > 2) {
        sayError(QStringLiteral("break needs LINK [MS] (see tarlink break --help)"));
        return 2;
    }
    int ms = kDefaultBreakMs;
    if (arguments.size() == 2) {
        bool ok = false;
        ms = arguments[1].toInt(&ok);
        if (!ok || ms < 1 || ms > kLongestBreakMs) {
            sayError(QStringLiteral("break needs a length from 1 to %1 ms, not \"%2\"").arg(kLongestBreakMs).arg(arguments[1]));
            return 2;
        }
    }
    const QString& link = arguments[0];
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(socketNameFor(link));
    if (!socket.waitForConnected(kAnswerTimeoutMs)) {
        sayError(QStringLiteral("no tarlink attach serves %1").arg(link));
        return 1;
    }
    socket.write(QStringLiteral("break %1\n").arg(ms).toLatin1());
    QByteArray answer;
    // Reads until a newline arrives or no data comes within the timeout plus the break's own
    // length, since the answer follows the break: for 250 ms each wait lasts up to 5250 ms.
    while (!answer.contains('\n') && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(kAnswerTimeoutMs + ms)))
        answer += socket.read(kLongestRequest);
    answer = answer.trimmed();
    if (answer == "ok") {
        say(QStringLiteral("sent a break of %1 ms on %2").arg(ms).arg(link));
        return 0;
    }
    // An empty answer means the attach closed or timed out without sending a line.
    sayError(answer.isEmpty() ? QStringLiteral("the attach behind %1 did not answer").arg(link)
                              : QStringLiteral("%1: %2").arg(link, QString::fromUtf8(answer)));
    return 1;
}

} // namespace corvanet
