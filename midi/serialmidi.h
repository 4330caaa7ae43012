// serialmidi: MIDI carried over serial ports. The user exposes a serial port (or a serial-port
// alias) to MIDI, and the MIDI manager then lists a "SerialMIDI IN" and a "SerialMIDI OUT" port
// of that name; bytes read from the port are parsed as MIDI, messages sent are written as they
// are. The project keeps the exposed set in its "SerialMIDI" section; the front end switches
// exposure per device.
#pragma once

#include <atomic>

#include "base/vownedlist.h"
#include "base/vstring.h"
#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/device_lists.h"
#include "midi/serialport.h"
#include "system/vtimer.h"

namespace Vesk {
class VIniFile;
class VStringList;
class VXmlElement;
}  // namespace Vesk

namespace Tr {

// The type code of serial MIDI ports: the same as the serial-port device type ('SerP').
constexpr unsigned int SerialMIDITypeCode = 0x53657250;
static_assert(SerialMIDITypeCode == SerialPortTypeCode, "serial MIDI shares the serial-port code");

// The manufacturer text of serial MIDI descriptors.
extern const char SerialMIDIManufacturer[];

// The project file's section and key, and the element names of its value.
extern const char SerialMIDISection[];  // "SerialMIDI"
extern const char SerialMIDIPortsKey[];  // "Ports"

// One exposed direction of a serial device. The device is not owned: devices live as long as
// their manager and are never deleted before it (a destroyed one keeps state 9).
// Threading: a plain record, like its base.
class SerialMIDIPortDescriptor : public MidiDeviceDescriptor {
public:
    // direction 1 input, 0 output; an empty name takes the device's name. The factory is the
    // singleton (made when missing); the device id is the device's index in its manager.
    SerialMIDIPortDescriptor(int direction, Device* device, const Vesk::VString& name);
    ~SerialMIDIPortDescriptor() override;

    MidiDeviceDescriptor* Clone() const override;

    Device* getDevice() const { return m_device; }
    // 1 when the name differed from the device's name when the descriptor was made.
    int hasCustomName() const { return m_customName; }
    // The serial port behind the device (an alias resolved to its real port); null without one.
    SerialPort* getResolvedSerialPort() const;
    // A descriptor named after its device follows a renamed device; 1 when the name changed.
    int checkForNameChange();

private:
    Device* m_device = nullptr;  // not owned
    int m_customName = 0;
};

// The singleton factory of serial MIDI ports: keeps the exposed serial devices (one input and one
// output descriptor each), makes their devices, follows the serial devices' state, names and
// alias bindings, and reads and writes the project's "SerialMIDI" section.
// Invariants: at most one exposed input and one exposed output per device; an exposed device
// carries PropExposedAsMidi and has the factory among its users; the factory listens to the
// 'SerP' device manager exactly while it exposes something.
// Threading: any thread may call any operation. A short lock of the factory's own guards the two
// exposed lists; it is never held while the MIDI manager, the device model or a device is
// called, so enumeration (under the factory lock) only copies the lists. The device-manager
// reactions run on whatever thread changed the device.
class SerialMIDIFactory : public MidiDeviceFactory,
                          private DeviceManager::Listener,
                          private Device::Requester,
                          private Vesk::VTimer::Listener {
public:
    static constexpr unsigned int Type = SerialMIDITypeCode;
    // The delay of the MIDI manager's refresh after a device-model notification.
    static constexpr int RefreshDelayMs = 25;

    // The singleton, made on first use; it adds itself to the MIDI manager at once.
    static SerialMIDIFactory* instance();
    static int IsInstanceAllocated();
    // The same under the name the other singletons use.
    static int isInstanceAllocated() { return IsInstanceAllocated(); }
    // Set once the singleton has been destroyed.
    static std::atomic<bool> hadAlreadyBeenDestroyed;

    ~SerialMIDIFactory() override;

    // ---- MidiDeviceFactory ----
    void recreateCache(int direction, Vesk::VList<MidiDeviceDescriptor*>& list) override;
    unsigned int GetType() const override { return Type; }
    // "SerialMIDI IN" (direction 1) or "SerialMIDI OUT".
    Vesk::VString GetTypeName(int direction) const override;
    // A new closed SerialMIDIInput or SerialMIDIOutput owning a clone of the descriptor; null for
    // null, for another type code, or when the clone fails.
    MidiDeviceBase* CreateDevice(MidiDeviceDescriptor* descriptor) override;

    // ---- Exposure ----
    // Exposes a 'SerP' device under a name (empty: the device's own). False when nothing
    // changed (the same device under the same display name) or the device is no serial device.
    bool addDevice(Device* device, const Vesk::VString& name);
    // Stops exposing the device; false when it was not exposed or carries PropKeepMidiExposure.
    bool removeDevice(Device* device);
    // Stops exposing every device without PropKeepMidiExposure.
    void removeAll();
    // Clean-up after the descriptors of a device were removed: the device (may be null) loses
    // the mark and the factory as user; the manager refreshes at once or after delayMs.
    void onPortRemoved(Device* device, int delayMs);
    // Reopens open or pending serial MIDI ports whose alias now leads to another serial port.
    void updateAliasAssignments();
    // The same on the timer thread, soon. Notifications and enumeration ask for it this way:
    // reopening from inside a device-model notification or under the factory lock could wait
    // for a thread that waits for them.
    void scheduleAliasUpdate();

    // Queries on the exposed set (copies; the devices stay valid while their manager lives).
    int getExposedCount(int direction) const;
    Device* getExposedDevice(int direction, int index) const;
    bool isExposed(const Device* device) const;
    // The display name a direction of the device is exposed under; "" when it is not.
    Vesk::VString getExposedName(const Device* device, int direction) const;

    // ---- The project's "SerialMIDI" section ----
    // Replaces the exposed set by the section's; an empty or unreadable value hides every device.
    void loadFromIniFile(const Vesk::VIniFile& ini);
    // 0 for null, without a "SerialMIDI" element or without the 'SerP' device manager.
    int xmlLoad(const Vesk::VXmlElement* element);
    // Writes key "Ports" (one line of XML), or deletes it when no input is exposed.
    void saveToIniFile(Vesk::VIniFile& ini);
    // Adds a "SerialMIDI" element to parent and returns it (owned by parent).
    Vesk::VXmlElement* xmlSave(Vesk::VXmlElement& parent);

    // A factory-wide switch: while the counter is not 0, every device-model notification is
    // dropped by the factory and the serial MIDI devices. The devices themselves use the
    // per-device counter (Device::ignoreStateChanges) around their own opening and closing, so
    // that notifications about other devices still arrive. Returns the new value.
    int ignoreStateChanges(int on);
    int isIgnoringStateChanges() const { return m_ignoreCounter.load() != 0; }
    // Whether a notification about the device is to be dropped (factory-wide or per device).
    bool ignoresStateOf(const Device* device) const;

    // ---- Reactions to the 'SerP' device manager ----
    void onDeviceListChanged(unsigned typeCode) override;
    void onDeviceStateChanged(Device* device) override;
    void onDeviceAliasAssignmentsChanged(unsigned typeCode) override;

    // Whether the factory listens to the 'SerP' device manager now.
    bool isListening() const { return m_listening.load(); }

private:
    SerialMIDIFactory();

    // The deferred alias update.
    void onTimer(Vesk::VTimer* timer) override;
    // Whether some open or pending port's alias leads elsewhere now; reopens them when asked.
    bool checkAliasAssignments(bool reopen);
    // Serial MIDI devices that are not open but whose failed open left a request on the device
    // (so that it would open once present) withdraw it: nobody wants the port any more.
    void withdrawLeftRequests(const Vesk::VList<Device*>& devices);

    Vesk::VOwnedList<SerialMIDIPortDescriptor*>& exposed(int direction)
    {
        return direction ? m_inputs : m_outputs;
    }
    // Under m_listLock: the exposed descriptor of the device in that list, or -1.
    int indexOfLocked(int direction, const Device* device) const;
    // Exposes one direction; whether anything changed. Takes m_listLock.
    bool exposeDirection(int direction, Device* device, const Vesk::VString& name);
    // Listens to the 'SerP' device manager exactly while something is exposed. One thread at a
    // time applies the registration; a call meanwhile only marks it to be looked at again, so
    // a notification that hides the last device never waits for the walk it runs in (removing
    // a listener waits for the walks that may still call it).
    void syncListening();
    // change() and a manager refresh, at once (delayMs < 0) or after the delay.
    void announceChange(int delayMs);
    int totalExposed() const;

    Vesk::VOwnedList<SerialMIDIPortDescriptor*> m_inputs;   // under m_listLock
    Vesk::VOwnedList<SerialMIDIPortDescriptor*> m_outputs;  // under m_listLock
    std::atomic<int> m_ignoreCounter{0};
    std::atomic<bool> m_listening{false};  // registered with the 'SerP' device manager
    std::atomic<bool> m_listenDirty{false};
    std::atomic<bool> m_listenApplying{false};
    mutable Vesk::VLock m_listLock;
    Vesk::VTimer m_aliasTimer;
};

// A serial MIDI input: opening requests the serial device for input and listens to its real
// port; the reader thread's bytes go through the input parser to the MIDI manager.
// Threading: Open and Close as MidiDeviceBase. onSerialData runs on the port's reader thread.
// The resolved port is atomic; the device-model reactions may come from any thread and drop
// notifications the device's own opening and closing cause (the device's ignore counter).
// They never wait for the device lock: a lost port closes through unexpectedlyClosed (a no-op
// when a Close is already under way), and a move to another port is left to the factory's
// deferred alias update, because CloseImpl waits for the notification walks to leave.
class SerialMIDIInput : public MidiInputBase,
                        private SerialPort::Listener,
                        private DeviceManager::Listener,
                        private Device::Requester {
public:
    // Takes ownership of the descriptor, which must be a SerialMIDIPortDescriptor (or null).
    explicit SerialMIDIInput(MidiDeviceDescriptor* descriptor);
    ~SerialMIDIInput() override;

    Device* getExposedDevice() const { return m_device; }
    SerialPort* getResolvedSerialPort() const { return m_port.load(); }
    // While closed: withdraws the request a failed open left on the exposed device.
    void withdrawRequestIfClosed();

    void onSerialData(SerialPort& port, const unsigned char* data, int length) override;
    void onDeviceListChanged(unsigned typeCode) override;
    void onDeviceStateChanged(Device* device) override;
    void onDeviceAliasAssignmentsChanged(unsigned typeCode) override;

protected:
    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;

private:
    void lostPort(Device* port);

    Device* const m_device;  // the exposed device; not owned
    std::atomic<SerialPort*> m_port{nullptr};
};

// A serial MIDI output: opening requests the serial device for output; messages go to the port
// as they are, on the sender's thread (the port serialises writes).
// Threading: as SerialMIDIInput; send from any thread.
class SerialMIDIOutput : public MidiOutputBase,
                         private DeviceManager::Listener,
                         private Device::Requester {
public:
    explicit SerialMIDIOutput(MidiDeviceDescriptor* descriptor);
    ~SerialMIDIOutput() override;

    Device* getExposedDevice() const { return m_device; }
    SerialPort* getResolvedSerialPort() const { return m_port.load(); }
    // While closed: withdraws the request a failed open left on the exposed device.
    void withdrawRequestIfClosed();

    // The message's length when every byte was written; 0 when the port is not open, when it
    // failed, or when only part of the message went out.
    int send(const MIDIMessage& message) override;
    void onDeviceListChanged(unsigned typeCode) override;
    void onDeviceStateChanged(Device* device) override;
    void onDeviceAliasAssignmentsChanged(unsigned typeCode) override;

protected:
    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;

private:
    void lostPort(Device* port);

    Device* const m_device;  // not owned
    std::atomic<SerialPort*> m_port{nullptr};
};

// Registers serial MIDI's MIDI-manager initializer (adds the factory to a manager made after
// it). Runs from a static initialiser; named by the MIDI manager's unit so that a statically
// linked program keeps this unit.
void RegisterSerialMIDIInitializer();

}  // namespace Tr
