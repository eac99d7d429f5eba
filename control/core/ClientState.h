#pragma once

#include "corvanet/Export.h"

#include "../protocol/PortIndex.h" // a relative path: also where it is installed

#include <QString>

#include <array>

namespace corvanet {

// The public state that replies leave in a control, read (and writable) by the application.
// Indexed families are arrays by PortIndex; the control also exposes each element as a
// numbered property (b_CD_On1 is b_CD_On[0]).
struct CORVANET_CORE_EXPORT ClientState {
    // Received data of one port is kept until read; past this size the oldest bytes go.
    static constexpr qsizetype kReceiveLimit = 1024 * 1024;

    bool bSuccess = false;
    std::array<bool, protocol::kPortCount> b_CD_On {};
    std::array<bool, protocol::kPortCount> b_CTS_On {};
    std::array<bool, protocol::kPortCount> b_RI_On {};
    std::array<bool, protocol::kPortCount> b_DSR_On {};
    std::array<QString, protocol::kPortCount> vDataReceive; // bytes as Latin-1 text
    QString sConnectionStatus;
    QString sNumberOfPort;
    qint32 vReturn = 0;

    // Appends received data for a port, dropping the oldest bytes past kReceiveLimit.
    void appendReceived(int port, const QString& data);
};

} // namespace corvanet
