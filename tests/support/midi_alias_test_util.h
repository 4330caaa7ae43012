// Helpers for tests of MIDI aliases: a fixture that gives each test its own alias manager (and,
// on request, its own MIDI manager), a listener that logs the alias events in order, and a
// requester object.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiAlias.h"
#include "midi/MidiManager.h"

namespace qxtest {

// Logs "created:<name>", "assigned:<name>" and "list" in delivery order; thread-safe.
class AliasEventLog : public Tr::MIDIAliasManager::Listener {
public:
    void onMIDIAliasListChanged() override { push("list"); }
    void onMIDIAliasCreated(Tr::MIDIAlias* alias) override
    {
        push("created:" + std::string(alias->getName().c_str()));
    }
    void onMIDIAliasAssignmentChanged(Tr::MIDIAlias* alias) override
    {
        push("assigned:" + std::string(alias->getName().c_str()));
    }

    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_events;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.clear();
    }

private:
    void push(const std::string& event)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(event);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A requester with nothing of its own; its destructor withdraws its requests and uses.
class TestRequester : public Tr::MIDIDeviceRequester {};

// Each test starts with a fresh alias manager that is the process's instance and no MIDI
// manager; withMidiManager() adds a fresh one. Both are deleted after the test.
class AliasManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (Tr::MidiManager::IsInstanceAllocated())
            delete Tr::MidiManager::instance();
        if (Tr::MIDIAliasManager::isInstanceAllocated())
            delete Tr::MIDIAliasManager::instance();
        manager.reset(new Tr::MIDIAliasManager());
        ASSERT_EQ(Tr::MIDIAliasManager::instance(), manager.get());
        manager->addListener(&log);
    }
    void TearDown() override
    {
        midi.reset();
        manager.reset();
    }

    Tr::MidiManager* withMidiManager()
    {
        midi.reset(new Tr::MidiManager());
        EXPECT_EQ(Tr::MidiManager::instance(), midi.get());
        return midi.get();
    }

    Tr::MIDIAlias* in(const char* name) { return manager->getAliasByName(name, Tr::aliasTypeMidiIn, 1); }
    Tr::MIDIAlias* out(const char* name) { return manager->getAliasByName(name, Tr::aliasTypeMidiOut, 1); }

    AliasEventLog log;
    std::unique_ptr<Tr::MIDIAliasManager> manager;
    std::unique_ptr<Tr::MidiManager> midi;
};

}  // namespace qxtest
