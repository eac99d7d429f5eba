#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QVariant>

namespace corvanet {

// The QObject base of the control that sees every write made through Qt's property system
// (QObject::setProperty, QMetaProperty::write, QML and script engines, generic property
// editors) before the code that moc generates for the control does.
//
// Why: for a property of a plain type (int, bool, QString) Qt converts the given value with
// its own rules before any setter runs (a double 3e9 wraps into an int, 2.5 rounds to 3, a
// QByteArray is decoded as UTF-8), and a setter has no way to make the write report failure.
// The control declares its settings as QVariant properties, so the value arrives unconverted,
// and this gate hands it to writeThroughGate. A write refused there is reported the way Qt's
// own metacall protocol allows: the status slot of the write call is set to 0, so
// QMetaProperty::write and QObject::setProperty return false.
//
// Holds only because moc routes property writes of QObject classes through the virtual
// qt_metacall (their meta-objects do not ask for property access in the static metacall), and
// the generated qt_metacall of the derived class calls this one first.
class PropertyWriteGate : public QObject {
public:
    using QObject::QObject;

    int qt_metacall(QMetaObject::Call call, int id, void** args) override;

protected:
    enum class WriteResult {
        NotMine, // not one of the gate's properties: the generated code writes it
        Stored,
        Refused,
    };
    // A write of property (of type QVariant) with the value as the caller gave it.
    virtual WriteResult writeThroughGate(const QMetaProperty& property, const QVariant& value) = 0;
};

} // namespace corvanet
