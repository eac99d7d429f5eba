#pragma once

#include "corvanet/Export.h"

#include <QString>
#include <QVariant>

#include <stdexcept>
#include <string>

namespace corvanet {

// Raised by a store that cannot record or deliver a value.
class CORVANET_CORE_EXPORT StoreError : public std::runtime_error {
public:
    explicit StoreError(const std::string& what) : std::runtime_error(what) {}
};

// The container's keyed property store of one control instance.
// Keys are matched without regard to case and kept in lower case. Values are typed QVariants
// (QString, qint32, qint16, bool). Writing a value equal to its default (numbers by value,
// whatever their width) records nothing and removes an earlier entry.
class CORVANET_CORE_EXPORT PropertyStore {
public:
    // Defined in the library, as Host's is: one vtable, Corvanet Core's, in every build.
    virtual ~PropertyStore();
    virtual void writeProperty(const QString& key, const QVariant& value, const QVariant& defaultValue) = 0;
    virtual QVariant readProperty(const QString& key, const QVariant& defaultValue) const = 0;
};

} // namespace corvanet
