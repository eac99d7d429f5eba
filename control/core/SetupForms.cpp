#include "core/SetupForms.h"

#include "core/SharedState.h"
#include "core/Text.h"

namespace corvanet {

namespace {
const QString kPortOutOfRange = QStringLiteral("The port must be a number from -2147483648 to 2147483647.");
}

void ServerSetupForm::cmdApply_Click()
{
    const auto port = TextToNumber(txtPortLocal);
    const auto connections = TextToNumber(txtNumConnection);
    if (!port || !connections) {
        errorText = kPortOutOfRange;
        emit changed();
        return;
    }
    SharedState& shared = SharedState::instance();
    shared.net.PortLocal = *port;
    shared.net.NumConnection = *connections;
    shared.serverSetupConfirmed = true;
    close();
}

void ClientSetupForm::cmdConnect_Click()
{
    const auto port = TextToNumber(txtPortRemote);
    if (!port) {
        errorText = kPortOutOfRange;
        emit changed();
        return;
    }
    SharedState& shared = SharedState::instance();
    shared.net.PortRemote = *port;
    shared.net.HostRemote = txtHostRemote;
    shared.clientSetupConfirmed = true;
    close();
}

} // namespace corvanet
