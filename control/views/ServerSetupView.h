#pragma once

#include "views/FormView.h"

class QLineEdit;

namespace corvanet {

class ServerSetupForm;

// The window of the server setup dialog ("Tarlink - SetServer"): the local port to listen on,
// and the hidden number of connections.
class ServerSetupView : public FormView {
    Q_OBJECT
public:
    explicit ServerSetupView(ServerSetupForm& form, QWidget* parent = nullptr);

private:
    void showFields();
    void apply();

    ServerSetupForm& m_form;
    QLineEdit* m_txtPortLocal;
    QLineEdit* m_txtNumConnection;
};

} // namespace corvanet
