#pragma once

#include "views/FormView.h"

#include <array>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QTabWidget;

namespace corvanet {

class SerialSetupForm;

// The window of the serial setup dialog ("Tarlink GetSetup"): 16 tabs, one per remote port,
// each with the port's speed, data bits, parity, stop bits, flow control and COM number.
class SerialSetupView : public FormView {
    Q_OBJECT
public:
    explicit SerialSetupView(SerialSetupForm& form, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct PageWidgets {
        QGroupBox* frame = nullptr;
        QComboBox* cboBPS = nullptr;
        QComboBox* cboDataBits = nullptr;
        QComboBox* cboParity = nullptr;
        QComboBox* cboStopBits = nullptr;
        QComboBox* cboFlowControl = nullptr;
        QLineEdit* txtComPort = nullptr;
    };

    void buildPage(int index);
    void placeFrames();
    void showFields();
    void ok();

    SerialSetupForm& m_form;
    QTabWidget* m_tabs;
    std::array<PageWidgets, 16> m_pages;
};

} // namespace corvanet
