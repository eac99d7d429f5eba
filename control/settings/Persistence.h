#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

namespace corvanet {

class PropertyStore;
struct SettingsState;

// The control's saved settings: the port settings table and the network settings, as 229
// keys in a fixed order, each with its default. Values equal to their default are not
// recorded by the store; loading a missing key gives its default.
class Persistence {
public:
    struct Key {
        QString name;            // e.g. "BitsPerSecond1"
        QVariant defaultValue;   // integers as 16-bit, as they are handed to the store
        std::function<QVariant(const SettingsState&)> read;        // the setting's current value
        std::function<bool(SettingsState&, const QVariant&)> write; // converts and stores; false: no conversion
    };

    // The 229 keys, in the order they are written and read.
    static const std::vector<Key>& keys();

    // A newly placed control: every setting to its starting value.
    static void initProperties(SettingsState& state);
    // Writes every key; a store error ends the write and reaches the caller (StoreError).
    static void writeProperties(const SettingsState& state, PropertyStore& store);
    // Reads every key in order; a value that does not convert ends the load with ControlError,
    // keeping what the keys before it loaded.
    static void readProperties(SettingsState& state, const PropertyStore& store);
};

} // namespace corvanet
