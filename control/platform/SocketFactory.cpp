#include "platform/Socket.h"
#include "platform/TcpSocket.h"

namespace corvanet {

template <>
std::unique_ptr<Socket> ComponentFactory<Socket>::makeDefault()
{
    return std::make_unique<TcpSocket>();
}

} // namespace corvanet
