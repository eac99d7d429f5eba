#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace corvanet {

// The way "tarlink break LINK [MS]" reaches the attach that made LINK: a local socket in the
// abstract namespace named after the link's absolute path, so nothing is created beside the
// link. Only processes of the same user (or root) are heard: the peer's credentials are checked
// on every connection. One request a connection, one line each way:
//   "break MS\n"  ->  "ok\n" or "refused: REASON\n".
class AttachControl : public QObject {
    Q_OBJECT
public:
    // Sends a break of `ms` milliseconds, then calls `done` once: with an empty text when the
    // server has put its line in the break state, else with the reason it could not.
    using Done = std::function<void(const QString& refusal)>;
    using BreakHandler = std::function<void(int ms, Done done)>;

    static constexpr int kLongestBreakMs = 10000;

    AttachControl(const QString& link, BreakHandler onBreak, QObject* parent = nullptr);
    ~AttachControl() override;

    // Starts listening; false with the reason in *error (another attach serves the same link).
    bool listen(QString* error);

    // The socket name for a link, as both ends compute it.
    static QString socketNameFor(const QString& link);

    // "tarlink break LINK [MS]": asks the attach behind LINK for a break. Exit code: 0 done,
    // 1 refused or no attach serves LINK, 2 the arguments are not understood.
    static int requestBreak(const QStringList& arguments);

private:
    void onConnection();
    void onRequest(QLocalSocket* peer);

    QString m_link;
    BreakHandler m_onBreak;
    QLocalServer* m_server;
};

} // namespace corvanet
