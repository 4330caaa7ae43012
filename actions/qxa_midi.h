// TTransMidiAction: the MIDI trigger and the MIDI output of a translator. As an incoming action it
// says which MIDI message on which ports triggers the translator (and which parts of it go into
// variables); as an outgoing action which message goes to which ports. A message is described
// either as a typed "simple" message (kind, channel, two values, RPN/NRPN parameter) or as a raw
// byte pattern in which variables stand for bytes. The translator loader, MIDI learn, the engine
// and the front end's natives use it.
// The unit is split by concern: qxa_midi.cpp (data, ports, copies, registration),
// qxa_midi_text.cpp (text and XML forms, display texts, conversion), qxa_midi_run.cpp (matching
// and sending, the MIDI hot path).
#pragma once

#include <cstdint>
#include <mutex>

#include "base/vstring.h"
#include "midi/MidiAlias.h"
#include "midi/MidiDeviceRequester.h"
#include "model/TrAction.h"

namespace Vesk {
class ErrorMessageCallback;
class VStringList;
class VXmlElement;
}  // namespace Vesk

namespace Tr {

// Magics of the three text forms ("MID1" raw, "MID2" raw with ports, "MID3" XML) and of the
// description field inside the first two ("MIDD").
extern const Vesk::VString MidiMessageMagic;
extern const Vesk::VString MidiMessageMagic2;
extern const Vesk::VString MidiMessageMagic3;
extern const Vesk::VString MidiDescriptionMagic;
// XML names of the "MID3" form.
extern const Vesk::VString TAG_MIDI_HEADER;            // "MIDI", the Action attribute
extern const Vesk::VString TAG_MIDI_DESCRIPTION;       // "Description"
extern const Vesk::VString TAG_MIDI_PORTS;             // "Ports"
extern const Vesk::VString TAG_MIDI_RAW_MESSAGE;       // "Raw"
extern const Vesk::VString TAG_MIDI_SIMPLE_MESSAGE;    // "Simple"
extern const Vesk::VString TAG_MIDI_SIMPLE_CHANNEL;    // "Channel"
extern const Vesk::VString TAG_MIDI_SIMPLE_VALUE1;     // "Value1"
extern const Vesk::VString TAG_MIDI_SIMPLE_VALUE2;     // "Value2"
// Messages.
extern const Vesk::VString SFNotAVariable;       // "\"%s\" is not a valid variable."
extern const Vesk::VString SInvalidMidiMessage;  // "invalid MIDI message"
extern const Vesk::VString SNoMidiOutDev;        // "[port closed]"

// Invariants: at most one of the simple and the raw part exists; an action with neither is
// empty (never matches, sends nothing, exports as the empty text). The own port list holds
// aliases of the action's alias type (MIDI IN incoming, MIDI OUT outgoing); every change of it
// is announced to the MIDI manager, which keeps the ports of all requesters' lists open.
// Threading: data, ports and text forms change only under the project's structure lock held
// for writing (or before the action is in a project). matches runs on any MIDI-delivering
// thread under that lock held for reading, and several threads may match the same action at
// once: the partial-match state (the 14-bit, bank, RPN/NRPN state of the simple part and the
// reassembly buffer of the raw part) sits behind a lock of its part, held only while that state
// is read and updated, never while anything is called out (logging and sending happen after
// it is released). execute runs on the delivering thread or the dispatcher's thread, possibly
// on both at once for one action: it builds the bytes it sends in a buffer of the call and
// writes nothing of the action's.
class TTransMidiAction : public TTransAction, public MIDIDeviceRequester {
public:
    // The kinds of the simple part, as stored in files (32-bit; 0 none).
    enum SimpleType : int {
        stNone = 0,
        stNoteOff = 1,
        stNoteOn = 2,
        stPolyPressure = 3,
        stControlChange = 4,
        stProgramChange = 5,
        stChannelPressure = 6,
        stPitchBend = 7,
        stSystemExclusive = 8,
        stMTCQuarterFrame = 9,
        stSongPosition = 10,
        stSongSelect = 11,
        stTuneRequest = 12,
        stTimingClock = 13,
        stStart = 14,
        stContinue = 15,
        stStop = 16,
        stActiveSensing = 17,
        stReset = 18,
        stControlChange14 = 19,
        stBankChange = 20,
        stNRPN7 = 21,
        stNRPN14 = 22,
        stNRPNDataInc = 23,
        stNRPNDataDec = 24,
        stRPN7 = 25,
        stRPN14 = 26,
        stRPNDataInc = 27,
        stRPNDataDec = 28,
        stHUI = 29,
        stMPE = 30,
        stLast = stMPE,
    };

    // Bits of the simple part's flag word. The low byte is configuration of incoming actions
    // only, 0xFF00 configuration of both directions, 0x10000 and above partial-match state.
    enum SimpleFlag : uint32_t {
        sfAnyChannel = 0x01,
        sfSetChannelVariable = 0x02,
        sfAnyValue1 = 0x04,
        sfSetValue1Variable = 0x08,
        sfAnyValue2 = 0x10,
        sfSetValue2Variable = 0x20,
        // RPN/NRPN incoming: take the parameter number from the message (MIDI-learn templates;
        // never stored in files).
        sfLearnParameter = 0x40,
        sfPitchBendUnipolar = 0x100,
        sfResetAfterSending = 0x200,
        sfStateDataMSB = 0x10000,
        sfStateDataLSB = 0x20000,
        sfStateParamMSB = 0x40000,
        sfStateParamLSB = 0x80000,
        sfIncomingMask = 0xFFFF,
        sfOutgoingMask = 0xFF00,
        sfStateMask = 0xF0000,
    };

    // ---- The kind table; kinds outside 1..30 have empty names and no fields ----
    static Vesk::VString SimpleType2Text(int kind);
    static Vesk::VString SimpleType2XML(int kind);
    // The kind of an XML name (exact, case-sensitive); stNone for an unknown or empty name.
    static SimpleType SimpleTypeFromXML(const Vesk::VString& name);
    // The same for the length bytes at name (which need no terminator).
    static SimpleType SimpleTypeFromXML(const char* name, int length);
    static Vesk::VString SimpleTypeValue1Name(int kind);
    static Vesk::VString SimpleTypeValue2Name(int kind);
    static int SimpleTypeHasChannel(int kind);
    static int SimpleTypeHasValue1(int kind);
    static int SimpleTypeHasValue2(int kind);
    static int SimpleTypeIsRPNorNRPN(int kind);
    static int SimpleTypeIsRPNorNRPN_Abs(int kind);
    static int SimpleTypeIsRPNorNRPN_Rel(int kind);

    // The typed message. A default-constructed part is all zero.
    // Threading: see the class. The fields from pendingController on and the state bits of
    // flags are the partial-match state; for the kinds that keep state (14-bit controller,
    // bank change, RPN/NRPN, MPE) matching reads and writes the flag word and those fields
    // only under m_stateLock. The other kinds keep no state and match without the lock.
    class SimpleMIDI {
    public:
        SimpleMIDI() = default;
        // Takes the values of the fields the kind has (others are the number 0), stores the
        // variable indexes unchanged, masks the flags by direction, stores the parameter bytes
        // only for RPN/NRPN kinds (MPE: MSB 0, LSB 6).
        SimpleMIDI(int incoming, SimpleType kind, const TVarOrNumber& channel, const TVarOrNumber& value1,
                   const TVarOrNumber& value2, uint8_t parameterMSB, uint8_t parameterLSB, uint32_t flags,
                   int channelVariable, int value1Variable, int value2Variable);
        SimpleMIDI(const SimpleMIDI&) = delete;
        SimpleMIDI& operator=(const SimpleMIDI&) = delete;

        // Copies every field of other, partial-match state included.
        void init(const SimpleMIDI& other);
        // Same kind, same low 16 flag bits, same parameter number (RPN/NRPN kinds) and, for
        // each field the kind has, equal values and, where the field sets a variable, equal
        // variable indexes. The partial-match state plays no part.
        int equals(const SimpleMIDI& other) const;

        int doesTriggerOnAnyChannel() const { return (flags & sfAnyChannel) != 0; }
        int doesChannelSetVariable() const { return (flags & sfSetChannelVariable) != 0; }
        int doesTriggerOnAnyValue1() const { return (flags & sfAnyValue1) != 0; }
        int doesValue1SetVariable() const { return (flags & sfSetValue1Variable) != 0; }
        int doesTriggerOnAnyValue2() const { return (flags & sfAnyValue2) != 0; }
        int doesValue2SetVariable() const { return (flags & sfSetValue2Variable) != 0; }

        // The display text; with channel -1 the static text, else the text of one concrete
        // message with these values (log lines).
        Vesk::VString getDisplayText(int channel, int value1, int value2) const;
        // Appends the "Simple" element.
        void xmlSave(Vesk::VXmlElement& parent) const;
        // Reads a "Simple" element into this part (partial-match state cleared); 0 when the
        // element names an unknown kind (the part is then unchanged).
        int xmlLoad(const Vesk::VXmlElement& element, int incoming, Vesk::ErrorMessageCallback& params);
        // Corrects what the direction and the kind do not allow, reporting each correction.
        void sanityCheck(int incoming, Vesk::ErrorMessageCallback& params);

        // Hot path: 1 when the message matches (variables set, log line written).
        int matches(TIncomingActionParams& params);
        // The first bytes of the messages that could match (see TTransAction).
        void getTriggerStatuses(TMidiStatusSet& statuses);
        void getTriggerDataBytes(TMidiStatusSet& dataBytes);
        // Hot path: builds the message in a local buffer and sends it to ports (null: every
        // open output); non-zero when a port took it.
        int execute(const MIDIAliasList* ports, _TOutgoingActionParams& params);

        SimpleType type = stNone;
        TVarOrNumber channel;
        TVarOrNumber value1;
        TVarOrNumber value2;
        int channelVariable = 0;
        int value1Variable = 0;
        int value2Variable = 0;
        uint32_t flags = 0;
        uint8_t paramMSB = 0;
        uint8_t paramLSB = 0;
        uint8_t pendingController = 0;
        uint8_t receivedMSB = 0;
        uint8_t receivedLSB = 0;
        uint8_t partialChannel = 0;

    private:
        // The outcome of the state machine of one message.
        struct Completion {
            int value1 = 0;
            int value2 = 0;
        };
        // The state machines of the kinds that span several messages; under m_stateLock. 1 when
        // the message completes one (out then holds its values).
        int advance14BitController(const TIncomingActionParams& params, int channel, Completion& out);
        int advanceBankChange(const TIncomingActionParams& params, int channel, Completion& out);
        int advanceParameterNumber(const TIncomingActionParams& params, int channel, Completion& out);
        int matchesWithState(TIncomingActionParams& params, int channel);
        int valuesMatch(uint32_t flagWord, int value1Now, int value2Now, const TIncomingActionParams& params) const;
        void storeVariables(uint32_t flagWord, int channelNow, int value1Now, int value2Now,
                            TIncomingActionParams& params) const;

        // Guards the partial-match state against a second thread matching at the same time.
        std::mutex m_stateLock;
    };

    // The byte pattern: the source text as entered and the parsed pattern, each byte fixed or
    // a variable. Incoming, long messages that arrive in chunks are reassembled in the part's
    // buffer (the partial-match state, under m_stateLock).
    class RawMIDI {
    public:
        RawMIDI() = default;
        ~RawMIDI();
        RawMIDI(const RawMIDI&) = delete;
        RawMIDI& operator=(const RawMIDI&) = delete;

        // Keeps text as the source text and parses it; problems go to params. 1 on success;
        // on failure 0, and the pattern is either kept (odd text) or empty.
        int init(const Vesk::VString& text, int incoming, Vesk::ErrorMessageCallback& params);
        // Frees the pattern (count 0, buffer empty); the source text stays.
        void clear();
        // The byte positions of a compact text whose two characters are not a hex pair.
        static int getVarCount(const Vesk::VString& compactText);
        static int getVarCount(const char* compact, int length);
        // Source texts equal ignoring ASCII case.
        int equals(const RawMIDI& other) const;

        Vesk::VString getDisplayText() const;
        static Vesk::VString getLogText(const uint8_t* bytes, int count);

        // Hot path (see the class).
        int matches(TIncomingActionParams& params);
        int execute(const MIDIAliasList* ports, _TOutgoingActionParams& params);

        const Vesk::VString& getText() const { return m_text; }
        int getCount() const { return m_count; }
        // The fixed bytes (0 at variable positions).
        const uint8_t* getBytes() const { return m_pattern; }
        // The variable index of a position, -1 for a fixed byte.
        int getVariableAt(int position) const { return m_varIndex[position]; }
        int hasFormatting() const { return m_hasFormatting; }
        // The bytes of the reassembly buffer so far (tests).
        int getFillCount();

        // Patterns with variables up to this size are built on the stack when sent; longer
        // ones in a heap block of the call.
        static constexpr int StackBufferSize = 512;

    private:
        void freeBlock();
        // Fills out with the pattern and the current values of its variables. A variable in a
        // data position (after a status byte, or inside System Exclusive) gives only its low
        // 7 bits, so that no value can put a status byte into the receiver's stream.
        void buildOutgoing(uint8_t* out, _TOutgoingActionParams& params) const;

        // Changes the reassembly fill, keeping partialMatches counting the patterns whose fill
        // is not 0. Under m_stateLock (or with no matching thread inside).
        void setFill(int fill);

        Vesk::VString m_text;
        // One block: m_varIndex (count ints), m_pairs (2 ints per variable, outgoing),
        // m_pattern (count bytes), m_buffer (count bytes).
        uint8_t* m_block = nullptr;
        int* m_varIndex = nullptr;
        int* m_pairs = nullptr;
        uint8_t* m_pattern = nullptr;
        uint8_t* m_buffer = nullptr;
        int m_count = 0;
        int m_fill = 0;  // under m_stateLock
        int m_outVarCount = 0;
        int m_hasFormatting = 0;
        std::mutex m_stateLock;
    };

    explicit TTransMidiAction(int incoming);
    ~TTransMidiAction() override;
    static TTransAction* CreateProc(int incoming);

    // ---- TTransAction ----
    // Copies another MIDI action (raw part re-parsed with this direction, simple part field
    // by field with its state, description, ports); other kinds change nothing.
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    // "" without a part; "MID1"/"MID2" for a raw pattern without formatting, else "MID3".
    Vesk::VString exportToStringImpl() override;
    // Reads "MID1", "MID2" and "MID3"; the characters consumed, 0 on failure. A malformed
    // length-prefixed field throws Tr::Exception "Wrong string format".
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    int xmlLoadImpl(const Vesk::VXmlElement& element, TranslatorLoadParams& params) override;
    int xmlSaveImpl(Vesk::VXmlElement& element) override;
    void init() override;
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override;
    int getOutgoingContext() override;
    int getProperties() override;
    // A simple part names its status bytes (all 16 channels unless the channel is a fixed
    // number); a raw pattern may be reassembled from chunks that start with any byte, so it
    // says any; an action without a part matches nothing.
    void getMidiTriggerStatuses(TMidiStatusSet& statuses) override;
    void getMidiTriggerDataBytes(TMidiStatusSet& dataBytes) override;
    // A byte pattern holding the first part of a message reassembled from several counts itself
    // in TTransAction::partialMatches: it is listed under its first byte only, yet the next part
    // may start with any byte, and a message that does not fit clears what it holds.

    // ---- Message ----
    // 1 when the simple part exists, else 0.
    int getType() const { return m_simple ? 1 : 0; }
    // Makes or rewrites the simple part (the raw part is deleted); see the .cpp for the rules.
    int setSimpleMIDI(SimpleType kind, const TVarOrNumber& channel, const TVarOrNumber& value1,
                      const TVarOrNumber& value2, uint8_t parameterMSB, uint8_t parameterLSB, uint32_t flags,
                      int channelVariable, int value1Variable, int value2Variable);
    // Makes the raw part from a text (the simple part is deleted); 1 when it parsed.
    int setRawMIDI(const Vesk::VString& text, TranslatorLoadParams& params);
    // The same with the text "XX XX ..." of the bytes.
    int setRawMIDI(const uint8_t* bytes, int length, TranslatorLoadParams& params);
    // The raw source text; empty without a raw part.
    Vesk::VString getRawMIDIString() const;
    SimpleMIDI* getSimpleMIDI() const { return m_simple; }
    RawMIDI* getRawMIDI() const { return m_raw; }

    // Getters of the simple part; neutral answers without one.
    int getSimpleType() const;
    TVarOrNumber getSimpleChannel() const;
    TVarOrNumber getSimpleValue1() const;
    TVarOrNumber getSimpleValue2() const;
    int getSimpleParamMSB() const;
    int getSimpleParamLSB() const;
    uint32_t getSimpleFlags() const;
    int getSimpleSetChannelVariableIndex() const;
    int getSimpleSetValue1VariableIndex() const;
    int getSimpleSetValue2VariableIndex() const;

    const Vesk::VString& getDescription() const { return m_description; }
    void setDescription(const Vesk::VString& description) { m_description = description; }

    // Empties the port list (withdrawing the request), the description and both parts.
    void clear();

    // ---- Ports ----
    // The own list; after changing it directly, call onAliasListChanged.
    MIDIAliasList& GetAliasList() { return m_ports; }
    const MIDIAliasList& GetAliasList() const { return m_ports; }
    // Copies the list into out (cleared first unless append).
    void GetAliasList(MIDIAliasList& out, int append) const;
    void GetAliasStringList(Vesk::VStringList& out, int append) const;
    // 1 (MIDI IN) for an incoming action, 2 (MIDI OUT) for an outgoing one.
    int GetAliasType() const { return isIncoming() ? aliasTypeMidiIn : aliasTypeMidiOut; }
    void SetAliasList(const MIDIAliasList& list);
    // The aliases of the action's type with these names, created when missing.
    void SetAliasStringList(const Vesk::VStringList& names);
    // 0 for null, an alias of the other type, or one already in (AddAlias) / not in
    // (RemoveAlias) the list; else 1.
    int AddAlias(MIDIAlias* alias);
    int RemoveAlias(MIDIAlias* alias);
    void ClearAliasList();
    // Announces the list to the MIDI manager (when it exists).
    void onAliasListChanged();

    // ---- Copies and comparison ----
    // Same direction, description, ports (any order) and message.
    int equals(const TTransMidiAction& other) const;

    // ---- Text forms ----
    // The MID1 text (or MID2 with ports) of a raw text and a description.
    static Vesk::VString GetTransMidiExportString(const Vesk::VString& rawText, const Vesk::VString& description);
    static Vesk::VString GetTransMidiExportString2(const Vesk::VString& rawText, const Vesk::VString& description,
                                                   const MIDIAliasList& ports);
    static Vesk::VString GetTransMidiExportStringImpl(const Vesk::VString& rawText,
                                                      const Vesk::VString& description,
                                                      const MIDIAliasList* ports);

    // Turns a raw action of one short message into the equivalent simple action (description
    // and ports stay); 1 when converted.
    int convertToSimpleType();

private:
    // The ports that filter incoming messages: own, else the preset's, else the project's.
    const MIDIAliasList* inputFilter(const TIncomingActionParams& params) const;
    // The ports to send to: own, else the preset's, else the project's; null for every open
    // output.
    const MIDIAliasList* outputPorts(const _TOutgoingActionParams& params) const;
    void deleteSimple();
    void deleteRaw();

    MIDIAliasList m_ports;
    Vesk::VString m_description;
    SimpleMIDI* m_simple = nullptr;  // owned
    RawMIDI* m_raw = nullptr;        // owned
};

// Registers "MID1", "MID2" and "MID3" with the action registry; run by the unit's static
// initialiser while the library loads.
void RegisterMidiActionKind();

}  // namespace Tr
