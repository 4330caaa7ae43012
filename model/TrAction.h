// TTransAction, the base of every incoming and outgoing action kind, and the process-wide
// action registry through which translators build actions from their stored texts. Action
// kinds (MIDI, keystroke, timer, none, ...) derive from the base and register a descriptor
// under their four-character magic while the library loads.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/vlist.h"
#include "base/vstring.h"
#include "model/TrTypes.h"

namespace Vesk {
class VXmlElement;
}

namespace Tr {

class TTransMsg;
class TTransList;
class TPresetHandler;
class TTransEngine;

// How assignCommonParamsTo treats the target: copy always, or only into a target without delay.
enum AssignCommonParamsType { acpAlways = 0, acpIfNoDelay = 1 };

// A set of MIDI byte values, one bit per value: the first bytes of messages (status bytes, and
// data bytes for a message that arrives in chunks), or the first data bytes of messages. The engine's translator index asks incoming actions for
// the messages they could match.
struct TMidiStatusSet {
    uint64_t bits[4] = {0, 0, 0, 0};
    void add(int byte) { bits[(byte >> 6) & 3] |= uint64_t(1) << (byte & 63); }
    void addAll() { bits[0] = bits[1] = bits[2] = bits[3] = ~uint64_t(0); }
    // The 16 channels of a channel status (0x80 to 0xE0).
    void addChannels(int status)
    {
        for (int channel = 0; channel < 16; ++channel)
            add((status & 0xF0) | channel);
    }
    bool has(int byte) const { return (bits[(byte >> 6) & 3] >> (byte & 63)) & 1; }
};

// Units of the outgoing delay.
enum TDelayUnit { duNone = 0, duSeconds = 1, duMillis = 2 };

// One trigger or effect of a translator. The direction is fixed at construction (1 incoming,
// 0 outgoing). The owner is the translator holding the action (not owned; null while it
// belongs to none). The delay (unit and value) is the only parameter all kinds share; outgoing
// actions use it and the translator stores it in its options, not in the action's text.
// Threading: no lock. Structure changes happen under the project's structure lock held for
// writing, and editors change an installed action in place under it; matches runs on event
// threads under that lock held for reading; execute runs on the event thread under that lock,
// or on the engine's dispatcher thread, which keeps the translator alive. An installed action
// never runs without the lock: a run that must not hold it runs a TUnlockedRun copy instead.
class TTransAction {
public:
    // Told while an action is destroyed (after the kind's destructor ran).
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onActionDestroyed(TTransAction* action) = 0;
    };

    explicit TTransAction(int incoming);
    TTransAction(const TTransAction&) = delete;
    TTransAction& operator=(const TTransAction&) = delete;

    // ---- Operations every kind implements, in this order ----

    // Copies other's kind-specific data; the base goes through other's text form.
    virtual void assignImpl(TTransAction& other);
    virtual TTransAction* cloneImpl() = 0;
    virtual Vesk::VString getDisplayTextImpl() = 0;
    virtual void addedToTranslator();
    virtual void removedFromTranslator();
    // The text form, magic first.
    virtual Vesk::VString exportToStringImpl() = 0;
    // Reads the whole text form (magic included); the characters consumed, 0 on failure.
    // Problems go to params; malformed fields raise Tr::Exception.
    virtual int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) = 0;
    virtual int xmlLoadImpl(const Vesk::VXmlElement& element, TranslatorLoadParams& params);
    virtual int xmlSaveImpl(Vesk::VXmlElement& element);
    virtual ~TTransAction();
    virtual void init() = 0;
    // Incoming kinds: non-zero when the event is their trigger (may set the event's locals).
    virtual int matches(TIncomingActionParams& params);
    // Outgoing kinds: performs the effect; non-zero on success.
    virtual int execute(_TOutgoingActionParams& params);
    virtual TTransType getActionType() = 0;
    // The execution level the outgoing action needs (0 MIDI, serial, project, none; 1 keys,
    // mouse, timer; 2 the unknown placeholder; 3 preset, ports, router, files, scripts, apps).
    virtual int getOutgoingContext() = 0;
    // Bit 0 usable as incoming, bit 1 as outgoing action.
    virtual int getProperties() = 0;
    // Incoming MIDI kinds: the first bytes of the messages that could match. A message whose
    // first byte is outside the set must get 0 from matches and leave the action exactly as it
    // was (no partial-match state touched), because the engine then does not call matches at
    // all. Read under the structure lock; the answer may change only with the action's data.
    // The default: any message may match.
    virtual void getMidiTriggerStatuses(TMidiStatusSet& statuses) { statuses.addAll(); }
    // The first data bytes (0 to 127) of the channel messages (status 0x80 to 0xEF) that an
    // incoming MIDI action could match, whatever their status; a channel message with another
    // first data byte is refused as above. The default: any data byte.
    virtual void getMidiTriggerDataBytes(TMidiStatusSet& dataBytes) { dataBytes.addAll(); }
    // The number of incoming MIDI actions, of any project, that hold the first part of a message
    // reassembled from several chunks: such an action is the exception to the two rules above
    // (the next chunk may start with any byte, and one that does not fit changes its state).
    // While this is not 0 the engine walks every translator for a MIDI message instead of the
    // ones its index names. Changed by the actions as they start and drop a partial match.
    static inline std::atomic<int> partialMatches{0};

    // ---- Common operations ----

    int getDirection() const { return m_incoming; }
    bool isIncoming() const { return m_incoming != 0; }

    // The caller guarantees that other is of the same kind: data, then delay.
    void assign(TTransAction& other);
    void assignCommonParamsTo(TTransAction* target, AssignCommonParamsType mode);
    int hasCommonParams() const { return m_delayUnit != duNone; }
    // A new action of the same kind, direction, data and delay; null when the kind cannot.
    TTransAction* clone();
    Vesk::VString exportToString() { return exportToStringImpl(); }
    int importFromString(const Vesk::VString& text, TranslatorLoadParams& params)
    {
        return importFromStringImpl(text, params);
    }
    // The kind's text; outgoing actions other than none add ", delay:<value> seconds|millisec".
    Vesk::VString getDisplayText();

    int getDelayUnit() const { return m_delayUnit; }
    void setDelayUnit(int unit) { m_delayUnit = unit; }
    const TVarOrNumber& getDelayValue() const { return m_delayValue; }
    TVarOrNumber& getDelayValue() { return m_delayValue; }
    void setDelayValue(const TVarOrNumber& value) { m_delayValue = value; }
    void setDelay(int unit, const TVarOrNumber& value)
    {
        m_delayUnit = unit;
        m_delayValue = value;
    }

    // Replaces the owner: removedFromTranslator (old owner still set), then
    // addedToTranslator (new owner set); nothing when the owner stays.
    void setOwner(const TTransMsg* translator);
    TTransMsg* getOwner() const { return m_owner; }
    TTransList* getOwnerPreset() const;
    TPresetHandler* getOwnerProject() const;
    TTransEngine* getEngine() const;
    // "IN 1.2" / "OUT 1.2"; empty without owner or preset.
    Vesk::VString getLocationString() const;

    // The XML flavour of the text form: magic followed by a one-line element named "Incoming"
    // or "Outgoing" whose attribute "Action" names the kind. Empty when xmlSaveImpl fails.
    Vesk::VString exportXmlToString(const Vesk::VString& magic);
    // The length of text when it starts with magic, parses, names actionName (ASCII case
    // ignored) and xmlLoadImpl succeeds; else 0.
    int importXmlFromString(const Vesk::VString& text, const Vesk::VString& magic,
                            const Vesk::VString& actionName, TranslatorLoadParams& params);

    // A listener already listed is not added again.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Whether actions show the friendly form of their display text (a readable description
    // instead of raw bytes). Process-wide, set by the front end's setting with a plain
    // assignment; display texts read it on whatever thread builds them.
    static std::atomic<int> hasFriendlyDisplayText;

private:
    friend class TUnlockedRun;

    const int m_incoming;
    TTransMsg* m_owner = nullptr;
    int m_delayUnit = duNone;
    TVarOrNumber m_delayValue;
    Vesk::VList<Listener*>* m_listeners = nullptr;  // created by the first addListener
};

// One run of an outgoing action without the project's structure lock: the dispatcher's runs of
// the set-up changing kinds (context 3), which may load or close a project and so cannot hold
// the lock for reading. Editors change installed actions in place under the lock held for
// writing (the front end's handle of an action keeps naming it); a run that read the installed
// action without the lock could read a setting as it is freed. So the run uses a private copy,
// made under the lock: the settings of one moment, which nobody else reaches. The copy names
// the installed action's translator as owner (kinds find their position through it) but was
// never added to it: no addedToTranslator, so no list holds it, and no removedFromTranslator
// when it goes. Making the copy allocates; inline runs (context 0 and 1 under the lock) never
// make one.
// Threading: construct with the structure lock held (reading is enough) and the translator
// held by a reference for the run's whole life; execute and destroy without the lock, on one
// thread.
class TUnlockedRun {
public:
    explicit TUnlockedRun(TTransAction& installed);
    ~TUnlockedRun();
    TUnlockedRun(const TUnlockedRun&) = delete;
    TUnlockedRun& operator=(const TUnlockedRun&) = delete;

    // Runs the copy; 0 when the kind could not be copied (nothing runs then).
    int execute(_TOutgoingActionParams& params);
    TTransAction* get() const { return m_copy; }

private:
    TTransAction* m_copy;
};

// ---- Action registry ----

using TTransActionCreateProc = TTransAction* (*)(int incoming);

// One registered kind. size is the record size the registrar declares (the full record).
struct _tagTTransActionDescriptor {
    int size;
    const char* magic;  // four characters
    TTransActionCreateProc createProc;
    TTransType type;
    int flags;  // bit 0 usable as incoming, bit 1 as outgoing action
};
using TTransActionDescriptor = _tagTTransActionDescriptor;

// Registers a kind under its magic (a later registration of a magic replaces the earlier).
// Called from the kinds' static initialisers only, before any thread runs. A descriptor that
// declares less than the whole record, or lacks a four-character magic or a create procedure,
// is ignored.
void RegisterTransAction(const _tagTTransActionDescriptor& descriptor);
// An empty, initialised action of the kind named by the first four characters, or null when
// the magic is not registered. The rest of the text is not read.
TTransAction* CreateTransAction(const Vesk::VString& text, int incoming);
// Every type with a magic whose flags share a bit with mask, each once, in ascending byte
// order of their smallest such magic. types must have room for 20; returns the count.
int getInstalledActionTypes(int mask, TTransType* types);
// The type of a registered magic, else of a known magic of kinds not built here, else 0.
TTransType getTransActionTypeFromMagic(const Vesk::VString& text);

}  // namespace Tr
