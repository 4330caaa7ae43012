// MySerialPortListener: the capture of incoming serial data for the serial-port action editor.
// Attached as data listener to one serial port at a time, it turns every chunk the port's
// reader delivers into text in the editor's notation and posts it to the front end's event
// queue as one record of type 24 (first integer: the notation). The serial-port natives make
// one for the process on the first capture and move it between ports.
//
// Threading: attach, detach and the notation from any Java thread (attach and detach are
// serialised by the listener's own lock); onSerialData on the captured port's reader thread.
// The notation is atomic, so a chunk is shown in the notation set before or after it, never in
// a torn one. Detaching returns only when no delivery to this listener is under way any more.
#pragma once

#include <atomic>
#include <mutex>

#include "base/vstring.h"
#include "midi/serialport.h"
#include "system/autodelete.h"

namespace Tr {

class MySerialPortListener : public Vesk::AutoDelete, public SerialPort::Listener {
public:
    // The notations of the serial-port action.
    enum Notation : int { ASCII = 0, Numbers = 1, Hexdump = 2 };
    static constexpr int EventType = 24;

    MySerialPortListener() = default;
    // Detaches from its port (the shutdown registry deletes it while reader threads may run)
    // and stops being the process's instance.
    ~MySerialPortListener() override;

    // The process's capture listener, made by the first call; existingInstance never makes one.
    static MySerialPortListener* instance();
    static MySerialPortListener* existingInstance();
    MySerialPortListener(const MySerialPortListener&) = delete;
    MySerialPortListener& operator=(const MySerialPortListener&) = delete;

    void setNotation(int notation) { m_notation.store(notation); }
    int getNotation() const { return m_notation.load(); }
    // Becomes the data listener of the port (leaving its previous one); nothing when it is
    // attached to that port already. An alias takes no listeners: nothing is captured then.
    void attach(SerialPort* port);
    // Leaves its port and forgets it; nothing when not attached.
    void detach();
    SerialPort* getPort() const;

    // On the port's reader thread: the chunk as text, posted to the facade's event queue.
    void onSerialData(SerialPort& port, const unsigned char* bytes, int count) override;

    // The text of a chunk: Hexdump as two upper-case hex digits per byte with single blanks;
    // ASCII up to the first zero byte, escaped (backslash escapes for 7 to 13 and the backslash,
    // "\xHH" for the other control bytes and those from 0x80); any other notation "0x41 0x0A".
    static Vesk::VString captureText(int notation, const unsigned char* bytes, int count);

private:
    mutable std::mutex m_lock;
    SerialPort* m_port = nullptr;  // not owned; under m_lock
    std::atomic<int> m_notation{ASCII};
};

}  // namespace Tr
