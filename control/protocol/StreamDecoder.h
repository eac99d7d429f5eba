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
// Each call of feed() is one arrival. Peers send every message in one write, so the end of an
// arrival is where the stream is most likely to start a message afresh; the decoder uses that to
// keep a damaged or foreign message from shifting the fields of the messages after it:
// - a code that fieldsNeeded does not know (an unknown code, or one of the other direction) is
//   handed on by itself, and the rest of its arrival is dropped; the next arrival starts a new
//   message;
// - a message left partial by an arrival is dropped when no byte follows it within kIdleLimit
//   (feed() given the arrival times), so a stray byte costs at most the bytes glued to it.
// Other damaged input is dropped without a word and never blocks the stream:
// - a code field longer than kMaxCodeLength, or pending text of a message that is not whole
//   growing past the pending limit, is dropped;
// - the decoder then searches the raw bytes, at either byte alignment, for the next delimiter
//   (its six characters with one byte between each), realigns on it and goes on with the text
//   after it; the last characters before that delimiter still form a message when they end in a
//   code that fieldsNeeded knows.
// Memory: the pending text never passes the pending limit plus one slice, and a buffer grown by
// a long message is given back once the decoder has nothing pending.
//
// Not thread-safe, and not re-entrant: a callback must not feed the same decoder.

#include "protocol/Catalogue.h"

#include <chrono>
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

    using Clock = std::chrono::steady_clock;
    // An arrival without a time: the idle rule is not applied to it.
    static constexpr Clock::time_point kNoTime = Clock::time_point::min();
    // A partial message that no byte followed for this long is dropped by the next arrival.
    static constexpr std::chrono::milliseconds kIdleLimit {250};

    static constexpr size_t kDefaultPendingLimit = 64 * 1024;
    // The longest code field taken as a code. Codes of the catalogue have one or two characters;
    // a longer first field is garbage or a stream read at the wrong byte alignment.
    static constexpr size_t kMaxCodeLength = 16;

    explicit StreamDecoder(size_t pendingLimit = kDefaultPendingLimit);

    // Takes the next arrival of the stream and returns the messages it completes, in order.
    // Fields keep their spaces; the caller trims what it needs trimmed. `arrivedAt` is when the
    // bytes came; a partial message older than kIdleLimit is dropped before they are decoded.
    std::vector<Message> feed(std::string_view scrambledBytes, const FieldCountFn& fieldsNeeded,
                              Clock::time_point arrivedAt = kNoTime);

    // The same without copying: each whole message is passed to onMessage as it is found.
    void feed(std::string_view scrambledBytes, const FieldCountFn& fieldsNeeded, const FieldsFn& onMessage,
              Clock::time_point arrivedAt = kNoTime);

    // Forgets everything received so far (for a new connection).
    void reset();

    // Starts the idle time of a partial message afresh at `now`: for when the reader itself held
    // the stream back (stopped reading the socket), so the wait was not the sender's.
    void restartIdleClock(Clock::time_point now);

    // Characters received (unscrambled) that do not yet form a whole message.
    size_t pendingSize() const;

    // True while dropped input is being skipped up to the next delimiter.
    bool resynchronising() const;

    // Bytes held for the message being assembled, whatever their use (for memory checks).
    size_t capacity() const { return m_pending.capacity() + m_window.capacity(); }

private:
    size_t decodeSlice(std::string_view bytes, const FieldCountFn& fieldsNeeded, const FieldsFn& onMessage);
    size_t takeMessages(const FieldCountFn& fieldsNeeded, const FieldsFn& onMessage);
    size_t resyncSlice(std::string_view bytes, const FieldCountFn& fieldsNeeded);
    void dropPending();
    void compact();
    bool holdsPartialMessage() const;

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
    bool m_resyncing = false;
    bool m_codeUnknown = false;        // the code of the message being assembled is not known
    bool m_dropRestOfArrival = false;  // an unknown code was met: the arrival's other bytes go
    Clock::time_point m_lastArrival = kNoTime;
    std::string m_window;              // while resynchronising: the last raw bytes seen
    std::vector<std::string_view> m_views; // reused for handing fields on
};

} // namespace corvanet::protocol
