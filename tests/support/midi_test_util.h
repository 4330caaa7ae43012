// Helpers for tests of the MIDI layer: bytes written as hex text, an input port without a native
// side whose parsed messages are recorded, a factory with a scripted port list and a clock the
// test drives, and a recorder of the messages sent through ErrorMessages.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"
#include "system/errormessages.h"

namespace qxtest {

using Bytes = std::vector<unsigned char>;

// "90 3C 7F" -> {0x90, 0x3C, 0x7F}.
inline Bytes hexBytes(const std::string& text)
{
    Bytes out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline std::string hexText(const unsigned char* data, int length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < length; ++i) {
        if (i)
            out += ' ';
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string hexText(const Bytes& bytes)
{
    return hexText(bytes.data(), static_cast<int>(bytes.size()));
}

// One message as the listener saw it.
struct HeardMessage {
    std::string bytes;
    unsigned long long timestamp;
    Tr::MIDIAlias* source;
};

// Records every parsed message; thread-safe so that threaded tests can use it too.
class MessageRecorder : public Tr::MidiInputBase::DataListener {
public:
    void onMidiDeviceMessage(Tr::MidiInputBase*, const Tr::MIDIMessage& message) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_heard.push_back({hexText(message.data, message.length), message.timestamp, message.source});
    }

    std::vector<HeardMessage> heard() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_heard;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const HeardMessage& m : heard())
            out.push_back(m.bytes);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_heard.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<HeardMessage> m_heard;
};

// An input port whose native side is a flag: open and close always succeed.
class TestInput : public Tr::MidiInputBase {
public:
    explicit TestInput(Tr::MidiDeviceDescriptor* descriptor = nullptr) : MidiInputBase(descriptor) {}
    ~TestInput() override { Close(); }

    int feed(const Bytes& bytes, unsigned long long timestamp = 0, Tr::MIDIAlias* source = nullptr)
    {
        const Tr::MIDIMessage chunk(bytes.data(), static_cast<int>(bytes.size()), timestamp, source);
        return parseAndDispatch(chunk);
    }
    int feed(const std::string& hex, unsigned long long timestamp = 0)
    {
        return feed(hexBytes(hex), timestamp);
    }

protected:
    int OpenImpl(Vesk::VStringList*) override
    {
        setHandle(this);
        return 1;
    }
    int CloseImpl(void*) override { return 1; }
};

// Collects what reaches ErrorMessages while it lives.
class HeardErrors : public Vesk::ErrorMessageCallback {
public:
    HeardErrors() { Vesk::ErrorMessages::addListener(this); }
    ~HeardErrors() override { Vesk::ErrorMessages::removeListener(this); }

    void onMessage(Vesk::ErrorMessageType type, const Vesk::VString& text) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lines.push_back(std::to_string(type) + ":" + text.c_str());
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A port the scripted factory lists.
struct ScriptedPort {
    ScriptedPort(std::string n, std::string s = "", std::string i = "", std::string m = "",
                 std::string p = "")
        : name(std::move(n)), serial(std::move(s)), interfaceId(std::move(i)),
          manufacturer(std::move(m)), publicName(std::move(p))
    {
    }
    std::string name;
    std::string serial;
    std::string interfaceId;
    std::string manufacturer;
    std::string publicName;
};

// A factory whose enumeration returns the scripted ports and counts the enumerations; its cache
// clock is a number the test sets.
class ScriptedFactory : public Tr::MidiDeviceFactory {
public:
    std::vector<ScriptedPort> inputs;
    std::vector<ScriptedPort> outputs;
    int enumerations = 0;  // recreateCache calls, both directions counted
    unsigned int clock = 0;

    void recreateCache(int direction, Vesk::VList<Tr::MidiDeviceDescriptor*>& list) override
    {
        ++enumerations;
        list.clearAndDelete();
        const std::vector<ScriptedPort>& ports = direction ? inputs : outputs;
        for (size_t i = 0; i < ports.size(); ++i) {
            const ScriptedPort& p = ports[i];
            list.add(new Tr::MidiDeviceDescriptor(this, direction, static_cast<int>(i),
                                                  p.name.c_str(), p.serial.c_str(),
                                                  p.interfaceId.c_str(), p.publicName.c_str(),
                                                  p.manufacturer.c_str()));
        }
    }
    unsigned int GetType() const override { return 0x54534554; }
    Vesk::VString GetTypeName(int direction) const override
    {
        return direction ? "Test Input" : "Test Output";
    }
    Tr::MidiDeviceBase* CreateDevice(Tr::MidiDeviceDescriptor* descriptor) override
    {
        if (!descriptor)
            return nullptr;
        if (descriptor->isInput())
            return new TestInput(descriptor->Clone());
        return nullptr;
    }

protected:
    unsigned int getCacheClockMs() const override { return clock; }
};

}  // namespace qxtest
