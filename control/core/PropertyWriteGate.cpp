#include "corvanet/PropertyWriteGate.h"

namespace corvanet {

int PropertyWriteGate::qt_metacall(QMetaObject::Call call, int id, void** args)
{
    if (call == QMetaObject::WriteProperty) {
        // id is the property's index in the most derived meta-object here.
        const QMetaProperty property = metaObject()->property(id);
        if (property.isValid() && property.metaType() == QMetaType::fromType<QVariant>()) {
            const WriteResult result = writeThroughGate(property, *static_cast<const QVariant*>(args[0]));
            if (result != WriteResult::NotMine) {
                // args: value, the value as a variant, status, flags. Status 0 makes the write
                // return false; left alone (-1) it returns true.
                if (result == WriteResult::Refused && args[2])
                    *static_cast<int*>(args[2]) = 0;
                return -1; // handled: the generated code does not write it again
            }
        }
    }
    return QObject::qt_metacall(call, id, args);
}

} // namespace corvanet
