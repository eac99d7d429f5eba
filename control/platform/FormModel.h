#pragma once

#include "corvanet/Export.h"

#include <QObject>
#include <QString>

namespace corvanet {

// A dialog or property page without widgets: its fields (named after the dialog's controls)
// and its button handlers. A Host runs it modally; a view, when there is one, only shows the
// fields and forwards input.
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

signals:
    // The form closed itself (a button handler finished it); the host ends the modal run.
    void closed();
    // A field changed from the model's side; views refresh.
    void changed();

protected:
    void close()
    {
        m_closed = true;
        emit closed();
    }

private:
    bool m_closed = false;
};

} // namespace corvanet
