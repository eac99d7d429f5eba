#include "platform/Socket.h"
#include "platform/TcpSocket.h"

namespace corvanet {

namespace {

SocketFactory::Creator& socketCreator()
{
    static SocketFactory::Creator instance;
    return instance;
}

} // namespace

std::unique_ptr<Socket> SocketFactory::create()
{
    if (const SocketFactory::Creator& make = socketCreator())
        return make();
    return std::make_unique<TcpSocket>();
}

void SocketFactory::setCreator(Creator make)
{
    socketCreator() = std::move(make);
}

} // namespace corvanet
