// Serial ports: the one device type of the device model (type code 'SerP'). A SerialPort holds
// the port parameters, opens the port's device through POSIX terminal I/O, reads it on a
// thread of its own and hands the bytes to its data listeners; writes go out on the caller's
// thread. SerialPortManager lists the ports and refreshes on hotplug events. Serial MIDI, the
// serial-port actions and the front end's port settings use them.
#pragma once

#include <atomic>

#include "midi/device_lists.h"
#include "system/hotplugwatcher.h"

namespace Tr {

constexpr unsigned SerialPortTypeCode = makeDeviceTypeCode('S', 'e', 'r', 'P');

// A real serial port (named by its device path) or a serial-port alias (named by the user).
// Every one carries an input and an output side (PropInput, PropOutput).
// Invariants: while the port is open, exactly one descriptor and one reader thread belong to
// it; a descriptor is closed only after every thread using it (the reader, writers, flush) has
// left it. An alias never opens a descriptor: writes and listeners go to its real port.
// Threading: the device operations follow Device's contract. Data listeners are called on the
// reader thread (named after the port followed by " SerPort Thread"); they may be added and
// removed from any thread, and a listener removed outside a delivery is not called after
// removeListener returns. write and flush may be called from any thread: writes are
// serialised, so the bytes of one call never interleave with another's. Closing wakes the
// reader at once and never waits for a listener to return; only the destructor waits for the
// reader thread to end.
class SerialPort : public Device {
public:
    enum Parity : int { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };
    enum StopBits : int { StopBitsOne = 0, StopBitsOneAndHalf = 1, StopBitsTwo = 2 };

    static constexpr int DefaultBaudRate = 19200;
    static constexpr int DefaultDataBits = 8;
    static constexpr int DefaultBufferSize = 512;

    class Listener {
    public:
        virtual ~Listener() = default;
        // On the port's reader thread; data is valid only during the call.
        virtual void onSerialData(SerialPort& port, const unsigned char* data, int length) = 0;
    };

    class Impl;

    SerialPort(DeviceManager* manager, const Vesk::VString& name, unsigned properties);
    ~SerialPort() override;

    // The device as a serial port when it is one and not destroyed; else null.
    static SerialPort* cast(Device* device);
    static const SerialPort* cast(const Device* device);

    // Listeners go on real ports only: adding one to an alias does nothing.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    bool hasListener(Listener* listener) const;
    // Hands the bytes to every listener in order.
    void onData(const unsigned char* data, int length);

    // Writes every byte to the real port behind this device, continuing after partial writes:
    // the length on success, -1 on an error, the bytes written so far when the port closes
    // meanwhile, 0 when the port is not open for output or no real port is behind an alias.
    int write(const unsigned char* data, int length);
    int write(const Vesk::VString& text);
    // Waits until the output is transmitted (tcdrain); 0 when nothing is open.
    int flush();

    // True when a value changed. A changed real port is closed, and reopened for its requests
    // 10 ms later; a changed alias keeps the values as its own configuration.
    bool setPortParams(int baudRate, int dataBits, Parity parity, StopBits stopBits,
                       int bufferSize, int commit);
    // Takes effect the next time the port opens.
    void setBufferSize(int size);
    int getBufferSize() const { return m_bufferSize.load(); }
    int getBaudRate() const { return m_baudRate.load(); }
    int getDataBits() const { return m_dataBits.load(); }
    Parity getParity() const { return static_cast<Parity>(m_parity.load()); }
    StopBits getStopBits() const { return static_cast<StopBits>(m_stopBits.load()); }
    // Whether a descriptor is open (also while it is open for one side only).
    bool isPortOpen() const;

    Vesk::VString toString() const;
    static Vesk::VString parity2string(Parity parity);
    static Parity string2parity(const Vesk::VString& text);
    static Vesk::VString stopbits2string(StopBits stopBits);
    static StopBits string2stopbits(const Vesk::VString& text);

    int openImpl(int& input, int& output) override;
    int closeImpl(int& input, int& output) override;
    void assign(Device* fresh) override;
    int saveConfig(Vesk::VXmlElement& element) override;
    int loadConfig(const Vesk::VXmlElement& element, int commit) override;
    int loadConfig(const Device* from, int commit) override;

private:
    friend class SerialPortManager;
    friend class Impl;

    // The reader thread gave the port up: unless the port was opened or closed since (the
    // generation tells), the state becomes pending. Runs on the reader thread.
    void readerGaveUp(unsigned generation);
    bool hasDefaultParams() const;

    Vesk::VSnapshotList<Listener*> m_listeners;
    std::atomic<int> m_baudRate{DefaultBaudRate};
    std::atomic<int> m_dataBits{DefaultDataBits};
    std::atomic<int> m_parity{ParityNone};
    std::atomic<int> m_stopBits{StopBitsOne};
    std::atomic<int> m_bufferSize{DefaultBufferSize};
    Impl* m_impl;
};

// Lists the serial ports (through the platform's serial-port registry) and refreshes when
// serial ports arrive or go.
// Threading: as DeviceManager; the hotplug callbacks run on the "VTimerManager" thread.
class SerialPortManager : public DeviceManager, private HotplugWatcher::Listener {
public:
    SerialPortManager();
    ~SerialPortManager() override;

    void refreshImpl(Vesk::VOwnedList<Device*>& collection) override;
    Device* createDeviceImpl(const Vesk::VString& name, unsigned properties) override;
    // Serial ports have no router.
    DeviceRouter* createRouter() const override;

private:
    void hotplugOccurred(HotplugWatcher::Type type) override;
    void hotplugPolling(HotplugWatcher::Type type) override;
    HotplugWatcher::Type hotplugGetTypes() override;
};

class SerialPortManagerFactory : public DeviceTypes::Factory {
public:
    DeviceManager* createDeviceManager() override;
};

// Registered with DeviceTypes when the library loads.
extern SerialPortManagerFactory serialPortManagerFactory;

}  // namespace Tr
