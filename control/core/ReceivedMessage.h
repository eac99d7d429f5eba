#pragma once

#include "settings/Text.h"
#include "protocol/Catalogue.h"

#include <QString>

#include <vector>

namespace corvanet {

// One received message as its handler reads it: every field as text (byte for byte), with its
// surrounding spaces removed, except field 1, which carries data and keeps them.
class ReceivedMessage {
public:
    explicit ReceivedMessage(const protocol::Message& message);

    size_t size() const { return m_fields.size(); }
    // Field k; empty past the last field.
    const QString& field(size_t k) const;
    // Field k as a number; -1 when it is none (and so no port either).
    qint32 number(size_t k) const { return TextToNumber(field(k)).value_or(-1); }

private:
    std::vector<QString> m_fields;
};

// The handlers a control's role registers for the messages it takes.
using Handlers = protocol::DispatchTable<ReceivedMessage>;

} // namespace corvanet
