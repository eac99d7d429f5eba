/*
 * Supplies the default serial component: each makeDefault() call returns a new DeviceSerialPort.
 */
#include "platform/DeviceSerialPort.h"
#include "platform/SerialPort.h"

namespace corvanet {

template <>
std::unique_ptr<SerialPort> ComponentFactory<SerialPort>::makeDefault()
{
    return std::make_unique<DeviceSerialPort>();
}

} // namespace corvanet
