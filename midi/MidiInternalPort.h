// MidiInternalPort: ports that code inside the process offers as MIDI ports of the system, with
// no operating-system port behind them. A module registers an internal input and output with
// MidiInternalPortFactory; the MIDI manager lists, opens and closes them like any port. What the
// system sends to the output reaches the module's listener; what the module pushes into its
// input descriptor reaches the input parser as if it came from a cable. Tests use them as ports
// that appear, vanish, refuse to open and carry bytes.
#pragma once

#include <atomic>

#include "base/vownedlist.h"
#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"

namespace Tr {

class MidiInternalOutPortDescriptor;
class MidiInternalInput;

// The module behind an internal output: told every message sent to it, on the sender's thread.
// Never entered twice at once for one output: messages sent meanwhile (from the listener or
// another thread) are queued and handed on after the current call.
class MidiInternalPortListener {
public:
    virtual ~MidiInternalPortListener();
    virtual void onInternalPortMessage(MidiInternalOutPortDescriptor& port,
                                       const MIDIMessage& message) = 0;
};

// An internal output port: a descriptor with the listener that receives what is sent to it.
// Every internal descriptor constructed takes the next process-wide device id (from 1), its
// serial the id in 8 hex digits; a clone keeps both.
class MidiInternalOutPortDescriptor : public MidiDeviceDescriptor {
public:
    MidiInternalOutPortDescriptor();
    MidiInternalOutPortDescriptor(MidiInternalPortListener* listener, const Vesk::VString& name,
                                  const Vesk::VString& manufacturer = Vesk::VString(),
                                  const Vesk::VString& interfaceId = Vesk::VString());
    void set(MidiInternalPortListener* listener, const Vesk::VString& name,
             const Vesk::VString& manufacturer = Vesk::VString(),
             const Vesk::VString& interfaceId = Vesk::VString());

    MidiDeviceDescriptor* Clone() const override;
    MidiInternalPortListener* getListener() const { return m_listener; }

    // Test switches for the registered port: every manager port of this direction whose
    // descriptor Matches this one refuses to open, or fails every send.
    void disallowOpeningForTesting(int on);
    void setFailingForTesting(int on);

private:
    MidiInternalPortListener* m_listener = nullptr;  // not owned
};

// An internal input port: a descriptor through which the module pushes MIDI into the system.
// Every one in existence (clones included) is listed process-wide, so that an internal input
// that opens can find the descriptors that feed it.
// Threading: sendMessage from any thread; the open input is atomic and an input is not freed
// while a sendMessage may still use it.
class MidiInternalInPortDescriptor : public MidiDeviceDescriptor {
public:
    MidiInternalInPortDescriptor();
    MidiInternalInPortDescriptor(const Vesk::VString& name,
                                 const Vesk::VString& manufacturer = Vesk::VString(),
                                 const Vesk::VString& interfaceId = Vesk::VString());
    MidiInternalInPortDescriptor(const MidiInternalInPortDescriptor& other);
    MidiInternalInPortDescriptor& operator=(const MidiInternalInPortDescriptor&) = delete;
    ~MidiInternalInPortDescriptor() override;
    void set(const Vesk::VString& name, const Vesk::VString& manufacturer = Vesk::VString(),
             const Vesk::VString& interfaceId = Vesk::VString());

    MidiDeviceDescriptor* Clone() const override;
    // Hands the bytes to the open input's parser on the calling thread; 1 when the parser took
    // them, 0 without an open input (the message is dropped).
    virtual int sendMessage(const MIDIMessage& message);
    // The open input, or null.
    MidiInputBase* getMidiInputBase() const;

    // Test switches: the port refuses to open; or its device stops handing on what it parses.
    void disallowOpeningForTesting(int on);
    void setFailingForTesting(int on);

private:
    friend class MidiInternalInput;
    friend class MidiInternalPortFactory;
    std::atomic<MidiInternalInput*> m_input{nullptr};
};

// The factory of internal ports. The default instance (type 'IntM', "Internal") is added to the
// MIDI manager when it starts; further factories with their own type code can be made.
// Invariants: at most one registered port per direction and device id.
// Threading: the registered lists are guarded by the factory lock; registering refreshes the
// manager outside that lock.
class MidiInternalPortFactory : public MidiDeviceFactory {
public:
    static constexpr unsigned int DefaultType = 0x4D746E49;  // 'IntM'

    static MidiInternalPortFactory* instance();
    static int IsInstanceAllocated();

    // The first default-constructed factory becomes the instance.
    MidiInternalPortFactory();
    // A further factory; with add it adds itself to the MIDI manager (refreshing).
    MidiInternalPortFactory(unsigned int type, const Vesk::VString& name, int add);
    ~MidiInternalPortFactory() override;

    // Registers a clone of the port; with refresh the manager refreshes its lists at once. The
    // port's position among the registered ports of its direction (an existing registration's
    // when the port is registered already, which changes nothing).
    int registerOutPort(MidiInternalOutPortDescriptor& port, int refresh);
    int registerInPort(MidiInternalInPortDescriptor& port, int refresh);
    // Removes the registration of that direction and device id; nothing when absent.
    void unregisterPort(MidiDeviceDescriptor& port, int refresh);
    int isPortRegistered(const MidiDeviceDescriptor& port);
    int IndexOf(const MidiDeviceDescriptor& port);

    void recreateCache(int direction, Vesk::VList<MidiDeviceDescriptor*>& list) override;
    int GetNumDevs(int direction) override;
    unsigned int GetType() const override { return m_type; }
    Vesk::VString GetTypeName(int direction) const override;
    MidiDeviceBase* CreateDevice(MidiDeviceDescriptor* descriptor) override;

private:
    void changed(int refresh);

    Vesk::VOwnedList<MidiInternalOutPortDescriptor*> m_outPorts;  // under the factory lock
    Vesk::VOwnedList<MidiInternalInPortDescriptor*> m_inPorts;    // under the factory lock
    const unsigned int m_type;
    const Vesk::VString m_name;
};

// The device of an internal input: opening connects it to the descriptors of its port.
class MidiInternalInput : public MidiInputBase {
public:
    explicit MidiInternalInput(MidiDeviceDescriptor* descriptor);
    // Closes, then waits until no sendMessage can still be using this input.
    ~MidiInternalInput() override;

    void setRefuseOpening(int on) { m_refuseOpening.store(on); }
    // On: the data listener is parked, so parsed messages go nowhere; off: it comes back.
    void setFailingModeForTesting(int on);

protected:
    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;

private:
    std::atomic<int> m_refuseOpening{0};
    std::atomic<DataListener*> m_parked{nullptr};
};

// The device of an internal output: hands what is sent to the port's listener, one message at
// a time, queueing what arrives meanwhile.
// Threading: send from any thread; the first sender delivers, later ones queue their bytes
// under the pending lock, which is never held while the listener runs.
class MidiInternalOutput : public MidiOutputBase {
public:
    static constexpr int PendingGrowth = 64;
    static constexpr int MaxPendingPasses = 9999;

    explicit MidiInternalOutput(MidiDeviceDescriptor* descriptor);
    ~MidiInternalOutput() override;

    int send(const MIDIMessage& message) override;

    void setRefuseOpening(int on) { m_refuseOpening.store(on); }
    void setFailing(int on) { m_failing.store(on); }

protected:
    int OpenImpl(Vesk::VStringList* errors) override;
    int CloseImpl(void* handle) override;

private:
    void queue(const MIDIMessage& message);
    void sendPendingMessages();
    // Calls the listener with the bytes; false when the device was closed meanwhile.
    bool handOn(const unsigned char* bytes, int count);

    std::atomic<int> m_refuseOpening{0};
    std::atomic<int> m_failing{0};
    std::atomic<int> m_depth{0};
    Vesk::VLock m_pendingLock;
    unsigned char* m_pending = nullptr;  // under m_pendingLock
    int m_pendingLength = 0;
    int m_pendingCapacity = 0;
    std::atomic<int> m_pendingBytes{0};
    // The deliverer's own buffer for splitting the pending bytes; used by the delivering call
    // only.
    unsigned char* m_work = nullptr;
    int m_workCapacity = 0;
};

// Registers one initializer that adds the internal port factory (done once while the library
// loads). The MIDI manager's unit names it so that a statically linked program always carries
// this unit.
void RegisterMidiInternalPortInitializer();

} // namespace Tr
