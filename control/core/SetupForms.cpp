/*
 * Applies the two setup dialogs: the typed port text becomes a 32-bit number, goes into the
 * process-wide network settings, and the dialog closes confirmed. On a bad number, errorText is
 * set, changed() is emitted and nothing is stored.
 */
#include "core/SetupForms.h"

#include "core/SharedState.h"
#include "settings/SettingConversion.h"

namespace corvanet {

namespace {
const QString kPortOutOfRange = QStringLiteral("The port must be a number from -2147483648 to 2147483647.");
}

void ServerSetupForm::cmdApply_Click()
{
    const SettingValue port = ConvertTypedNumber(txtPortLocal);
    const SettingValue connections = ConvertTypedNumber(txtNumConnection);
    // Both numbers are checked before either is written, so the port and the connection count are
    // never stored one without the other.
    if (!port.ok() || !connections.ok()) {
        errorText = kPortOutOfRange;
        emit changed();
        return;
    }
    SharedState& shared = SharedState::instance();
    shared.net.setValue(NetField::PortLocal, port.value);
    shared.net.setValue(NetField::NumConnection, connections.value);
    closeConfirmed();
}

void ClientSetupForm::cmdConnect_Click()
{
    const SettingValue port = ConvertTypedNumber(txtPortRemote);
    if (!port.ok()) {
        errorText = kPortOutOfRange;
        emit changed();
        return;
    }
    SharedState& shared = SharedState::instance();
    shared.net.setValue(NetField::PortRemote, port.value);
    // The host text is stored as typed, without any check of its form.
    shared.net.setValue(NetField::HostRemote, txtHostRemote);
    closeConfirmed();
}

} // namespace corvanet
