#pragma once

#include "settings/PortColumns.h"

#include <QString>

#include <array>

namespace corvanet {

class ControlCore;

// The client's commands: each builds one request from the shared port settings table and
// sends it; none waits for a reply.
class ClientCommands {
public:
    explicit ClientCommands(ControlCore& control);

    void CliOpenNthCom(qint32 index);
    void CliCloseNthCom(qint32 index);
    void CliTxDataOf(qint32 index);
    void CliSetRTSof(qint32 index);
    void CliSetDTRof(qint32 index);
    void CliRxRequest(qint32 index);
    void CliSignalRequest(qint32 index);
    void CliAdvSetSerialCom(qint32 index);
    void CliSetSerialCom();
    void GetSerialSetup();
    void RequestPortList(); // GetNumberOfPort in the client role

    // The settings text and handshake code last sent for each port.
    std::array<QString, kPortCount> LastSettingsText;
    std::array<QString, kPortCount> LastHandshakeCode;

private:
    ControlCore& m_control;
};

} // namespace corvanet
