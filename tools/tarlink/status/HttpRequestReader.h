#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <variant>

namespace corvanet {

// One request, with what the status listener needs of it.
struct HttpRequest {
    QByteArray method;     // as sent (methods are case-sensitive)
    QByteArray path;       // the target's path, without its query: "/metrics"
    bool keepAlive = true; // the connection goes on after the answer
};

// A request that cannot be read: the status to answer with and a sentence saying why. The
// connection ends after that answer (where the next request would begin is not known).
struct HttpRefusal {
    int status = 400;
    QByteArray why;
};

// Reads the HTTP/1.x requests of one connection from its bytes as they arrive: request line,
// header fields, and a body of Content-Length bytes, which is dropped as it comes (no request to
// the status pages needs one). Bare line feeds end lines as CRLF does.
//
// What it holds is bounded: the head of one request, which may not pass kMaxRequestLineBytes
// (414) and kMaxHeaderSectionBytes (431), plus the bytes last appended. Requests it cannot
// frame or would frame in more than one way are refused with 400 (a Content-Length that is not
// one plain decimal number, two of them, one beside a Transfer-Encoding, a field without a name
// or with a space before its colon, a folded field, no Host in HTTP/1.1); a body of unknown
// length (Transfer-Encoding) gets 411 and a version other than 1.x gets 505.
class HttpRequestReader {
public:
    static constexpr qsizetype kMaxRequestLineBytes = 8 * 1024;
    static constexpr qsizetype kMaxHeaderSectionBytes = 16 * 1024;

    using Result = std::variant<HttpRequest, HttpRefusal>;

    // Takes the connection's next bytes. Call next() until it has nothing after each append: the
    // bound on what is held counts on it.
    void append(QByteArrayView bytes);
    // The next whole request, or the refusal that ends the connection; nothing while more bytes
    // are needed. After a refusal it gives nothing more and append drops what comes.
    std::optional<Result> next();

private:
    HttpRefusal refuse(int status, const char* why);

    QByteArray m_buffer;  // from the start of the next request's head
    qint64 m_bodyLeft = 0; // of the last request's body, still to drop
    bool m_refused = false;
};

} // namespace corvanet
