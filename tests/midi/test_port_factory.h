// A port factory for tests of the MIDI manager: its ports appear and vanish when the test says
// so, a port can be made to refuse opening, and its devices record what they were sent.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiBase.h"
#include "midi/MidiDeviceFactory.h"

namespace qxtest {

class TestPortFactory;

struct TestPort {
    std::string name;
    std::string serial{};  // none unless given
    bool refuseOpen = false;
};

// Open succeeds unless the factory says the port refuses; counts opens and closes.
template <class Base>
class TestPortDevice : public Base {
public:
    TestPortDevice(TestPortFactory& factory, Tr::MidiDeviceDescriptor* descriptor)
        : Base(descriptor), m_factory(factory)
    {
    }
    ~TestPortDevice() override { this->Close(); }

protected:
    int OpenImpl(Vesk::VStringList*) override;
    int CloseImpl(void*) override { return 1; }

private:
    TestPortFactory& m_factory;
};

class TestPortInput : public TestPortDevice<Tr::MidiInputBase> {
public:
    using TestPortDevice::TestPortDevice;
};

class TestPortOutput : public TestPortDevice<Tr::MidiOutputBase> {
public:
    using TestPortDevice::TestPortDevice;
    int send(const Tr::MIDIMessage&) override { return this->isOpen(); }
};

class TestPortFactory : public Tr::MidiDeviceFactory {
public:
    static constexpr unsigned int Type = 0x50545354;  // 'TSTP'

    explicit TestPortFactory(unsigned int type = Type) : m_type(type) { setCacheLifetimeMs(0); }

    void setPorts(int isIn, std::vector<TestPort> ports)
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            (isIn ? m_inputs : m_outputs) = std::move(ports);
        }
        change();
    }
    void setRefuseOpen(const std::string& name, bool refuse)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (auto* list : {&m_inputs, &m_outputs})
            for (TestPort& p : *list)
                if (p.name == name)
                    p.refuseOpen = refuse;
    }
    bool refuses(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        for (auto* list : {&m_inputs, &m_outputs})
            for (TestPort& p : *list)
                if (p.name == name)
                    return p.refuseOpen;
        return true;  // a port that is gone cannot be opened
    }

    void recreateCache(int direction, Vesk::VList<Tr::MidiDeviceDescriptor*>& list) override
    {
        list.clearAndDelete();
        std::lock_guard<std::mutex> hold(m_mutex);
        const std::vector<TestPort>& ports = direction ? m_inputs : m_outputs;
        for (size_t i = 0; i < ports.size(); ++i)
            list.add(new Tr::MidiDeviceDescriptor(this, direction, static_cast<int>(i),
                                                  ports[i].name.c_str(), ports[i].serial.c_str(),
                                                  "", "", ""));
    }
    unsigned int GetType() const override { return m_type; }
    Vesk::VString GetTypeName(int direction) const override
    {
        return direction ? "Test Input" : "Test Output";
    }
    Tr::MidiDeviceBase* CreateDevice(Tr::MidiDeviceDescriptor* descriptor) override
    {
        if (!descriptor)
            return nullptr;
        if (descriptor->isInput())
            return new TestPortInput(*this, descriptor->Clone());
        return new TestPortOutput(*this, descriptor->Clone());
    }

    std::atomic<int> opens{0};

private:
    const unsigned int m_type;
    std::mutex m_mutex;
    std::vector<TestPort> m_inputs;
    std::vector<TestPort> m_outputs;
};

template <class Base>
int TestPortDevice<Base>::OpenImpl(Vesk::VStringList*)
{
    if (m_factory.refuses(this->GetName().c_str()))
        return 0;
    ++m_factory.opens;
    this->setHandle(this);
    return 1;
}

}  // namespace qxtest
