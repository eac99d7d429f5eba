/*
 * Turns the fields of one message into the shared, lazily converted view its handler reads. The
 * bytes are held by shared pointer; a field is trimmed and made text only when field() first asks
 * for it. FieldBytes is the one trimming rule, also used when the shared field slots are filled.
 */
#include "core/ReceivedMessage.h"

namespace corvanet {

namespace {

std::shared_ptr<const ReceivedFields> FieldsOf(const protocol::Message& message)
{
    auto fields = std::make_shared<ReceivedFields>();
    fields->reserve(message.size());
    for (const std::string& field : message)
        fields->emplace_back(field.data(), qsizetype(field.size()));
    return fields;
}

} // namespace

std::string_view FieldBytes(const ReceivedFields& fields, size_t k)
{
    if (k >= fields.size())
        return {};
    const std::string_view field(fields[k].constData(), size_t(fields[k].size()));
    // Fields ' 7 ' and ' ab ' read as '7' as field 0 but ' ab ' as field 1, since field 1 carries
    // port data.
    return k == 1 ? field : protocol::TrimView(field);
}

// Both caches are sized to the field count so that field() can index them directly.
ReceivedMessage::ReceivedMessage(std::shared_ptr<const ReceivedFields> fields)
    : m_fields(std::move(fields))
    , m_text(m_fields->size())
    , m_converted(m_fields->size(), false)
{
}

// Copies each string into a QByteArray so that a locally built message reads exactly like a
// received one.
ReceivedMessage::ReceivedMessage(const protocol::Message& message)
    : ReceivedMessage(FieldsOf(message))
{
}

std::string_view ReceivedMessage::bytes(size_t k) const
{
    return FieldBytes(*m_fields, k);
}

const QString& ReceivedMessage::field(size_t k) const
{
    static const QString none;
    if (k >= m_text.size())
        return none;
    // A separate flag marks a conversion, so an empty field is not converted again on every read.
    if (!m_converted[k]) {
        m_text[k] = FromWire(bytes(k));
        m_converted[k] = true;
    }
    return m_text[k];
}

} // namespace corvanet
