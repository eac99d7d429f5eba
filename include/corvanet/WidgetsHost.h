#pragma once

#include "corvanet/Export.h"
#include "corvanet/Host.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QDialog;
class QWidget;

namespace corvanet {

// The host of controls placed in Qt Widgets programs: real message boxes (icons and button
// sets by style), modal dialogs that show the control's form models, and the property-changed
// notification as a Qt signal.
class CORVANET_WIDGETS_EXPORT WidgetsHost : public QObject, public Host {
    Q_OBJECT
public:
    // Makes the view of a form model; the view shows the model's fields and forwards input.
    using ViewFactory = std::function<std::unique_ptr<QDialog>(FormModel& model, QWidget* parent)>;

    explicit WidgetsHost(QWidget* parentWindow = nullptr, QObject* parent = nullptr);

    // The title of message boxes that name none.
    void setProgramTitle(const QString& title) { m_title = title; }
    QString programTitle() const { return m_title; }

    int messageBox(const QString& text, int style = ButtonsOk, const QString& title = {}) override;
    void propertyChanged(QObject* control, const QString& name) override;
    bool runModalForm(FormModel& form) override;
    void processPendingEvents() override;

    // Views by form name; the control's own dialogs are registered at construction.
    static void registerView(const QString& formName, ViewFactory factory);

signals:
    void propertyChangedSignal(QObject* control, const QString& name);

private:
    QWidget* m_parentWindow;
    QString m_title = QStringLiteral("Tarlink");
};

} // namespace corvanet
