#pragma once

// A server control in the test process, listening on a free loopback port, with a raw wire
// peer connected to it as its client. Serial components are device ports on ptys, or virtual
// ports where a test needs modem lines.

#include "front/TarlinkParts.h"
#include "corvanet/Tarlink.h"
#include "corvanet/ControlFactory.h"
#include "platform/ComPortMap.h"
#include "testing/RecordingHost.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "testing/VirtualSerialPort.h"
#include "protocol/Catalogue.h"

#include "support/PtyPair.h"
#include "support/Wait.h"
#include "support/WirePeer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace servertest {

using corvanet::protocol::Message;
using testsupport::PtyPair;
using testsupport::waitUntil;
using testsupport::WirePeer;

// PortIndex k is served on COM k+1 throughout these tests.
inline int comOf(int port)
{
    return port + 1;
}

// Request "1" that sets every port to 115200,N,8,1 without handshaking on COM k+1; `settings`
// replaces the settings text of one port.
inline Message SerialSetup(int port = -1, const std::string& settings = {})
{
    std::array<corvanet::protocol::PortSerialFields, corvanet::protocol::kPortCount> ports;
    for (int k = 0; k < int(ports.size()); ++k)
        ports[size_t(k)] = {k == port ? settings : "115200,N,8,1", "0", std::to_string(comOf(k))};
    return corvanet::protocol::SerialSetupRequest(ports);
}

// A COM number that names no device, so that only the ports a test plugs in exist.
inline QString missingDevice(int com)
{
    return QStringLiteral("/nonexistent/corvanet-test-com%1").arg(com);
}

class ServerControlTest : public testing::Test {
protected:
    // Virtual serial components instead of device ports (set before SetUp runs).
    bool m_virtualPorts = false;

    void SetUp() override
    {
        if (m_virtualPorts)
            corvanet::SerialPortFactory::setCreator([] { return std::make_unique<corvanet::VirtualSerialPort>(); });
        else
            corvanet::SerialPortFactory::setCreator({});
        for (int com = 1; com <= 16; ++com)
            corvanet::ComPortMap::setMapping(com, missingDevice(com));

        m_control.reset(corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), nullptr, &m_host));
        ASSERT_TRUE(m_control);
        m_control->InitProperties();
        m_control->setTerminalType(QStringLiteral("Server"));
        m_control->SetPropertyPortLocal(0); // any free port
        m_control->BeServer();
        ASSERT_EQ(CoreOf(*m_control).tcpTarlink().state(), corvanet::Socket::Listening);
        const auto port = quint16(CoreOf(*m_control).tcpTarlink().localPort());
        ASSERT_TRUE(m_peer.connectTo(port));
        ASSERT_TRUE(waitUntil([&] { return CoreOf(*m_control).tcpTarlink().state() == corvanet::Socket::Connected; }));
        m_listenPort = port;
        m_peer.send(SerialSetup());
    }

    void TearDown() override
    {
        m_control.reset();
        corvanet::ComPortMap::clearMappings();
        corvanet::SerialPortFactory::setCreator({});
    }

    // Plugs a pty in as COM com.
    PtyPair& plugPty(int com)
    {
        auto& pty = m_ptys[com];
        pty = std::make_unique<PtyPair>();
        EXPECT_TRUE(pty->isValid());
        corvanet::ComPortMap::setMapping(com, pty->slavePath());
        return *pty;
    }

    // Request "8" for a port; true once the server's component is open.
    bool openPort(int port)
    {
        m_peer.send(corvanet::protocol::OpenRequest(port));
        return waitUntil([&] { return CoreOf(*m_control).mscTarlink(port).portOpen(); });
    }

    // Every request sent so far has been carried out (its answer comes after theirs).
    void barrier() { m_peer.portList(); }

    corvanet::SerialPort& component(int port) { return CoreOf(*m_control).mscTarlink(port); }

    corvanet::RecordingHost m_host;
    std::map<int, std::unique_ptr<PtyPair>> m_ptys;
    std::unique_ptr<corvanet::Tarlink> m_control;
    WirePeer m_peer;
    quint16 m_listenPort = 0;
};

} // namespace servertest
