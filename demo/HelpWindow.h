#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace pelmora {

// The help viewer: shows one of the program's HTML help documents ("TARHELP", the user
// guide; "OCXMANUAL", the control's programming manual). Showing a document replaces the
// one shown. A document is looked for in the system folder first (NAME.html, any letter
// case), then among the documents built into the program.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    // Shows the document (by its base name, e.g. "TARHELP" or "TARHELP.hlp") and brings the
    // window to the front; false when there is no such document.
    bool showDocument(const QString& name);

    QString documentName() const { return m_documentName; }
    QString documentPath() const { return m_documentPath; }
    QTextBrowser* browser() const { return m_browser; }

    // Where the document of that base name is found; empty when nowhere.
    static QString findDocument(const QString& baseName);

private:
    QTextBrowser* m_browser;
    QString m_documentName;
    QString m_documentPath;
};

} // namespace pelmora
