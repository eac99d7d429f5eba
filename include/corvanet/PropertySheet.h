#pragma once

#include "corvanet/Export.h"

#include <QDialog>
#include <QList>

class QPushButton;
class QTabWidget;

namespace corvanet {

class AboutPage;
class NetSettingsPage;

// The property sheet of a selection of Tarlink controls: the pages "Net Settings" and "About"
// in tabs, with OK, Cancel and Apply on the Net Settings page and OK alone on the About page.
// Apply is enabled while the Net Settings page has edits; OK applies them and closes; an error
// of the apply is shown in a message box and keeps the sheet open with the edits, on the Net
// Settings page. The pages read and write only the first control of the selection.
//
//     corvanet::PropertySheet sheet({control}, window);
//     sheet.exec();
class CORVANET_WIDGETS_EXPORT PropertySheet : public QDialog {
    Q_OBJECT
public:
    explicit PropertySheet(const QList<QObject*>& selection, QWidget* parent = nullptr);
    ~PropertySheet() override;

    // Applies the Net Settings page if it has edits; false when the apply failed (the error
    // has been shown).
    bool apply();

    NetSettingsPage& netSettingsPage() const { return *m_netPage; }
    QTabWidget* tabs() const { return m_tabs; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* applyButton() const { return m_apply; }

private:
    NetSettingsPage* m_netPage;
    AboutPage* m_aboutPage;
    QTabWidget* m_tabs;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QPushButton* m_apply;
};

} // namespace corvanet
