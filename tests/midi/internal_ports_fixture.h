// Internal ports as the test bench of the MIDI manager: a pair of ports (input and output) with
// a unique name, registered with the default internal factory, listed by the running manager
// and, on request, opened; the output's listener records what it received.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiInternalPort.h"
#include "midi/MidiManager.h"
#include "tests/support/midi_test_util.h"

namespace qxtest {

// Records every message an internal output hands on.
class OutputRecorder : public Tr::MidiInternalPortListener {
public:
    void onInternalPortMessage(Tr::MidiInternalOutPortDescriptor&, const Tr::MIDIMessage& m) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_heard.push_back(hexText(m.data, m.length));
    }
    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_heard;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_heard.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heard;
};

// A message listener that records what it saw and where it was in the call order.
class RecordingListener : public Tr::MIDIMessageListener {
public:
    explicit RecordingListener(int priority = 50, std::vector<int>* order = nullptr, int id = 0)
        : m_priority(priority), m_order(order), m_id(id)
    {
    }
    void onMIDIMessage(Tr::MIDIAlias* alias, Tr::MIDIMessage& m, int& cont) override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_heard.push_back(hexText(m.data, m.length));
        m_aliases.push_back(alias);
        m_sources.push_back(m.source);
        if (m_order)
            m_order->push_back(m_id);
        if (m_stop)
            cont = 0;
    }
    int getMIDIMessageListenerPriority() const override { return m_priority; }

    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_heard;
    }
    Tr::MIDIAlias* lastAlias() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_aliases.empty() ? nullptr : m_aliases.back();
    }
    Tr::MIDIAlias* lastSource() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_sources.empty() ? nullptr : m_sources.back();
    }
    void setStop(bool stop) { m_stop = stop; }

private:
    int m_priority;
    std::vector<int>* m_order;
    int m_id;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_heard;
    std::vector<Tr::MIDIAlias*> m_aliases;
    std::vector<Tr::MIDIAlias*> m_sources;
};

inline std::string uniquePortName(const char* stem)
{
    static std::atomic<int> counter{0};
    return std::string(stem) + " " + std::to_string(++counter);
}

// Resumes the manager (with the internal factory added) for the life of the object, and
// suspends it again when it was suspended before, so that other tests find it as it was.
struct RunningManager {
    RunningManager() : manager(Tr::MidiManager::instance())
    {
        manager->AddFactory(Tr::MidiInternalPortFactory::instance(), 0);
        wasSuspended = manager->isSuspended();
        if (wasSuspended)
            manager->SetSuspended(0, 1);
    }
    ~RunningManager()
    {
        if (wasSuspended)
            manager->SetSuspended(1, 0);
    }
    Tr::MidiManager* manager;
    bool wasSuspended = false;
};

// One internal input and output of the same name, listed by the manager.
struct InternalPair {
    explicit InternalPair(const char* stem = "Int Port")
        : manager(running.manager), name(uniquePortName(stem)), in(name.c_str()),
          out(&received, name.c_str())
    {
        Tr::MidiInternalPortFactory* factory = Tr::MidiInternalPortFactory::instance();
        factory->registerInPort(in, 1);
        factory->registerOutPort(out, 1);
        inIndex = manager->GetInDevIndexByName(name.c_str(), Tr::MidiManager::TypeInternal);
        outIndex = manager->GetOutDevIndexByName(name.c_str(), Tr::MidiManager::TypeInternal);
    }
    ~InternalPair()
    {
        if (inIndex >= 0)
            manager->CloseInDevice(inIndex, 1);
        if (outIndex >= 0)
            manager->CloseOutDevice(outIndex, 1);
        Tr::MidiInternalPortFactory::instance()->unregisterPort(in, 1);
        Tr::MidiInternalPortFactory::instance()->unregisterPort(out, 1);
    }
    void open()
    {
        ASSERT_GE(inIndex, 0);
        ASSERT_GE(outIndex, 0);
        ASSERT_EQ(manager->OpenInDevice(inIndex, nullptr), 1);
        ASSERT_EQ(manager->OpenOutDevice(outIndex, nullptr), 1);
    }
    Tr::MIDIAlias* inAlias() { return manager->GetDeviceAlias(inIndex, 1); }
    Tr::MIDIAlias* outAlias() { return manager->GetDeviceAlias(outIndex, 0); }
    // Pushes the bytes into the internal input, as if they came from a cable.
    int push(const std::string& hex)
    {
        Bytes bytes = hexBytes(hex);
        Tr::MIDIMessage m(bytes.data(), static_cast<int>(bytes.size()));
        return in.sendMessage(m);
    }

    RunningManager running;  // first: resumed before the ports, suspended after them
    Tr::MidiManager* manager;
    std::string name;
    OutputRecorder received;
    Tr::MidiInternalInPortDescriptor in;
    Tr::MidiInternalOutPortDescriptor out;
    int inIndex = -1;
    int outIndex = -1;
};

inline int sendHex(Tr::MidiManager* manager, Tr::MIDIAlias* alias, const std::string& hex)
{
    Bytes bytes = hexBytes(hex);
    Tr::MIDIMessage m(bytes.data(), static_cast<int>(bytes.size()));
    return manager->sendMessage(alias, m);
}

} // namespace qxtest
