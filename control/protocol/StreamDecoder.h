#pragma once

// The receive side of the wire: scrambled bytes in, whole messages out.
//
// TCP delivers a byte stream, not messages: one read may hold half a message, several messages,
// or a message cut between a character and its filler. The decoder keeps what has arrived until
// a message is whole, then hands it on; a message is whole when as many fields as its code needs
// have arrived (an unknown code needs only itself). Every message is scrambled on its own, so the
// character pairs of one message never straddle into the next and the byte alignment carries on
// from message to message.
//
// Each call of feed() is one arrival. A message whose code the receiver knows is completed
// however long its rest takes to come, and whatever way the network cut it: for a well-formed
// stream the messages handed on do not depend on where the arrivals begin and end. There is no
// message timer; the connection's keepalive decides when a peer is gone.
//
// Damaged or foreign input cannot be framed once it is in the stream: a delimiter found after it
// may stand between two fields of a message as well as between two messages, so taking the text
// before it as a code could run a message's data as a request. Peers send every message in one
// write, so the decoder starts afresh only where an arrival begins:
// - a code that fieldsNeeded does not know (an unknown code, or one of the other direction) is
//   handed on by itself, and the rest of its arrival is dropped;
// - a code field longer than kMaxCodeLength, or the text of a message growing past the pending
//   limit, is dropped with the rest of its arrival;
// - when an arrival comes while the code of a message is still incomplete, and that code
//   together with the new bytes cannot become a known code, the held bytes are dropped and the
//   arrival is read from its first byte at its own byte alignment. So a stray byte costs nothing
//   but itself and what came in the same arrival as it.
// Memory: the pending text never passes the pending limit plus one slice, and a buffer grown by
// a long message is given back once the decoder has nothing pending.
//
// Not thread-safe, and not re-entrant: a callback must not feed the same decoder.

#include "protocol/Catalogue.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanet::protocol {

class StreamDecoder {
public:
    // Fields a message of this code holds, its code included; 1 or less for an unknown code.
    // The code is given with its surrounding spaces removed.
    using FieldCountFn = std::function<int(std::string_view trimmedCode)>;
    // Receives one whole message as views of its fields, valid only during the call.
    using FieldsFn = std::function<void(std::span<const std::string_view> fields)>;
    // True when a known code begins with this text (no spaces around it, never empty).
    using CodePrefixFn = std::function<bool(std::string_view text)>;

    // How a receiver frames messages: the field counts of its codes, and which texts begin one.
    // Without beginsCode any text short enough for a code is taken as a possible beginning, so
    // only the field counts decide.
    struct Framing {
        FieldCountFn fieldsNeeded;
        CodePrefixFn beginsCode;
    };
    // The framing of messages travelling in a direction, by the catalogue.
    static Framing FramingOf(Direction direction);

    static constexpr size_t kDefaultPendingLimit = 64 * 1024;
    // The longest code field taken as a code. Codes of the catalogue have one or two characters;
    // a longer first field is garbage or a stream read at the wrong byte alignment.
    static constexpr size_t kMaxCodeLength = 16;

    explicit StreamDecoder(size_t pendingLimit = kDefaultPendingLimit);

    // Takes the next arrival of the stream and returns the messages it completes, in order.
    // Fields keep their spaces; the caller trims what it needs trimmed.
    std::vector<Message> feed(std::string_view scrambledBytes, const Framing& framing);
    std::vector<Message> feed(std::string_view scrambledBytes, const FieldCountFn& fieldsNeeded);

    // The same without copying: each whole message is passed to onMessage as it is found.
    void feed(std::string_view scrambledBytes, const Framing& framing, const FieldsFn& onMessage);

    // Forgets everything received so far (for a new connection).
    void reset();

    // Characters received (unscrambled) that do not yet form a whole message.
    size_t pendingSize() const;

    // True while part of a message is held: its rest is awaited, however long it takes.
    bool holdsPartialMessage() const;

    // Bytes held for the message being assembled, whatever their use (for memory checks).
    size_t capacity() const { return m_pending.capacity(); }

private:
    void decodeSlice(std::string_view bytes, const FieldCountFn& fieldsNeeded, const FieldsFn& onMessage);
    bool takeMessages(const FieldCountFn& fieldsNeeded, const FieldsFn& onMessage);
    bool heldCodeCanGoOn(std::string_view arrival, const Framing& framing) const;
    void dropPending();
    void compact();

    // A growable byte buffer whose new bytes are left unset, for they are written at once.
    class Text {
    public:
        const char* data() const { return m_data.get(); }
        size_t size() const { return m_size; }
        std::string_view view() const { return {m_data.get(), m_size}; }
        char* extend(size_t n);        // n more bytes at the end; returns where they start
        void erasePrefix(size_t n);
        void assign(std::string_view text);
        void clear() { m_size = 0; }
        size_t capacity() const { return m_capacity; }
        // Gives the storage back when it grew past `keep` bytes and holds nothing.
        void releaseIfEmpty(size_t keep);

    private:
        std::unique_ptr<char[]> m_data;
        size_t m_size = 0;
        size_t m_capacity = 0;
    };

    size_t m_limit;
    Text m_pending;                    // unscrambled text; from m_head on it is not yet handed on
    size_t m_head = 0;                 // start of the message being assembled
    std::vector<size_t> m_fieldEnds;   // delimiter positions found for that message
    size_t m_scanFrom = 0;             // where the search for its next delimiter goes on
    size_t m_need = 0;                 // fields it needs; 0 until its code is known for this read
    bool m_skipFiller = false;         // the last byte was a real character: the next is its filler
    bool m_codeUnknown = false;        // the code of the message being assembled is not known
    bool m_dropRestOfArrival = false;  // damage was met: the arrival's other bytes go
    std::vector<std::string_view> m_views; // reused for handing fields on
};

} // namespace corvanet::protocol
