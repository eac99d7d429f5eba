/*
 * Shows help documents in a separate top-level window filled by a text browser. A requested name
 * is cut to its base name, looked for as a local HTML file first and as a built-in resource
 * second, and the browser loads whichever is found.
 */
#include "HelpWindow.h"

#include "Log.h"
#include "Resources.h"
#include "SystemFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace pelmora {

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window), m_browser(new QTextBrowser(this))
{
    InitResources();
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowIcon(QIcon(QStringLiteral(":/pelmora/icons/pelmora.png")));
    m_browser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(720, 560);
}

QString HelpWindow::findDocument(const QString& baseName)
{
    // ".html" is tried before ".htm", so a folder holding both shows the .html one.
    for (const char* suffix : {".html", ".htm"}) {
        const QString local = SystemFolder::findFile(SystemFolder::directory(), baseName + QLatin1String(suffix));
        if (!local.isEmpty())
            return local;
    }
    // Built-in documents are stored under the upper-case base name, so "tarhelp" finds
    // TARHELP.html.
    const QString builtIn = QStringLiteral(":/pelmora/help/%1.html").arg(baseName.toUpper());
    return QFile::exists(builtIn) ? builtIn : QString();
}

bool HelpWindow::showDocument(const QString& name)
{
    // completeBaseName strips only the last suffix: "TARHELP.hlp" gives "TARHELP".
    const QString baseName = QFileInfo(name).completeBaseName();
    const QString path = findDocument(baseName);
    if (path.isEmpty()) {
        qCWarning(lcPelmora, "no help document %s", qPrintable(name));
        return false;
    }
    // A resource path such as ":/pelmora/help/X.html" becomes the URL "qrc:/pelmora/help/X.html";
    // any other path becomes a file URL.
    const QUrl url = path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path) : QUrl::fromLocalFile(path);
    m_browser->setSource(url, QTextDocument::HtmlResource);
    m_documentName = baseName.toUpper();
    m_documentPath = path;
    // The title is read after setSource has loaded the page; a page without one is titled by its
    // upper-case base name.
    const QString title = m_browser->documentTitle();
    setWindowTitle(title.isEmpty() ? m_documentName : title);
    show();
    raise();
    activateWindow();
    return true;
}

} // namespace pelmora
