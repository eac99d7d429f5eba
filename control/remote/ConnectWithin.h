#pragma once

#include <QAbstractSocket>
#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

namespace corvanet {

// Starts connecting with `begin`, then runs the event loop until the socket is ready (connected;
// a QSslSocket also encrypted), has failed, or timeoutMs passed. Returns whether it is ready.
// The loop's connections end with it: the socket's signals go on to their other receivers only.
template <typename Begin>
bool ConnectWithin(QAbstractSocket& socket, int timeoutMs, const Begin& begin)
{
    auto* secure = qobject_cast<QSslSocket*>(&socket);
    const auto ready = [&] {
        return socket.state() == QAbstractSocket::ConnectedState && (!secure || secure->isEncrypted());
    };
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    if (secure)
        QObject::connect(secure, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
    else
        QObject::connect(&socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    begin();
    timer.start(timeoutMs);
    if (!ready() && socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    return ready();
}

} // namespace corvanet
