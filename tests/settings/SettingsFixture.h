#pragma once

#include "core/Tarlink.h"
#include "testing/RecordingHost.h"

#include <gtest/gtest.h>

// A control with the settings of a new instance and a host that has recorded nothing yet.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        control.InitProperties();
        host.clear();
    }
    corvanet::RecordingHost host;
    corvanet::Tarlink control {host};
};
