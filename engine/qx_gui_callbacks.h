// TGUICallbacks: the records the engine posts for the Java front end, which never gets called
// by the engine but polls them (errors, state changes, log lines, MIDI traffic, activity,
// captured keys and MIDI, tray menu clicks). Any thread writes; one reader takes them out. The
// event queue (qx_event_queue.h) owns the one instance; the meaning of each type is listed
// there.
#pragma once

#include "base/vrecordqueue.h"
#include "base/vstring.h"

namespace Tr {

// One record as the reader sees it: the event type, five integers and a NUL-terminated UTF-8
// text (empty for a record without text). It lies in the ring, 4-byte aligned, right after the
// record's length field; valid until the reader's readDone.
struct TCallbackMessage {
    int type;
    int i1;
    int i2;
    int i3;
    int i4;
    int i5;

    // The text bytes follow the integers.
    const char* getText() const { return reinterpret_cast<const char*>(this + 1); }
    char* textBuffer() { return reinterpret_cast<char*>(this + 1); }
};
static_assert(sizeof(TCallbackMessage) == 24, "type and five integers, no padding");

// The record format in the ring (little-endian, offsets from the record's start): the record
// length L (4 bytes, counting itself), the type, i1 to i5, then for L > 28 the text and its NUL.
// A record takes L + 4 bytes rounded up to a multiple of 8, which is what the ring's frame
// gives when its payload size is L: the frame's size field is the record length, and the
// payload is TCallbackMessage with 4 bytes to spare.
// Invariants: a text is cut to its first MaxTextBytes bytes, MIDI data to MaxMidiBytes bytes
// (3 text bytes per data byte); a record that does not fit is dropped whole, leaving the queued
// ones, in order and intact; nothing counts or reports the loss. Records written per message,
// MIDI traffic (types 10 and 11) and the engine's log lines (types 6 to 9), are written only
// while the unread records take at most MidiTrafficBytes with them: the last ReservedBytes of
// the ring stay for the others (errors, state changes, captures), so that a flood of MIDI
// input on one thread, logged or not, cannot starve what other threads report while the front
// end polls slowly. Every record other than those per message of up to half
// the reserve (the longest text included) therefore fits as long as the other such records
// unread leave room in the reserve, whatever the MIDI input does.
// Threading: enqueue and enqueueMIDI from any thread (serialised by the ring's writer lock,
// held only for the copy of one record; never waits for the reader). readMessage and readDone
// from one reading thread at a time, in that order, one record at a time.
class TGUICallbacks : private Vesk::VQueueSyncVarSize<TCallbackMessage, 262144> {
public:
    static constexpr int RingBytes = 262144;
    static constexpr int HeaderBytes = 28;  // length, type and five integers
    static constexpr int MaxTextBytes = 10000;
    static constexpr int MaxMidiBytes = 3333;
    static constexpr int ReservedBytes = 65536;
    static constexpr int MidiTrafficBytes = RingBytes - ReservedBytes;
    static_assert(ReservedBytes / 2 >= ((HeaderBytes + MaxTextBytes + 1 + 4 + 7) & ~7),
                  "the longest record fits into half the reserve");

    TGUICallbacks() = default;

    // Hot path (every record, MIDI input thread included): a bounded copy into the ring, no
    // allocation. textLength counts bytes; 0 or less (or a null text) writes no text.
    void enqueue(int type, int i1, int i2, int i3, int i4, int i5, const char* text, int textLength);
    // The shorter forms fill the integers they lack with 0; a NUL-terminated text is counted up
    // to its NUL, a VString by its byte length.
    void enqueue(int type, int i1, int i2, int i3, int i4, int i5, const char* text);
    void enqueue(int type, int i1, int i2, int i3, int i4, const char* text);
    void enqueue(int type, int i1, int i2, int i3, int i4, int i5, const Vesk::VString& text);
    void enqueue(int type, int i1, int i2, int i3, int i4, const Vesk::VString& text);
    void enqueue(int type, int i1, int i2, int i3, int i4, const char* text, int textLength);
    void enqueue(int type, int i1, int i2, int i3, const char* text, int textLength);
    void enqueue(int type, int i1, int i2, int i3, const char* text);
    void enqueue(int type, int i1, int i2, int i3, const Vesk::VString& text);
    void enqueue(int type, int i1, int i2, const Vesk::VString& text);
    void enqueue(int type, int i1, const Vesk::VString& text);
    void enqueue(int type, int i1, int i2, int i3, int i4, int i5);
    void enqueue(int type);

    // Hot path (every MIDI message while MIDI records are on): the data as text, each byte two
    // upper-case hexadecimal digits, bytes separated by one blank (90 3C 7F). Written straight
    // into the ring: no allocation.
    void enqueueMIDI(int type, const unsigned char* data, int length, int i1, int i2, int i3, int i4, int i5);

    // The oldest record, left in the queue; null when empty. Valid until readDone.
    TCallbackMessage* readMessage() { return read(); }
    // Releases the oldest record: 1, or 0 when the queue was empty.
    using VQueueSyncVarSize::readDone;
};

}  // namespace Tr
