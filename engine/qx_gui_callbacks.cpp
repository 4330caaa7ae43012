// The front end's record writer: the enqueue forms and the MIDI data's hexadecimal text.
#include "engine/qx_gui_callbacks.h"

#include <cstring>

namespace Tr {

namespace {

// How full the ring may be with a record of this type. Records written per message leave the
// reserve alone: the MIDI traffic (10, 11) and the engine's log lines (6 to 9), which the MIDI
// thread writes for every message it translates while logging is on.
int fillLimit(int type)
{
    return type >= 6 && type <= 11 ? TGUICallbacks::MidiTrafficBytes : TGUICallbacks::RingBytes;
}

}  // namespace

// Hot path: no allocation, one record copy under the ring's writer lock.
void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, int i4, int i5, const char* text, int textLength)
{
    const int n = text && textLength > 0 ? (textLength < MaxTextBytes ? textLength : MaxTextBytes) : 0;
    TCallbackMessage* record = beginWrite(n > 0 ? HeaderBytes + n + 1 : HeaderBytes, fillLimit(type));
    if (record) {
        record->type = type;
        record->i1 = i1;
        record->i2 = i2;
        record->i3 = i3;
        record->i4 = i4;
        record->i5 = i5;
        // Without text the NUL lands in the 4 bytes the payload has to spare, so that every
        // reader finds a terminated (empty) text.
        char* out = record->textBuffer();
        if (n > 0)
            std::memcpy(out, text, static_cast<size_t>(n));
        out[n] = '\0';
    }
    endWrite();
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, int i4, int i5, const char* text)
{
    enqueue(type, i1, i2, i3, i4, i5, text, text ? static_cast<int>(std::strlen(text)) : 0);
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, int i4, const char* text)
{
    enqueue(type, i1, i2, i3, i4, 0, text);
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, int i4, int i5, const Vesk::VString& text)
{
    enqueue(type, i1, i2, i3, i4, i5, text.c_str(), text.length());
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, int i4, const Vesk::VString& text)
{
    enqueue(type, i1, i2, i3, i4, 0, text.c_str(), text.length());
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, int i4, const char* text, int textLength)
{
    enqueue(type, i1, i2, i3, i4, 0, text, textLength);
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, const char* text, int textLength)
{
    enqueue(type, i1, i2, i3, 0, 0, text, textLength);
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, const char* text)
{
    enqueue(type, i1, i2, i3, 0, 0, text);
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, const Vesk::VString& text)
{
    enqueue(type, i1, i2, i3, 0, 0, text.c_str(), text.length());
}

void TGUICallbacks::enqueue(int type, int i1, int i2, const Vesk::VString& text)
{
    enqueue(type, i1, i2, 0, 0, 0, text.c_str(), text.length());
}

void TGUICallbacks::enqueue(int type, int i1, const Vesk::VString& text)
{
    enqueue(type, i1, 0, 0, 0, 0, text.c_str(), text.length());
}

void TGUICallbacks::enqueue(int type, int i1, int i2, int i3, int i4, int i5)
{
    enqueue(type, i1, i2, i3, i4, i5, nullptr, 0);
}

void TGUICallbacks::enqueue(int type)
{
    enqueue(type, 0, 0, 0, 0, 0, nullptr, 0);
}

// Hot path: the text is made in place in the ring.
void TGUICallbacks::enqueueMIDI(int type, const unsigned char* data, int length, int i1, int i2, int i3, int i4,
                                int i5)
{
    static const char Digits[] = "0123456789ABCDEF";
    const int n = data && length > 0 ? (length < MaxMidiBytes ? length : MaxMidiBytes) : 0;
    // Two digits and a blank per byte; the last blank becomes the NUL.
    TCallbackMessage* record = beginWrite(HeaderBytes + 3 * n, fillLimit(type));
    if (record) {
        record->type = type;
        record->i1 = i1;
        record->i2 = i2;
        record->i3 = i3;
        record->i4 = i4;
        record->i5 = i5;
        char* out = record->textBuffer();
        for (int i = 0; i < n; ++i) {
            *out++ = Digits[data[i] >> 4];
            *out++ = Digits[data[i] & 0x0F];
            *out++ = ' ';
        }
        if (n > 0)
            out[-1] = '\0';
        else
            *out = '\0';
    }
    endWrite();
}

}  // namespace Tr
