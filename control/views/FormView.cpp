#include "views/FormView.h"

#include "platform/FormModel.h"

#include <QMessageBox>

namespace corvanet {

FormView::FormView(FormModel& model, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
{
    // Modal to the window that opened it, which the window manager keeps it with (minimised
    // and restored together); the program's other windows stay usable, among them the way
    // back to a minimised window. A dialog without an owner holds up the whole program.
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    connect(&model, &FormModel::closed, this, [this] { done(QDialog::Accepted); });
}

void FormView::reject()
{
    // The model decides: its closing ends the dialog, a form that stays open keeps its window.
    if (!m_model.isClosed())
        m_model.closeBox();
    else
        QDialog::reject();
}

void FormView::showError(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace corvanet
