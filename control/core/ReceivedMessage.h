#pragma once

#include "settings/Text.h"
#include "protocol/Catalogue.h"

#include <QString>

#include <memory>
#include <string_view>
#include <vector>

namespace corvanet {

// One received message as its handler reads it: every field as text (byte for byte), with its
// surrounding spaces removed, except field 1, which carries data and keeps them.
//
// The message's bytes are shared, not copied, and a field becomes text only when it is read as
// text: data on its way to a port goes as the bytes that came (bytes()).
class ReceivedMessage {
public:
    explicit ReceivedMessage(std::shared_ptr<const protocol::Message> message);
    explicit ReceivedMessage(const protocol::Message& message);

    size_t size() const { return m_message->size(); }
    // Field k; empty past the last field.
    const QString& field(size_t k) const;
    // Field k as the bytes that came (trimmed as field() is); empty past the last field.
    std::string_view bytes(size_t k) const;
    // Field k as a number; -1 when it is none (and so no port either).
    qint32 number(size_t k) const { return protocol::TextToNumber(bytes(k)).value_or(-1); }

private:
    std::shared_ptr<const protocol::Message> m_message;
    // Fields already read as text, converted on first use.
    mutable std::vector<QString> m_text;
    mutable std::vector<bool> m_converted;
};

// The handlers a control's role registers for the messages it takes.
using Handlers = protocol::DispatchTable<ReceivedMessage>;

} // namespace corvanet
