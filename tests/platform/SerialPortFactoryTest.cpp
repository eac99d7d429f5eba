/*
 * Checks that SerialPortFactory::create gives a DeviceSerialPort by default, the creator's port
 * once setCreator installs one, and a DeviceSerialPort again after an empty creator is installed.
 */
#include "platform/DeviceSerialPort.h"
#include "platform/SerialPort.h"
#include "testing/VirtualSerialPort.h"

#include <gtest/gtest.h>

using corvanet::DeviceSerialPort;
using corvanet::SerialPortFactory;
using corvanet::VirtualSerialPort;

namespace {

TEST(SerialPortFactory, MakesDevicePortsUnlessACreatorIsInstalled)
{
    EXPECT_NE(dynamic_cast<DeviceSerialPort*>(SerialPortFactory::create().get()), nullptr);

    SerialPortFactory::setCreator([] { return std::make_unique<VirtualSerialPort>(); });
    EXPECT_NE(dynamic_cast<VirtualSerialPort*>(SerialPortFactory::create().get()), nullptr);

    SerialPortFactory::setCreator({});
    EXPECT_NE(dynamic_cast<DeviceSerialPort*>(SerialPortFactory::create().get()), nullptr);
}

} // namespace
