#pragma once

#include <QWidget>

class QComboBox;
class QLineEdit;

namespace corvanet {

class NetSettingsPage;

// The widgets of the "Net Settings" property page: shows the page model's fields and hands
// every edit, and the opening of the terminal type list, to the model's handlers.
class NetSettingsPageView : public QWidget {
    Q_OBJECT
public:
    explicit NetSettingsPageView(NetSettingsPage& page, QWidget* parent = nullptr);

private:
    void showFields();

    NetSettingsPage& m_page;
    QComboBox* m_cboTerminalType;
    QLineEdit* m_txtPortLocal;
    QLineEdit* m_txtNumConnection;
    QLineEdit* m_txtPortRemote;
    QLineEdit* m_txtHostRemote;
};

} // namespace corvanet
