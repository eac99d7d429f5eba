#pragma once

#include "corvanet/SettingsList.h"

#include <QString>

#include <array>

namespace corvanet {

// The public state that replies leave in a control, read (and writable) by the application.
// Indexed families are arrays by PortIndex; the control also exposes each element as a
// numbered property (b_CD_On1 is b_CD_On[0]).
struct ClientState {
    // Received data of one port is kept until read; past this size the oldest bytes go.
    static constexpr qsizetype kReceiveLimit = 1024 * 1024;

    bool bSuccess = false;
    std::array<bool, kPortCount> b_CD_On {};
    std::array<bool, kPortCount> b_CTS_On {};
    std::array<bool, kPortCount> b_RI_On {};
    std::array<bool, kPortCount> b_DSR_On {};
    std::array<QString, kPortCount> vDataReceive; // bytes as Latin-1 text
    QString sConnectionStatus;
    QString sNumberOfPort;
    qint32 vReturn = 0;
};

} // namespace corvanet
