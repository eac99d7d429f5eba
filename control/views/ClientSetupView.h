#pragma once

#include "views/FormView.h"

class QLineEdit;

namespace corvanet {

class ClientSetupForm;
class ServerChoiceBox;

// The window of the client setup dialog ("Tarlink - ClientSetup"): the remote port and host.
class ClientSetupView : public FormView {
    Q_OBJECT
public:
    explicit ClientSetupView(ClientSetupForm& form, QWidget* parent = nullptr);

private:
    void showFields();
    void connectClicked();

    ClientSetupForm& m_form;
    QLineEdit* m_txtPortRemote;
    QLineEdit* m_txtHostRemote;
    ServerChoiceBox* m_cboServers; // servers found on the network: choosing one fills port and host
};

} // namespace corvanet
