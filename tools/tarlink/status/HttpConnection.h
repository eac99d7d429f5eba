#pragma once

#include "status/HttpRequestReader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

class QTcpSocket;
class QTimer;

namespace corvanet {

// What a request is answered with. Content-Length is written from the body.
struct HttpAnswer {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // beside those every answer has
};

// Serves HTTP/1.1 on one accepted connection: reads its requests as they come (pipelined ones
// too), has each answered in turn and writes the answers in order. An answer to HEAD is the
// answer to GET without its body. A request that cannot be read gets its refusal, and the
// connection ends after any answer that says "Connection: close".
//
// Ending is orderly: once the last answer has left (within kLastAnswersMs), the sending side is
// shut (the peer reads the answer, then the end), what the peer still sends is read and dropped
// for a while (kLingerMs, kMaxLingerBytes at most) and the connection is then closed. Closing at
// once with unread bytes would reset it, and a reset can destroy the answer before the peer
// reads it.
//
// A peer that leaves more than kMaxUnreadAnswerBytes of answers unread is cut off: answers are
// some KiB for requests of a few dozen bytes, and the process would hold every one.
//
// It lives as a child of its socket; the socket is deleted (later) once it has disconnected.
class HttpConnection : public QObject {
public:
    using Answerer = std::function<HttpAnswer(const HttpRequest&)>;

    static constexpr qint64 kReadChunkBytes = 16 * 1024;
    static constexpr qint64 kMaxUnreadAnswerBytes = 256 * 1024;
    static constexpr int kLastAnswersMs = 30000;
    static constexpr int kLingerMs = 2000;
    static constexpr qint64 kMaxLingerBytes = 256 * 1024;

    // everyAnswer: header fields written in every answer, refusals included.
    static void serve(QTcpSocket* socket, Answerer answerer, QList<QPair<QByteArray, QByteArray>> everyAnswer);

private:
    HttpConnection(QTcpSocket* socket, Answerer answerer, QList<QPair<QByteArray, QByteArray>> everyAnswer);

    enum class State { Serving, Ending, Over };

    void readRequests();
    void write(const HttpAnswer& answer, bool withBody, bool closing);
    // The answers written so far are the last: ends the connection once they have left.
    void endAfterAnswers();
    void shutSendingSideOnceWritten();
    // Answer bytes not yet handed to the kernel.
    qint64 answerBytesWaiting() const;
    void cutOff(const char* why);

    QTcpSocket* m_socket;
    Answerer m_answerer;
    QList<QPair<QByteArray, QByteArray>> m_everyAnswer;
    HttpRequestReader m_reader;
    State m_state = State::Serving;
    bool m_sendingShut = false;
    qint64 m_droppedWhileEnding = 0;
    QTimer* m_ending = nullptr; // bounds the ending: the last answers leaving, then the linger
};

} // namespace corvanet
