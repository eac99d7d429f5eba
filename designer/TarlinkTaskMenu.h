#pragma once

#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionFactory>

#include <QPointer>

class QAction;

namespace corvanet {

class TarlinkWidget;

// The context-menu entries of a Tarlink widget in Designer: "Net Settings..." and "About...",
// each opening the control's property sheet on that page. What the Net Settings page applies is
// handed to Designer as property edits, so the property editor shows it, it can be undone, and
// the .ui file keeps it.
class TarlinkTaskMenu : public QObject, public QDesignerTaskMenuExtension {
    Q_OBJECT
    Q_INTERFACES(QDesignerTaskMenuExtension)
public:
    TarlinkTaskMenu(TarlinkWidget* widget, QObject* parent);

    QAction* preferredEditAction() const override;
    QList<QAction*> taskActions() const override;

    // The page names in the sheet's order.
    static constexpr int kNetSettingsPage = 0;
    static constexpr int kAboutPage = 1;

private:
    void openSheet(int page);

    QPointer<TarlinkWidget> m_widget;
    QAction* m_netSettings;
    QAction* m_about;
};

// Makes the task menu for Tarlink widgets only.
class TarlinkTaskMenuFactory : public QExtensionFactory {
    Q_OBJECT
public:
    explicit TarlinkTaskMenuFactory(QExtensionManager* parent = nullptr);

protected:
    QObject* createExtension(QObject* object, const QString& iid, QObject* parent) const override;
};

} // namespace corvanet
