#include "midi/MidiNames.h"

#include <memory>

using Vesk::VString;

namespace Tr {

// Each table and text is listed once and built twice: as literals that the functions read (so
// they work even when another unit's static initialiser calls them before this unit's VStrings
// exist) and as the exported VString constants.
#define QX_CONTROLLER_NAMES                                                                       \
    "Bank Select MSB", "Modulation", "Breath Control", "", "Foot Controller", "Portamento Time",  \
    "Data MSB", "Channel Volume", "Balance", "", "Pan", "Expression",                             \
    /* 12..31 */ "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",  \
    "Bank Select LSB", "Modulation LSB", "Breath Control LSB", "", "Foot Controller LSB",         \
    "Portamento Time LSB", "Data LSB", "Channel Volume LSB", "Balance LSB", "", "Pan LSB",        \
    "Expression LSB", "Effect 1 LSB", "Effect 2 LSB", "", "", "General 1 LSB", "General 2 LSB",   \
    "General 3 LSB", "General 4 LSB",                                                             \
    /* 52..63 */ "", "", "", "", "", "", "", "", "", "", "", "",                                  \
    "Sustain", "Portamento", "Soft", "Sostenuto", "Legato", "Hold 2", "Sound Variation",          \
    "Timbre", "Release Time", "Attack Time", "Brightness",                                        \
    /* 75..83 */ "", "", "", "", "", "", "", "", "",                                              \
    "Portamento Control",                                                                         \
    /* 85..90 */ "", "", "", "", "", "",                                                          \
    "Reverb", "Tremolo", "Chorus", "", "Phaser", "Data Entry +1", "Data Entry -1", "NRPN LSB",    \
    "NRPN MSB", "RPN LSB", "RPN MSB",                                                             \
    /* 102..119 */ "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",        \
    "All Sound off", "Reset Controllers", "Local Control Switch", "All Notes Off",                \
    "Omni Mode Off", "Omni Mode On", "Poly Mode Switch", "Poly Mode On"

#define QX_NOTE_NAMES "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"

#define QX_NOTE_OFF "Note Off ch.%s: %s, vel %s"
#define QX_NOTE_ON "Note On ch.%s: %s, vel %s"
#define QX_POLY_AFTERTOUCH "Aftertouch ch.%s: %s, %s"
#define QX_CONTROL_CHANGE "CC ch.%s: %s, %s"
#define QX_PROGRAM_CHANGE "Program Change ch.%s: %s"
#define QX_CHANNEL_PRESSURE "Channel Pressure ch.%s: %s"
#define QX_PITCH_WHEEL "PitchWheel ch.%s: %s"
#define QX_MTC_QUARTER_FRAME "MTC Quarter Frame: %s,%s"
#define QX_SONG_POSITION "Song Position Pointer: %s"
#define QX_SONG_SELECT "Song Select: %s"
#define QX_TUNE_REQUEST "Tune Request"
#define QX_TIMING_CLOCK "Timing Clock"
#define QX_START "Song Start"
#define QX_CONTINUE "Song Continue"
#define QX_STOP "Song Stop"
#define QX_ACTIVE_SENSING "Active Sensing"
#define QX_SYSTEM_RESET "System Reset"
#define QX_NRPN "NRPN: MSB=%s LSB=%s"
#define QX_RPN "RPN: MSB=%s LSB=%s"
#define QX_NOTE "Note %s"
#define QX_CONTROLLER "Controller %s"

namespace {

const char* const kControllerNames[128] = {QX_CONTROLLER_NAMES};
const char* const kNoteNames[12] = {QX_NOTE_NAMES};

} // namespace

const VString DefaultControllerNames[128] = {QX_CONTROLLER_NAMES};
const VString SMidiNoteNumbers[12] = {QX_NOTE_NAMES};
std::atomic<int32_t> g_MiddleC_OctaveNumber{4};

const VString SFFFMidiNoteOff(QX_NOTE_OFF);
const VString SFFFMidiNoteOn(QX_NOTE_ON);
const VString SFFFMidiPolyphonicAftertouch(QX_POLY_AFTERTOUCH);
const VString SFFFMidiControlChange(QX_CONTROL_CHANGE);
const VString SFFMidiProgramChange(QX_PROGRAM_CHANGE);
const VString SFFMidiChannelPressure(QX_CHANNEL_PRESSURE);
const VString SFFMidiPitchWheel(QX_PITCH_WHEEL);
const VString SFMidiSystemExclusive("Sys Ex: %s");
const VString SFFMidiMTCQuarterFrame(QX_MTC_QUARTER_FRAME);
const VString SFMidiSongPositionPointer(QX_SONG_POSITION);
const VString SFMidiSongSelect(QX_SONG_SELECT);
const VString SMidiTuneRequest(QX_TUNE_REQUEST);
const VString SMidiTimingClock(QX_TIMING_CLOCK);
const VString SMidiMTCStart(QX_START);
const VString SMidiMTCContinue(QX_CONTINUE);
const VString SMidiMTCStop(QX_STOP);
const VString SMidiActiveSensing(QX_ACTIVE_SENSING);
const VString SMidiSystemReset(QX_SYSTEM_RESET);
const VString SFFNRPN(QX_NRPN);
const VString SFFRPN(QX_RPN);
const VString SFNote(QX_NOTE);
const VString SFController(QX_CONTROLLER);

VString GetMidiControllerName(int controller, int withNumber)
{
    if (controller < 0 || controller > 127)
        return VString();
    const char* name = kControllerNames[controller];
    if (name[0] == 0 && withNumber)
        return VString::format(QX_CONTROLLER, VString::fromInt(controller).c_str());
    return VString(name);
}

int GetMidiNoteNameOctaveForMiddleC()
{
    return g_MiddleC_OctaveNumber.load(std::memory_order_relaxed);
}

void SetMidiNoteNameOctaveForMiddleC(int octave)
{
    g_MiddleC_OctaveNumber.store(octave, std::memory_order_relaxed);
}

VString GetMidiNoteName(int note)
{
    if (note < 0 || note > 127)
        return VString();
    // 64-bit so that any octave setting, however far out, gives its number rather than overflow.
    const long long octave = note / 12 + static_cast<long long>(GetMidiNoteNameOctaveForMiddleC()) - 5;
    return VString(kNoteNames[note % 12]) + VString::fromInt(octave);
}

int RawMIDIRemoveFormatting(const char* text, int length, int compact, int* hasFormatting, char* out)
{
    if (hasFormatting)
        *hasFormatting = 0;
    int n = 0;
    bool inComment = false;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c >= 0x80) {
            if (c == '\n' || c == '\r')
                inComment = false;
            if (c != 0x20 && hasFormatting)
                *hasFormatting = 1;
            if (!compact && n > 0 && out[n - 1] != ' ')
                out[n++] = ' ';
            continue;
        }
        if (inComment)
            continue;
        if (c == '/') {
            if (i + 1 < length && text[i + 1] == '/') {
                inComment = true;
                ++i;
                if (hasFormatting)
                    *hasFormatting = 1;
            }
            continue; // a single slash is left out too
        }
        out[n++] = static_cast<char>(c);
    }
    out[n] = 0;
    return n;
}

VString RawMIDIRemoveFormatting(const VString& text, int compact, int* hasFormatting)
{
    const int length = text.length();
    char onStack[256];
    std::unique_ptr<char[]> onHeap(length >= static_cast<int>(sizeof(onStack)) ? new char[static_cast<size_t>(length) + 1]
                                                                                : nullptr);
    char* out = onHeap ? onHeap.get() : onStack;
    const int n = RawMIDIRemoveFormatting(text.c_str(), length, compact, hasFormatting, out);
    return VString(out, n);
}

VString parseMIDIMessageToStringRepresentation(const VString& text, int inputWhenEmpty)
{
    const VString compact = RawMIDIRemoveFormatting(text, 1, nullptr);
    const int length = compact.length();
    VString out;
    int position = 1;
    for (;;) {
        int consumed = 0;
        const VString description = ParseMIDIMessageToStringImpl(compact, position, consumed);
        if (description.isNotEmpty() && consumed > 0) {
            if (out.isNotEmpty())
                out.append(" - ");
            out.append(description);
            position += consumed;
            // Go on while anything is left: a single stray character after the last message
            // is shown as the rest below rather than dropped from the description.
            if (position > length)
                break;
            continue;
        }
        if (out.isNotEmpty())
            out.append(" - ");
        // The rest as blank-separated pairs, paired by index in the whole compact text.
        for (int i = position - 1; i < length; ++i) {
            out.append(compact[i]);
            if (i % 2 == 1)
                out.append(' ');
        }
        break;
    }
    if (inputWhenEmpty && out.isEmpty())
        return text;
    return out;
}

namespace ParseMIDIMessageToStringImplNS {

namespace {

// The two characters at a 0-based index of the text as one hexadecimal value, or -1 when
// either is no hexadecimal digit (either letter case).
int hexPair(const VString& text, int index)
{
    const int high = VString::parseHexChar(text[index]);
    const int low = VString::parseHexChar(text[index + 1]);
    if (high < 0 || low < 0)
        return -1;
    return high * 16 + low;
}

// A data value and its text: decimal when the characters are hexadecimal, else the characters
// themselves (a variable name such as pp stays pp).
void readData(const VString& text, int index, int& value, VString& valueText)
{
    value = hexPair(text, index);
    valueText = value >= 0 ? VString::fromInt(value) : text.substr(index, 2);
}

VString joinedData(const _context1_t& c)
{
    return c.data1Text + "," + c.data2Text;
}

} // namespace

_context1_t::_context1_t(const VString& compactText, int& positionRef, int& consumedRef)
    : compact(compactText), position(positionRef), consumed(consumedRef),
      remaining(compactText.length() - positionRef + 1)
{
}

void readVars(_context1_t& c)
{
    const int o = c.consumed;
    const int start = c.position - 1 + o; // 0-based index of the message's first character
    c.status = c.data1 = c.data2 = -1;
    c.channelText = c.data1Text = c.data2Text = VString();
    if (c.remaining >= o + 2) {
        c.status = hexPair(c.compact, start);
        if (c.status >= 0)
            c.channelText = VString::fromInt((c.status & 0x0F) + 1);
    }
    if (c.remaining >= o + 4)
        readData(c.compact, start + 2, c.data1, c.data1Text);
    if (c.remaining >= o + 6)
        readData(c.compact, start + 4, c.data2, c.data2Text);
}

VString GetNoteName(const _context1_t& c)
{
    if (c.data1 < 0)
        return VString::format(QX_NOTE, c.data1Text.c_str());
    return GetMidiNoteName(c.data1) + VString::format(" (#%d)", c.data1);
}

VString GetController(const _context1_t& c)
{
    if (c.data1 < 0)
        return VString::format(QX_CONTROLLER, c.data1Text.c_str());
    const VString name = GetMidiControllerName(c.data1, 0);
    if (name.isEmpty())
        return VString::format(" #%d", c.data1);
    return name + VString::format(" (#%d)", c.data1);
}

bool select(_context2_t& p)
{
    const _context1_t& c = *p.context;
    VString* slot = nullptr;
    switch (c.data1) {
    case 99: slot = &p.nrpnMSB; break;
    case 98: slot = &p.nrpnLSB; break;
    case 101: slot = &p.rpnMSB; break;
    case 100: slot = &p.rpnLSB; break;
    case 6: slot = &p.dataEntryMSB; break;
    case 38: slot = &p.dataEntryLSB; break;
    default: return false;
    }
    if (slot->isNotEmpty())
        return false;
    *slot = c.data2Text;
    return true;
}

namespace {

bool isDataEntry(const _context1_t& c)
{
    return c.data1 == 6 || c.data1 == 38;
}

// Whether the message just read continues the sequence of the remembered status.
bool continues(_context2_t& p, int status)
{
    const _context1_t& c = *p.context;
    return c.status == status && c.data2Text.isNotEmpty();
}

} // namespace

VString GetControllerMessage(_context1_t& c)
{
    // Entered with the first message read and consumed 6.
    if (c.data1 >= 98 && c.data1 <= 101 && c.remaining >= 12) {
        _context2_t p(&c);
        const int status = c.status;
        select(p);
        readVars(c); // the second message
        if (continues(p, status) && select(p) &&
            ((p.nrpnMSB.isNotEmpty() && p.nrpnLSB.isNotEmpty()) ||
             (p.rpnMSB.isNotEmpty() && p.rpnLSB.isNotEmpty()))) {
            c.consumed = 12;
            readVars(c);
            // Only data entry joins a complete parameter number: another parameter-number
            // controller here would be covered by the description without appearing in it.
            if (continues(p, status) && isDataEntry(c) && select(p)) {
                c.consumed = 18;
                readVars(c);
                if (continues(p, status) && isDataEntry(c) && select(p))
                    c.consumed = 24;
            }
            VString text = p.nrpnMSB.isNotEmpty()
                               ? VString::format(QX_NRPN, p.nrpnMSB.c_str(), p.nrpnLSB.c_str())
                               : VString::format(QX_RPN, p.rpnMSB.c_str(), p.rpnLSB.c_str());
            if (p.dataEntryMSB.isNotEmpty() || p.dataEntryLSB.isNotEmpty())
                text.append(", data:");
            if (p.dataEntryLSB.isNotEmpty())
                text.append(" LSB: ").append(p.dataEntryLSB);
            if (p.dataEntryMSB.isNotEmpty())
                text.append(" MSB: ").append(p.dataEntryMSB);
            return text;
        }
        // Not a parameter number: describe the first message alone.
        c.consumed = 0;
        readVars(c);
        c.consumed = 6;
    }
    return VString::format(QX_CONTROL_CHANGE, c.channelText.c_str(), GetController(c).c_str(),
                           c.data2Text.c_str());
}

VString GetPitch(const _context1_t& c)
{
    if (c.data1 < 0 || c.data2 < 0)
        return joinedData(c);
    const int v = (c.data1 | (c.data2 << 7)) - 8192;
    if (v <= 0)
        return VString::fromDouble(v * 100.0 / 8192, 3, 1) + "%";
    return "+" + VString::fromDouble(v * 100.0 / 8191, 3, 1) + "%";
}

VString GetSongPos(const _context1_t& c)
{
    if (c.data1 < 0 || c.data2 < 0)
        return joinedData(c);
    return VString::fromInt(c.data1 | (c.data2 << 7));
}

bool cl(_context1_t& c, int count)
{
    if (count < 0 || c.remaining < count)
        return false;
    c.consumed = count;
    return true;
}

} // namespace ParseMIDIMessageToStringImplNS

VString ParseMIDIMessageToStringImpl(const VString& compact, int position, int& consumed)
{
    using namespace ParseMIDIMessageToStringImplNS;
    consumed = 0;
    if (position < 1 || position > compact.length())
        return VString();
    _context1_t c(compact, position, consumed);
    readVars(c);
    if (c.status < 0x80)
        return VString(); // also -1: no two hexadecimal digits

    // Each description needs a number of characters from the position and covers them.
    const auto claims = [&c](int size) { return cl(c, size); };
    const char* channel = c.channelText.c_str(); // not read after GetControllerMessage reads on
    const char* data1 = c.data1Text.c_str();
    const char* data2 = c.data2Text.c_str();
    switch (c.status & 0xF0) {
    case 0x80:
        return claims(6) ? VString::format(QX_NOTE_OFF, channel, GetNoteName(c).c_str(), data2) : VString();
    case 0x90:
        return claims(6) ? VString::format(QX_NOTE_ON, channel, GetNoteName(c).c_str(), data2) : VString();
    case 0xA0:
        return claims(6) ? VString::format(QX_POLY_AFTERTOUCH, channel, GetNoteName(c).c_str(), data2) : VString();
    case 0xB0:
        return claims(6) ? GetControllerMessage(c) : VString();
    case 0xC0:
        return claims(4) ? VString::format(QX_PROGRAM_CHANGE, channel, data1) : VString();
    case 0xD0:
        return claims(4) ? VString::format(QX_CHANNEL_PRESSURE, channel, data1) : VString();
    case 0xE0:
        return claims(6) ? VString::format(QX_PITCH_WHEEL, channel, GetPitch(c).c_str()) : VString();
    default:
        break;
    }
    switch (c.status) {
    case 0xF1: {
        // One data byte 0nnndddd: which time field nnn carries, and its four bits dddd. A variable
        // cannot be split, so it stands in the first field and the second stays empty.
        if (!claims(4))
            return VString();
        if (c.data1 < 0)
            return VString::format(QX_MTC_QUARTER_FRAME, data1, "");
        return VString::format(QX_MTC_QUARTER_FRAME, VString::fromInt(c.data1 >> 4).c_str(),
                               VString::fromInt(c.data1 & 0x0F).c_str());
    }
    case 0xF2:
        return claims(6) ? VString::format(QX_SONG_POSITION, GetSongPos(c).c_str()) : VString();
    case 0xF3:
        return claims(4) ? VString::format(QX_SONG_SELECT, data1) : VString();
    case 0xF6: return claims(2) ? VString(QX_TUNE_REQUEST) : VString();
    case 0xF8: return claims(2) ? VString(QX_TIMING_CLOCK) : VString();
    case 0xFA: return claims(2) ? VString(QX_START) : VString();
    case 0xFB: return claims(2) ? VString(QX_CONTINUE) : VString();
    case 0xFC: return claims(2) ? VString(QX_STOP) : VString();
    case 0xFE: return claims(2) ? VString(QX_ACTIVE_SENSING) : VString();
    case 0xFF: return claims(2) ? VString(QX_SYSTEM_RESET) : VString();
    default:
        return VString(); // F0, F4, F5, F7, F9, FD: no description
    }
}

} // namespace Tr
