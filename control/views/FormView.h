#pragma once

#include <QDialog>

namespace corvanet {

class FormModel;

// The common part of the views of the control's dialogs: the dialog ends when its form model
// closes, and ends only then. Escape and the close box go to the model's close box; a handler
// that leaves the model open (a refused entry) leaves the dialog open too.
class FormView : public QDialog {
    Q_OBJECT
public:
    explicit FormView(FormModel& model, QWidget* parent = nullptr);

    // Escape and the window's close box.
    void reject() override;

protected:
    // Shows why the form refused an entry, in a message box over the dialog.
    void showError(const QString& text);

private:
    FormModel& m_model;
};

} // namespace corvanet
