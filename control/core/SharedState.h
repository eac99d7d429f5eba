#pragma once

#include "core/ReceivedMessage.h"
#include "settings/SettingsState.h"

#include <QString>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace corvanet {

// The fields of the last received message, for whoever reads them later; a slot past that
// message's last field keeps its earlier text. Taking a message keeps only a reference to its
// fields: they become text when a slot is next read, so a stream of port data costs no copies
// that nobody reads.
class ReceivedFieldSlots {
public:
    static constexpr size_t kSlots = 50;

    size_t size() const { return kSlots; }
    // Slot k, filled from the last message first (a caller may also write it).
    QString& operator[](size_t k)
    {
        fill();
        return m_slots[k];
    }
    void take(std::shared_ptr<const ReceivedFields> message);

private:
    // Puts fields [from, to) of `message` into their slots.
    void fill(const ReceivedFields& message, size_t from, size_t to);
    void fill();

    std::array<QString, kSlots> m_slots;
    // Taken and not yet in the slots; every slot past its fields holds its text already.
    std::shared_ptr<const ReceivedFields> m_last;
};

// State held once per process and shared by every Tarlink in it: the settings (network with
// the role, and the port table), the message buffers and the received-field slots. Only the Qt
// event loop's thread touches it.
struct SharedState : SettingsState {
    static SharedState& instance();

    std::string messageBuffer;               // joined text of the message being sent
    std::vector<std::string> outgoingFields; // fields of the message being built
    ReceivedFieldSlots fieldSlots;           // fields of the last received message
};

} // namespace corvanet
