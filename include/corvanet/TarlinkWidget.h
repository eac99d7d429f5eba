#pragma once

#include "corvanet/Export.h"
#include "corvanet/TarlinkProperties.h"

#include <QVariant>
#include <QVariantMap>
#include <QWidget>

namespace corvanet {

class Host;
class Tarlink;
class TarlinkFace;

// One property of the widget, forwarded to the control property of the same name.
#define CORVANET_WIDGET_PROPERTY(Type, Name, Unused, N)                                        \
    Q_PROPERTY(Type Name##N READ Name##N WRITE set##Name##N)                                   \
public:                                                                                        \
    Type Name##N() const { return controlProperty(#Name #N).value<Type>(); }                   \
    void set##Name##N(const Type& value) { setControlProperty(#Name #N, QVariant::fromValue(value)); } \
private:
#define CORVANET_WIDGET_FAMILY(Type, Name) CORVANET_REPEAT16(CORVANET_WIDGET_PROPERTY, Type, Name, _)
#define CORVANET_WIDGET_NET_PROPERTY(Type, Name)                                               \
    Q_PROPERTY(Type Name READ Name WRITE set##Name)                                            \
public:                                                                                        \
    Type Name() const { return controlProperty(#Name).value<Type>(); }                         \
    void set##Name(const Type& value) { setControlProperty(#Name, QVariant::fromValue(value)); } \
private:

// A Tarlink control placed on a form: the widget that a form designer drops onto a window and
// that a form loaded at run time (QUiLoader, or code made by uic) creates. It owns one control
// and shows the control's saved properties (the per-port families and the network settings) as
// its own, so a designer edits them and a .ui file keeps them; each one reads and writes the
// control's property of the same name.
//
// At design time it shows the control's 32 x 32 face; at run time it stays hidden. The
// application reaches the control through control():
//
//     auto* link = form->findChild<corvanet::TarlinkWidget*>("Tarlink1");
//     link->control()->Connect();
//
// Like the control's own properties, these are held once per process: every TarlinkWidget shows
// the same values.
class CORVANET_WIDGETS_EXPORT TarlinkWidget : public QWidget {
    Q_OBJECT

    CORVANET_WIDGET_NET_PROPERTY(QString, TerminalType)
    CORVANET_WIDGET_NET_PROPERTY(qint32, PortLocal)
    CORVANET_WIDGET_NET_PROPERTY(qint32, NumConnection)
    CORVANET_WIDGET_NET_PROPERTY(qint32, PortRemote)
    CORVANET_WIDGET_NET_PROPERTY(QString, HostRemote)

    CORVANET_WIDGET_FAMILY(QString, BitsPerSecond)
    CORVANET_WIDGET_FAMILY(QString, DataBits)
    CORVANET_WIDGET_FAMILY(QString, Parity)
    CORVANET_WIDGET_FAMILY(QString, StopBits)
    CORVANET_WIDGET_FAMILY(QString, FlowControl)
    CORVANET_WIDGET_FAMILY(qint32, ComPort)
    CORVANET_WIDGET_FAMILY(QString, TxData)
    CORVANET_WIDGET_FAMILY(bool, RxData)
    CORVANET_WIDGET_FAMILY(qint32, InputBuffer)
    CORVANET_WIDGET_FAMILY(qint32, OutputBuffer)
    CORVANET_WIDGET_FAMILY(qint32, InputLength)
    CORVANET_WIDGET_FAMILY(bool, SetDTR)
    CORVANET_WIDGET_FAMILY(bool, SetRTS)
    CORVANET_WIDGET_FAMILY(bool, SignalEnable)

public:
    // A new control with the values a newly placed control starts with, hosted by host (the
    // library's Widgets host when none is given).
    explicit TarlinkWidget(QWidget* parent = nullptr, bool designTime = false, Host* host = nullptr);
    ~TarlinkWidget() override;

    Tarlink* control() const { return m_control; }
    TarlinkFace* face() const { return m_face; }

    // Design time shows the face; run time hides the widget.
    // At design time (in Designer) each widget keeps its own values: the control's settings are
    // process-wide, but two widgets on one form, or two forms open at once, must each show and
    // save what was set on them. A value is converted by the control as at run time and kept by
    // the widget. At run time the widget reads and writes the control's settings directly, so the
    // control keeps its process-wide behaviour (a new one resets them, the last one loaded holds).
    void setDesignTime(bool designTime);
    bool isDesignTime() const { return m_designTime; }
    // At design time: writes this widget's own values into the control, so that a page opened on
    // the control shows them. Nothing at run time.
    void putOwnValuesInControl();

    QSize sizeHint() const override;

private:
    QVariant controlProperty(const char* name) const;
    // Writes through the control's setter; a value the control refuses is logged and leaves the
    // property as it was.
    void setControlProperty(const char* name, const QVariant& value);

    Tarlink* m_control;
    TarlinkFace* m_face;
    bool m_designTime = false;
    QVariantMap m_ownValues; // at design time: every property's value, by name
};

#undef CORVANET_WIDGET_PROPERTY
#undef CORVANET_WIDGET_FAMILY
#undef CORVANET_WIDGET_NET_PROPERTY

} // namespace corvanet
