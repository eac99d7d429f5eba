#pragma once

#include "settings/Text.h"
#include "protocol/Catalogue.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string_view>
#include <vector>

namespace corvanet {

// The fields of one received message, as the bytes that came (untrimmed).
using ReceivedFields = std::vector<QByteArray>;

// One received message as its handler reads it: every field as text (byte for byte), with its
// surrounding spaces removed, except field 1, which carries data and keeps them.
//
// The message's bytes are shared, not copied, and a field becomes text only when it is read as
// text: data on its way to a port goes as the bytes that came (data()).
class ReceivedMessage {
public:
    explicit ReceivedMessage(std::shared_ptr<const ReceivedFields> fields);
    explicit ReceivedMessage(const protocol::Message& message);

    size_t size() const { return m_fields->size(); }
    // Field k; empty past the last field.
    const QString& field(size_t k) const;
    // Field k as the bytes that came (trimmed as field() is); empty past the last field.
    std::string_view bytes(size_t k) const;
    // Field 1, the data of a message that carries some, as the bytes that came (shared).
    QByteArray data() const { return m_fields->size() > 1 ? (*m_fields)[1] : QByteArray(); }
    // Field k as a number; -1 when it is none (and so no port either).
    qint32 number(size_t k) const { return protocol::TextToNumber(bytes(k)).value_or(-1); }

private:
    std::shared_ptr<const ReceivedFields> m_fields;
    // Fields already read as text, converted on first use.
    mutable std::vector<QString> m_text;
    mutable std::vector<bool> m_converted;
};

// The bytes of field k of a received message as its handler reads them: trimmed, except field 1.
std::string_view FieldBytes(const ReceivedFields& fields, size_t k);

// The handlers a control's role registers for the messages it takes.
using Handlers = protocol::DispatchTable<ReceivedMessage>;

} // namespace corvanet
