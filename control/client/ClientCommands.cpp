/*
 * Turns client calls into protocol requests. Each command reads one port's row, or every row, of
 * the shared port settings table and hands one request to ControlCore for sending; it does not
 * wait for a reply. Commands that take an index check it first. Most of them show a critical
 * message box through the host and send nothing, but CliTxDataOf and CliSignalRequest throw
 * ControlError instead. CliSetSerialCom also records, per port, the text and code it sends in
 * LastSettingsText and LastHandshakeCode, and GetSerialSetup runs the setup form before calling
 * it.
 */
#include "client/ClientCommands.h"

#include "corvanet/ControlError.h"
#include "core/SharedState.h"
#include "core/ControlCore.h"
#include "settings/Text.h"
#include "corvanet/Host.h"
#include "settings/SerialSetupForm.h"

#include <string>

namespace corvanet {

namespace {

// Every command reads the process-wide table held by SharedState, so values set there by any
// caller are what gets sent.
const PortSettingsTable& table()
{
    return SharedState::instance().ports;
}

// The handshake code a FlowControl text names; empty for a text that names none.
QString handshakeCodeOf(const QString& flowControl)
{
    // The comparisons are exact and case-sensitive: "XonXoff" gives "1", while "xonxoff" or "None
    // " gives the empty result.
    if (flowControl == QLatin1String("None"))
        return QStringLiteral("0");
    if (flowControl == QLatin1String("XonXoff"))
        return QStringLiteral("1");
    if (flowControl == QLatin1String("RTS"))
        return QStringLiteral("2");
    if (flowControl == QLatin1String("RTSXonXoff"))
        return QStringLiteral("3");
    return {};
}

} // namespace

ClientCommands::ClientCommands(ControlCore& control)
    : m_control(control)
{
}

// Shows the range message of a command and tells whether Index is a port.
static bool checkRange(ControlCore& control, qint32 index, const QString& message)
{
    // PortIndex::from yields nothing for an index outside the ports, for example 16 or -1; the box
    // is then shown and the caller returns without sending.
    if (PortIndex::from(index))
        return true;
    control.host().messageBox(message, Host::ButtonsOk | Host::IconCritical);
    return false;
}

static QString rangeMessageOf(const char* method)
{
    // For example, "CliOpenNthCom" gives "CliOpenNthCom method index out of range!\rIt must be 0
    // to 15", and the \r breaks the box's text into two lines.
    return QString::fromLatin1(method) + QStringLiteral(" method index out of range!\rIt must be 0 to 15");
}

void ClientCommands::CliOpenNthCom(qint32 index)
{
    if (!checkRange(m_control, index, rangeMessageOf("CliOpenNthCom")))
        return;
    m_control.sendMessage(protocol::OpenRequest(index));
}

void ClientCommands::CliCloseNthCom(qint32 index)
{
    if (!checkRange(m_control, index, rangeMessageOf("CliCloseNthCom")))
        return;
    m_control.sendMessage(protocol::CloseRequest(index));
}

void ClientCommands::CliTxDataOf(qint32 index)
{
    // Unlike the checkRange commands, a bad index here throws ControlError for the caller to
    // handle, and no message box appears.
    if (!PortSettingsTable::isValidRow(index))
        throw ControlError("CliTxDataOf: index " + std::to_string(index) + " out of range (0 to 15)");
    // sendPortData splits the TxData cell into as many TransmitRequest messages as the per-message
    // limit needs. It stops early once the connection is no longer connected or has changed.
    m_control.sendPortData(protocol::Kind::TransmitRequest, table().text(PortColumn::TxData, index), index);
}

void ClientCommands::CliSetRTSof(qint32 index)
{
    if (!checkRange(m_control, index, rangeMessageOf("CliSetRTSof")))
        return;
    // The request carries whatever the SetRTS flag holds for that row, so the table must be set
    // before the call.
    m_control.sendMessage(protocol::RtsRequest(table().flag(PortColumn::SetRTS, index), index));
}

void ClientCommands::CliSetDTRof(qint32 index)
{
    if (!checkRange(m_control, index, rangeMessageOf("CliSetDTRof")))
        return;
    m_control.sendMessage(protocol::DtrRequest(table().flag(PortColumn::SetDTR, index), index));
}

void ClientCommands::CliRxRequest(qint32 index)
{
    if (!checkRange(m_control, index, rangeMessageOf("CliRxRequest")))
        return;
    m_control.sendMessage(protocol::RxRequest(table().flag(PortColumn::RxData, index), index));
}

void ClientCommands::CliSignalRequest(qint32 index)
{
    if (!PortSettingsTable::isValidRow(index))
        throw ControlError("CliSignalRequest: index " + std::to_string(index) + " out of range (0 to 15)");
    m_control.sendMessage(protocol::SignalRequest(table().flag(PortColumn::SignalEnable, index), index));
}

void ClientCommands::CliAdvSetSerialCom(qint32 index)
{
    // This command shows its own wording for a bad index instead of the method-named range
    // message.
    if (!checkRange(m_control, index, QStringLiteral("Please select index between 0 to 15 only!")))
        return;
    const PortSettingsTable& t = table();
    // All five values come from the same row. The DTR and RTS flags are the ones CliSetDTRof and
    // CliSetRTSof send alone.
    m_control.sendMessage(protocol::AdvancedSettingsRequest(t.number(PortColumn::InputBuffer, index),
                                                            t.number(PortColumn::OutputBuffer, index),
                                                            t.number(PortColumn::InputLength, index),
                                                            t.flag(PortColumn::SetDTR, index),
                                                            t.flag(PortColumn::SetRTS, index), index));
}

void ClientCommands::CliSetSerialCom()
{
    const PortSettingsTable& t = table();
    // Every port is sent in one request, whether or not its row was changed.
    std::array<protocol::PortSerialFields, kPortCount> ports;
    for (int k = 0; k < kPortCount; ++k) {
        const QString parity = t.text(PortColumn::Parity, k);
        // Only the first letter of the parity is kept. For example, "9600", "None", "8" and "1"
        // give "9600,N,8,1".
        LastSettingsText[size_t(k)] = t.text(PortColumn::BitsPerSecond, k) + ',' + parity.left(1) + ','
                                      + t.text(PortColumn::DataBits, k) + ',' + t.text(PortColumn::StopBits, k);
        const QString code = handshakeCodeOf(t.text(PortColumn::FlowControl, k));
        if (!code.isEmpty())
            LastHandshakeCode[size_t(k)] = code; // an unknown text sends the code sent before
        // Both texts are trimmed after conversion to wire text; the COM port number goes as its
        // decimal text.
        ports[size_t(k)] = protocol::PortSerialFields {
            protocol::Trim(ToWire(LastSettingsText[size_t(k)])),
            protocol::Trim(ToWire(LastHandshakeCode[size_t(k)])),
            protocol::NumberToText(t.number(PortColumn::ComPort, k)),
        };
    }
    m_control.sendMessage(protocol::SerialSetupRequest(ports));
}

void ClientCommands::GetSerialSetup()
{
    {
        // The form lives in its own block, so it is destroyed before the settings are sent; the
        // result of runModalForm is not used.
        SerialSetupForm form;
        m_control.host().runModalForm(form);
    }
    CliSetSerialCom(); // sent after OK and after Cancel alike
}

void ClientCommands::RequestPortList()
{
    // The request takes nothing from the table. ClientReplies stores the reply's text in
    // sNumberOfPort.
    m_control.sendMessage(protocol::PortListRequest());
}

} // namespace corvanet
