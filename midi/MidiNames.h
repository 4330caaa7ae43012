// MidiNames: MIDI in words for the user. Controller and note names, the clean-up that turns the
// raw MIDI text of MIDI actions (hexadecimal byte pairs, variable names, blanks, line breaks and
// "//" comments) into compact byte text, and readable descriptions of such texts. The MIDI action
// and the front end use it; everything is a pure text function over the tables below.
#pragma once

#include "base/vstring.h"

#include <atomic>
#include <cstdint>

namespace Tr {

// Controller names by controller number; rows without a name are empty.
extern const Vesk::VString DefaultControllerNames[128];
// "C" to "B" by note number modulo 12.
extern const Vesk::VString SMidiNoteNumbers[12];
// The octave number shown for note 60 (middle C), 4 unless the user sets it. Read on MIDI and
// dispatcher threads while the front end may set it, hence atomic; not saved here.
extern std::atomic<int32_t> g_MiddleC_OctaveNumber;

// Texts of the descriptions. The %s fields are filled with texts taken from the raw MIDI text
// (variable names among them), always as arguments, never as the format.
extern const Vesk::VString SFFFMidiNoteOff;              // "Note Off ch.%s: %s, vel %s"
extern const Vesk::VString SFFFMidiNoteOn;               // "Note On ch.%s: %s, vel %s"
extern const Vesk::VString SFFFMidiPolyphonicAftertouch; // "Aftertouch ch.%s: %s, %s"
extern const Vesk::VString SFFFMidiControlChange;        // "CC ch.%s: %s, %s"
extern const Vesk::VString SFFMidiProgramChange;         // "Program Change ch.%s: %s"
extern const Vesk::VString SFFMidiChannelPressure;       // "Channel Pressure ch.%s: %s"
extern const Vesk::VString SFFMidiPitchWheel;            // "PitchWheel ch.%s: %s"
extern const Vesk::VString SFMidiSystemExclusive;        // "Sys Ex: %s" (no description uses it)
extern const Vesk::VString SFFMidiMTCQuarterFrame;       // "MTC Quarter Frame: %s,%s"
extern const Vesk::VString SFMidiSongPositionPointer;    // "Song Position Pointer: %s"
extern const Vesk::VString SFMidiSongSelect;             // "Song Select: %s"
extern const Vesk::VString SMidiTuneRequest;
extern const Vesk::VString SMidiTimingClock;
extern const Vesk::VString SMidiMTCStart;
extern const Vesk::VString SMidiMTCContinue;
extern const Vesk::VString SMidiMTCStop;
extern const Vesk::VString SMidiActiveSensing;
extern const Vesk::VString SMidiSystemReset;
extern const Vesk::VString SFFNRPN;       // "NRPN: MSB=%s LSB=%s"
extern const Vesk::VString SFFRPN;        // "RPN: MSB=%s LSB=%s"
extern const Vesk::VString SFNote;        // "Note %s"
extern const Vesk::VString SFController;  // "Controller %s"

// The table name of a controller; empty outside 0..127. With withNumber non-zero an unnamed
// controller reads "Controller <n>".
Vesk::VString GetMidiControllerName(int controller, int withNumber);

int GetMidiNoteNameOctaveForMiddleC();
void SetMidiNoteNameOctaveForMiddleC(int octave);

// "C4" style: the note's name and its octave (middle C's octave set above); empty outside 0..127.
Vesk::VString GetMidiNoteName(int note);

// Raw MIDI text without comments, slashes, control characters, line breaks and non-ASCII bytes.
// With compact non-zero the rest is joined without blanks; otherwise every run of left-out white
// space becomes one blank. *hasFormatting (when given) becomes 1 when a comment or white space
// other than the plain blank was left out, else 0.
Vesk::VString RawMIDIRemoveFormatting(const Vesk::VString& text, int compact, int* hasFormatting = nullptr);
// The same written into out, which has room for length + 1 bytes (the result is never longer
// than the text) and is terminated; the bytes written before the terminator.
int RawMIDIRemoveFormatting(const char* text, int length, int compact, int* hasFormatting, char* out);

// The description of a raw MIDI text: one description per recognised message joined by " - ",
// then whatever could not be recognised as blank-separated pairs. An empty (or comment-only)
// text gives text itself when inputWhenEmpty is non-zero, else the empty text.
Vesk::VString parseMIDIMessageToStringRepresentation(const Vesk::VString& text, int inputWhenEmpty);

// The description of the one message at the 1-based position of a compact text; consumed
// receives the characters it covers (0, with the empty text, when no message is recognised).
Vesk::VString ParseMIDIMessageToStringImpl(const Vesk::VString& compact, int position, int& consumed);

// The steps of ParseMIDIMessageToStringImpl and the records they share; both records live on
// the stack of one call.
namespace ParseMIDIMessageToStringImplNS {

// The parse context. Values read as hexadecimal are 0..255, or -1 when the characters are not
// two hexadecimal digits (a variable name) or not there at all; the texts are then the
// characters themselves, or empty.
struct _context1_t {
    const Vesk::VString& compact;
    int& position; // 1-based position of the message in compact
    int& consumed; // characters the description claims, from position on
    int remaining; // characters from position to the end of compact
    int status = -1;
    int data1 = -1;
    int data2 = -1;
    Vesk::VString channelText;
    Vesk::VString data1Text;
    Vesk::VString data2Text;

    _context1_t(const Vesk::VString& compact, int& position, int& consumed);
};

// The parameter-number collector: the data texts of the controllers 99, 98, 101, 100, 6 and 38.
struct _context2_t {
    _context1_t* context;
    Vesk::VString nrpnMSB;      // controller 99
    Vesk::VString nrpnLSB;      // controller 98
    Vesk::VString rpnMSB;       // controller 101
    Vesk::VString rpnLSB;       // controller 100
    Vesk::VString dataEntryMSB; // controller 6
    Vesk::VString dataEntryLSB; // controller 38

    explicit _context2_t(_context1_t* c) : context(c) {}
};

// Reads status, data 1 and data 2 of the message at the context's consumed offset.
void readVars(_context1_t& c);
// "C4 (#60)", or "Note pp" for a variable.
Vesk::VString GetNoteName(const _context1_t& c);
// "Channel Volume (#7)", " #3" for an unnamed controller, or "Controller pp" for a variable.
Vesk::VString GetController(const _context1_t& c);
// A control change, or a parameter-number sequence of up to four control changes.
Vesk::VString GetControllerMessage(_context1_t& c);
// Stores the current message's data 2 text for its controller number when that text is still
// empty; false for another controller or one already stored.
bool select(_context2_t& p);
// Bend from -100.0% to +100.0%, or "data1,data2" texts when a value is a variable.
Vesk::VString GetPitch(const _context1_t& c);
// The 14-bit song position in decimal, or "data1,data2" texts when a value is a variable.
Vesk::VString GetSongPos(const _context1_t& c);
// Claims count characters when that many remain from position; false (nothing claimed) otherwise.
bool cl(_context1_t& c, int count);

} // namespace ParseMIDIMessageToStringImplNS

} // namespace Tr
