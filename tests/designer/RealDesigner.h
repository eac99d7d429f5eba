#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

class QDesignerFormEditorInterface;
class QDesignerFormWindowInterface;

// Qt Designer itself inside the test: its form editor, with the plugins of the build tree
// (the Tarlink plugin among them), and form windows opened in it as Designer opens a .ui file.
// As in Designer, there is one per process: a plugin is initialized once, for the first form
// editor. It starts on first use and ends after the last test; its settings go to a folder of
// its own that goes with it.
class RealDesigner {
public:
    static RealDesigner& instance();
    ~RealDesigner();
    RealDesigner(const RealDesigner&) = delete;
    RealDesigner& operator=(const RealDesigner&) = delete;

    QDesignerFormEditorInterface* core() const { return m_core; }

    // A form window showing the .ui text, made the active one; nullptr when Designer refused it.
    QDesignerFormWindowInterface* openForm(const QByteArray& ui);
    // Closes every form window (and the previews of them).
    void closeForms();
    // The .ui text of a form holding a Tarlink widget of each name (and nothing else).
    static QByteArray formWithTarlinks(const QStringList& names);

    // Designer's preview of the active form ("Form > Preview"), as it shows it; nullptr when
    // none came up.
    QWidget* preview();

private:
    RealDesigner();

    QTemporaryDir m_settings;
    QList<QPointer<QWidget>> m_frames; // each holds a form window
    QByteArray m_configHome;
    QDesignerFormEditorInterface* m_core = nullptr;
    QWidget* m_widgetBox = nullptr;
    QWidget* m_propertyEditor = nullptr;
    QWidget* m_objectInspector = nullptr;
    QWidget* m_actionEditor = nullptr;
};
