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
// Damaged input is dropped without a word and never blocks the stream:
// - a code field longer than kMaxCodeLength, or pending text of a message that is not whole
//   growing past the pending limit, is dropped;
// - the decoder then searches the raw bytes, at either byte alignment, for the next delimiter
//   (its six characters with one byte between each), realigns on it and goes on with the text
//   after it; the last characters before that delimiter still form a message when they end in a
//   code that fieldsNeeded knows.
// For the same fieldsNeeded, what the decoder returns does not depend on how the stream is cut
// into reads.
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

    static constexpr size_t kDefaultPendingLimit = 64 * 1024;
    // The longest code field taken as a code. Codes of the catalogue have one or two characters;
    // a longer first field is garbage or a stream read at the wrong byte alignment.
    static constexpr size_t kMaxCodeLength = 16;

    explicit StreamDecoder(size_t pendingLimit = kDefaultPendingLimit);

    // Takes the next bytes of the stream and returns the messages they complete, in order.
    // Fields keep their spaces; the caller trims what it needs trimmed.
    std::vector<Message> feed(std::string_view scrambledBytes, const FieldCountFn& fieldsNeeded);

    // The same without copying: each whole message is passed to onMessage as it is found.
    void feed(std::string_view scrambledBytes, const FieldCountFn& fieldsNeeded, const FieldsFn& onMessage);

    // Forgets everything received so far (for a new connection).
    void reset();

    // Characters received (unscrambled) that do not yet form a whole message.
    size_t pendingSize() const;

    // True while dropped input is being skipped up to the next delimiter.
    bool resynchronising() const;

private:
    size_t decodeSlice(std::string_view bytes, const FieldCountFn& fieldsNeeded, const FieldsFn& onMessage);
    size_t takeMessages(const FieldCountFn& fieldsNeeded, const FieldsFn& onMessage);
    size_t resyncSlice(std::string_view bytes, const FieldCountFn& fieldsNeeded);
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
    bool m_resyncing = false;
    std::string m_window;              // while resynchronising: the last raw bytes seen
    std::vector<std::string_view> m_views; // reused for handing fields on
};

} // namespace corvanet::protocol
