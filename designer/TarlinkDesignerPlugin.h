#pragma once

#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <QList>
#include <QObject>
#include <QPointer>

namespace corvanet {

// The Qt Designer plugin of the Tarlink control: puts corvanet::TarlinkWidget (the control's face)
// in Designer's widget box under "Corvanet", lets the property editor edit the control's saved
// properties, and adds "Net Settings..." and "About..." to the widget's context menu.
//
// A form loaded at run time through QUiLoader uses the same plugin to create the widget; the
// widget then stays hidden, as the control does at run time. So does it in Designer's preview of
// a form, which shows the form as it runs.
class TarlinkDesignerPlugin : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)
public:
    explicit TarlinkDesignerPlugin(QObject* parent = nullptr);

    QString name() const override;
    QString group() const override;
    QString toolTip() const override;
    QString whatsThis() const override;
    QString includeFile() const override;
    QIcon icon() const override;
    bool isContainer() const override;
    QString domXml() const override;

    QWidget* createWidget(QWidget* parent) override;

    // Called by Designer (never by QUiLoader): from here on, widgets are made for design time.
    bool isInitialized() const override;
    void initialize(QDesignerFormEditorInterface* core) override;

private:
    bool m_initialized = false;
    QList<QPointer<QDesignerFormEditorInterface>> m_editors;
};

} // namespace corvanet
