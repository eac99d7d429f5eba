#pragma once

#include "corvanet/Export.h"

#include <QObject>
#include <QString>

namespace corvanet {

// A dialog or property page without widgets: its fields (named after the dialog's controls)
// and its button handlers. A Host runs it modally and hands back its answer; a view, when there
// is one, only shows the fields and forwards input.
class CORVANET_CORE_EXPORT FormModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FormModel() override = default;

    // The form's name, e.g. "frmServerSetup"; hosts choose a view by it.
    virtual QString formName() const = 0;
    virtual QString caption() const = 0;
    // What the window's close box does (every form treats it as Cancel).
    virtual void closeBox() = 0;

    bool isClosed() const { return m_closed; }
    // The form's answer: true when its confirming button (Apply, Connect, OK) closed it; false
    // while it is open and after Cancel or the close box.
    bool isConfirmed() const { return m_confirmed; }

signals:
    // The form closed itself (a button handler finished it); the host ends the modal run.
    void closed();
    // A field changed from the model's side; views refresh.
    void changed();

protected:
    // Ends the form without an answer (Cancel, the close box).
    void close()
    {
        m_closed = true;
        emit closed();
    }
    // Ends the form with the answer "confirmed".
    void closeConfirmed()
    {
        m_confirmed = true;
        close();
    }

private:
    bool m_closed = false;
    bool m_confirmed = false;
};

} // namespace corvanet
