#pragma once

#include "ClientWirePeer.h"

#include "corvanet/Tarlink.h"
#include "corvanet/ControlFactory.h"
#include "testing/RecordingHost.h"
#include "platform/Socket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <memory>

namespace clienttest {

// A client control in this process, with the settings of a newly placed control, the role
// "Client", and (unless told otherwise) connected to a ClientWirePeer through Connect().
// Base is ::testing::Test or a ::testing::TestWithParam; HostType a RecordingHost or one derived
// from it.
template <typename Base = ::testing::Test, typename HostType = corvanet::RecordingHost>
class WithClient : public Base {
protected:
    void SetUp() override
    {
        control.reset(corvanet::CreateControl(QStringLiteral("Corvanet.Tarlink"), nullptr, &host));
        ASSERT_NE(control, nullptr);
        control->InitProperties(); // the settings are process-wide: start every test afresh
        control->setTerminalType(QStringLiteral("Client"));
        ASSERT_TRUE(peer.isListening());
        if (!connectOnSetUp)
            return;
        connectToPeer();
    }

    void connectToPeer()
    {
        control->setHostRemote(QStringLiteral("127.0.0.1"));
        control->setPortRemote(peer.port());
        control->Connect();
        ASSERT_TRUE(peer.waitForConnection());
        ASSERT_TRUE(testsupport::waitUntil([&] { return control->ConnectStatus() == corvanet::Socket::Connected; }));
        host.clear();
    }

    bool connectOnSetUp = true;
    HostType host;
    ClientWirePeer peer;
    std::unique_ptr<corvanet::Tarlink> control; // destroyed first: it uses host
};

} // namespace clienttest
