#include "platform/DeviceSerialPort.h"
#include "platform/SerialPort.h"

namespace corvanet {

namespace {

SerialPortFactory::Creator& creator()
{
    static SerialPortFactory::Creator instance;
    return instance;
}

} // namespace

std::unique_ptr<SerialPort> SerialPortFactory::create()
{
    if (const SerialPortFactory::Creator& make = creator())
        return make();
    return std::make_unique<DeviceSerialPort>();
}

void SerialPortFactory::setCreator(Creator make)
{
    creator() = std::move(make);
}

} // namespace corvanet
