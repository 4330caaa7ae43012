#include "frontend/serial_capture.h"

#include <cstring>

#include "frontend/qx_highlevel.h"

namespace Tr {

namespace {

std::mutex serialCaptureInstanceLock;
MySerialPortListener* serialCaptureInstance = nullptr;  // under serialCaptureInstanceLock

}  // namespace

MySerialPortListener::~MySerialPortListener() {
    {
        // A capture started after the shutdown registry deleted this one makes a new one
        // instead of reaching a freed object.
        std::lock_guard<std::mutex> hold(serialCaptureInstanceLock);
        if (serialCaptureInstance == this)
            serialCaptureInstance = nullptr;
    }
    detach();
}

MySerialPortListener* MySerialPortListener::instance() {
    std::lock_guard<std::mutex> hold(serialCaptureInstanceLock);
    if (!serialCaptureInstance)
        serialCaptureInstance = new MySerialPortListener;
    return serialCaptureInstance;
}

MySerialPortListener* MySerialPortListener::existingInstance() {
    std::lock_guard<std::mutex> hold(serialCaptureInstanceLock);
    return serialCaptureInstance;
}

void MySerialPortListener::attach(SerialPort* port) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (port == m_port)
        return;
    if (m_port)
        m_port->removeListener(this);
    m_port = port;
    if (m_port)
        m_port->addListener(this);
}

void MySerialPortListener::detach() {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_port)
        m_port->removeListener(this);
    m_port = nullptr;
}

SerialPort* MySerialPortListener::getPort() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_port;
}

Vesk::VString MySerialPortListener::captureText(int notation, const unsigned char* bytes, int count) {
    if (!bytes || count <= 0)
        return Vesk::VString();
    if (notation == Hexdump)
        return Vesk::VString::toHexDump(bytes, count);
    if (notation == ASCII) {
        const void* zero = std::memchr(bytes, 0, static_cast<size_t>(count));
        const int length = zero ? static_cast<int>(static_cast<const unsigned char*>(zero) - bytes) : count;
        return Vesk::VString(reinterpret_cast<const char*>(bytes), length).escape(false, true);
    }
    Vesk::VString text;
    for (int i = 0; i < count; ++i) {
        text += i == 0 ? "0x" : " 0x";
        text += Vesk::VString::toHex(bytes[i]);
    }
    return text;
}

void MySerialPortListener::onSerialData(SerialPort&, const unsigned char* bytes, int count) {
    if (!bytes || count <= 0)
        return;
    // Never makes a facade from a reader thread: without one there is nobody to show it to.
    QXHighLevel* facade = QXHighLevel::existingInstance();
    if (!facade)
        return;
    const int notation = m_notation.load();
    facade->getEventQueue().getCallbacks().enqueue(EventType, notation,
                                                                    captureText(notation, bytes, count));
}

}  // namespace Tr
