// SerialPortAction: the serial-port trigger and the serial-port output of a translator. As an
// incoming action it watches the bytes that arrive on one serial port (named through a
// serial-port alias) and fires each time they hold its byte pattern, storing the bytes at
// variable positions into variables; as an outgoing action it writes its bytes, with the current
// values of variables filled in, to that port. SerialPortActionDataListener hands the chunks
// that the ports' reader threads read to the engine. The translator loader, the engine and the
// front end's natives use them.
// The unit is split by concern: qxa_serial.cpp (data, compilation, binding, text and XML forms,
// registration), qxa_serial_run.cpp (matching, sending and their log texts),
// qxa_serial_listener.cpp (the data listener).
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/vcircularbuffer.h"
#include "base/vlist.h"
#include "base/vmemblock.h"
#include "base/vstring.h"
#include "midi/device_lists.h"
#include "midi/serialport.h"
#include "model/TrAction.h"
#include "system/vclasses.h"
#include "system/vtimer.h"

namespace Vesk {
class ErrorMessageCallback;
class VXmlElement;
}  // namespace Vesk

namespace Tr {

class TTransEngine;

// The magic of the text form and the registry key ("SerP").
extern const Vesk::VString SerialPortActionMagic;
// XML names: the Action attribute ("Serial Port") and the children.
extern const Vesk::VString XML_TAG_SPA;              // "Serial Port"
extern const Vesk::VString XML_TAG_SPA_MESSAGE;      // "Message"
extern const Vesk::VString XML_TAG_SPA_DESCRIPTION;  // "Description"
extern const Vesk::VString XML_TAG_SPA_PORTALIAS;    // "PortAlias"

// Empties s, then takes the first length bytes (length 2 or more) or the whole NUL-terminated
// text (length negative); with a null pointer or a length of 0 or 1, s stays empty.
void SetString(Vesk::VString& s, char* bytes, int length);

// Invariants: after every compilation the pattern and the byte template have the same number
// of entries N, and the input ring is empty with capacity N. A pattern entry 0..255 is a
// literal byte; an entry with bit 31 set is a variable position with the variable index in its
// low 24 bits. The bound device is null or a live 'SerP' alias that this action has opened as
// requester (input side when incoming, output side when outgoing).
// Threading: m_lock (re-entrant) guards the texts, the notation, the pattern, the template and
// the input ring. matches runs on a port's reader thread and holds it from the ring's growth to
// the consumption of the matched bytes; compilation (setup), binding and the editing setters
// take it too, so a recompilation never frees a pattern that a reader is matching. execute
// takes it only to copy the template into a buffer of its own call and fill in the variables,
// then writes that buffer without the lock: two threads may send the same action at once. The
// bound alias is an atomic pointer; the device model is never called under m_lock.
class SerialPortAction : public TTransAction, private Device::Requester {
public:
    // The notation of the data text, as stored (32-bit). A new action has Numbers.
    enum Type : int { ASCII = 0, Numbers = 1, Hexdump = 2, Invalid = 3 };

    // Bit of a pattern entry that marks a variable position.
    static constexpr int VariableBit = int(0x80000000u);
    // The most the input ring grows to.
    static constexpr int MaxInputBufferSize = 16384;

    explicit SerialPortAction(int incoming);
    ~SerialPortAction() override;
    static TTransAction* CreateProc(int incoming);

    // ---- TTransAction ----
    // Copies data text, notation, description and the binding of another serial-port action
    // (this action's direction decides the open mode), then compiles silently.
    void assignImpl(TTransAction& other) override;
    TTransAction* cloneImpl() override;
    Vesk::VString getDisplayTextImpl() override;
    // Joins the data listener's list (incoming actions only).
    void addedToTranslator() override;
    void removedFromTranslator() override;
    Vesk::VString exportToStringImpl() override;
    int importFromStringImpl(const Vesk::VString& text, TranslatorLoadParams& params) override;
    int xmlLoadImpl(const Vesk::VXmlElement& element, TranslatorLoadParams& params) override;
    int xmlSaveImpl(Vesk::VXmlElement& element) override;
    void init() override;
    // On the reader thread of the port that delivered the bytes (see the class).
    int matches(TIncomingActionParams& params) override;
    int execute(_TOutgoingActionParams& params) override;
    TTransType getActionType() override { return ttSerialPort; }
    int getOutgoingContext() override { return 0; }
    int getProperties() override { return 3; }

    // ---- Data ----
    // Stores notation and text, compiles, and reports compile errors to errors (may be null).
    void setDataString(Type type, const Vesk::VString& text, Vesk::ErrorMessageCallback* errors);
    // Compiles the data text in the current notation; errors may be null.
    void setup(Vesk::ErrorMessageCallback* errors);
    Vesk::VString getDataString() const;
    Type getType() const;
    Vesk::VString getDescription() const;
    void setDescription(const Vesk::VString& description);
    // Empties data text and description, sets Numbers and releases the alias.
    void clear();

    // ---- Port ----
    // 1 when the device is now bound (also when it already was, and for null, which unbinds);
    // 0 when it is refused (not a 'SerP' alias). A destroyed device counts as null.
    int setSerialPortAlias(Device* device);
    // The bound alias, or null; a destroyed one is released first.
    Device* getSerialPortAlias();
    // Releases the bound alias when it was destroyed; 1 when it did.
    int releaseAliasIfDestroyed();

    // ---- Matching ----
    // Whether the pattern matches the N bytes at the input ring's read position (variable
    // positions match any byte). Under m_lock; the caller guarantees N bytes in the ring.
    int matchesAtCurrentInputBuffer(TIncomingActionParams& params);

    // ---- Log texts ----
    Vesk::VString getIncomingLogMessage(Device* source);
    Vesk::VString getOutgoingLogMessage(const unsigned char* bytes, int count);
    Vesk::VString getOutgoingPortLog();

    // ---- Inspection (the natives' editor and tests) ----
    // The pattern length N.
    int getPatternLength() const;
    // One pattern entry (0..255, or VariableBit | variable index); 0 outside the pattern.
    int getPatternEntry(int index) const;
    // One byte of the template; 0 outside it.
    int getTemplateByte(int index) const;
    // The unmatched bytes in the input ring, and its capacity.
    int getInputBufferCount() const;
    int getInputBufferSize() const;

private:
    // Compiles under m_lock.
    void setupLocked(Vesk::ErrorMessageCallback* errors);
    void compileNumbers(const Vesk::VString& text, Vesk::ErrorMessageCallback* errors);
    void compileHexdump(const Vesk::VString& text, Vesk::ErrorMessageCallback* errors);
    void appendLiteral(int byte);
    void appendVariable(int index);
    // Binds without the identity shortcut: opens the new one, closes the old one, stores it,
    // empties the ring and restarts the listener's refresh.
    void bind(Device* device);
    // The bound alias after releasing a destroyed one.
    Device* liveAlias();
    void emptyInputBuffer();
    // The byte at offset from the read position of the ring (under m_lock).
    unsigned char peekInput(int offset) const { return m_input.peek(offset); }
    // The Numbers/Hexdump and ASCII routes of execute.
    int executeBytes(_TOutgoingActionParams& params, int logging);
    int executeText(_TOutgoingActionParams& params, int logging);
    // Writes to the port behind the alias; the bytes written.
    int writeToPort(const unsigned char* bytes, int count);

    Vesk::VString m_dataText;
    Type m_type = Numbers;
    Vesk::VString m_description;
    std::atomic<Device*> m_alias{nullptr};
    mutable Vesk::VLock m_lock;
    Vesk::VMemBlock<int> m_pattern;
    Vesk::VMemBlock<unsigned char> m_template;
    Vesk::VCircularBuffer<unsigned char> m_input;
};

// The name of notations 0..2 ("ASCII", "Numbers", "Hexdump"); empty for any other value.
Vesk::VString getSPA_TypeToXML(SerialPortAction::Type type);
// The notation of a name (ASCII case ignored); Invalid for any other text.
SerialPortAction::Type getSPA_XMLtoType(const Vesk::VString& text);

// Brings serial input to the incoming serial-port actions: keeps the list of incoming actions
// that are in translators, marks the real ports their aliases lead to (property 0x1000000),
// attaches itself as data listener to exactly those ports and hands every chunk read from them
// to the engine as an incoming event of type 14, on the port's reader thread. A refresh works
// the ports out again 100 ms after the last relevant change ("SerialPortActionRefreshTimer").
// Threading: m_listLock (short, re-entrant) guards the action list and the serial manager; it
// is held while the refresh looks at the listed actions, which stay alive under it (a
// translator takes an action out of the list before it deletes it), and never while ports gain
// or lose the listener or while the manager gains or loses it. m_refreshMutex serialises whole
// refreshes (the timer thread, a forced refresh on a notifying thread, direct calls); a
// notification never waits for it (it hands the refresh to the timer instead). m_engineMutex guards the engine pointer and the
// count of deliveries in progress: forgetEngine clears the pointer and waits until no delivery
// uses it, so nothing is delivered to an engine that is gone.
class SerialPortActionDataListener : private SerialPort::Listener,
                                     private DeviceManager::Listener,
                                     private Vesk::VTimer::Listener {
public:
    static constexpr int RefreshIntervalMs = 100;

    SerialPortActionDataListener();
    ~SerialPortActionDataListener() override;
    SerialPortActionDataListener(const SerialPortActionDataListener&) = delete;
    SerialPortActionDataListener& operator=(const SerialPortActionDataListener&) = delete;

    // From the action's addedToTranslator and removedFromTranslator; outgoing ones are ignored.
    void onActionCreated(SerialPortAction* action);
    void onActionDeleted(SerialPortAction* action);
    // Recomputes the ports to listen to (force: also when the manager lists no device).
    void refreshImpl(int force);
    // Restarts the one-shot refresh timer.
    void restartRefreshTimer();

    // The engine is going away: forget it and wait until no delivery is inside it. Called from
    // the engine's destructor (engine/TrEngineTeardown.h); a later refresh takes the engine of
    // the listed actions again.
    void forgetEngine(TTransEngine* engine);

    // ---- Listener callbacks ----
    void onSerialData(SerialPort& port, const unsigned char* bytes, int count) override;
    void onDeviceListChanged(unsigned typeCode) override;
    void onDeviceStateChanged(Device* device) override;
    void onTimer(Vesk::VTimer* timer) override;

    // ---- Test surface ----
    int getActionCount() const;
    bool isListeningTo(SerialPort* port) const;
    TTransEngine* getEngineForTesting();
    // Chunks handed to an engine, and chunks dropped for want of one.
    int getDeliveredCountForTesting() const { return m_delivered.load(); }
    int getDroppedCountForTesting() const { return m_dropped.load(); }

private:
    DeviceManager* serialManagerLocked(bool create);

    Vesk::VList<SerialPortAction*> m_actions;  // under m_listLock; not owned
    TTransEngine* m_engine = nullptr;          // under m_engineMutex
    DeviceManager* m_serialManager = nullptr;  // under m_listLock
    Vesk::VTimer m_timer;
    mutable Vesk::VLock m_listLock;
    std::recursive_mutex m_refreshMutex;
    // Serialises registering with and leaving the serial manager in list order.
    std::mutex m_registrationMutex;
    std::atomic<bool> m_forcePending{false};  // the next timer refresh is a forced one
    std::mutex m_engineMutex;
    std::condition_variable m_idle;
    int m_inFlight = 0;  // under m_engineMutex
    std::atomic<int> m_delivered{0};
    std::atomic<int> m_dropped{0};
};

// The one data listener, built while the library loads and never destroyed: reader threads may
// still deliver to it while the process ends.
extern SerialPortActionDataListener& serialPortActionDataListener;

// Registers "SerP" with the action registry; run by the unit's static initialiser.
void RegisterSerialPortActionKind();

}  // namespace Tr
