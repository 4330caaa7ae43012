// Helpers for tests that drive the MIDI service stand-in: building packet lists, reading them
// back, recording what read procedures receive, and fake devices that unplug themselves.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi_service.h"

namespace qxtest {

struct Packet {
    qxplatform::MidiTimeStamp time;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Packet& other) const {
        return time == other.time && bytes == other.bytes;
    }
};

// The packets of a list, walked the way the platform's callers walk them.
inline std::vector<Packet> packetsOf(const qxplatform::MidiPacketList* list) {
    std::vector<Packet> packets;
    const qxplatform::MidiPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i) {
        const std::uint8_t* data = packet->data;
        packets.push_back({packet->timeStamp, std::vector<std::uint8_t>(data, data + packet->length)});
        packet = qxplatform::midiPacketNext(packet);
    }
    return packets;
}

// A packet list in a buffer of its own; add() reports whether the packet fitted.
class PacketListBuilder {
public:
    explicit PacketListBuilder(std::size_t size = 272) : m_buffer(size) {
        m_current = qxplatform::midiPacketListInit(list());
    }
    bool add(qxplatform::MidiTimeStamp time, const std::vector<std::uint8_t>& bytes) {
        qxplatform::MidiPacket* next = qxplatform::midiPacketListAdd(
            list(), m_buffer.size(), m_current, time, bytes.size(), bytes.data());
        if (next)
            m_current = next;
        return next != nullptr;
    }
    qxplatform::MidiPacketList* list() {
        return reinterpret_cast<qxplatform::MidiPacketList*>(m_buffer.data());
    }

private:
    std::vector<std::uint8_t> m_buffer;
    qxplatform::MidiPacket* m_current;
};

// What one read procedure call received.
struct ReadCall {
    std::thread::id thread;
    void* readRefCon;
    void* connRefCon;
    std::vector<Packet> packets;
};

// Records the calls of its read procedure; pass the recorder as the read refCon.
class ReadRecorder {
public:
    static void readProc(const qxplatform::MidiPacketList* list, void* readRefCon,
                         void* connRefCon) {
        auto* self = static_cast<ReadRecorder*>(readRefCon);
        std::lock_guard<std::mutex> hold(self->m_mutex);
        self->m_calls.push_back({std::this_thread::get_id(), readRefCon, connRefCon, packetsOf(list)});
    }
    std::vector<ReadCall> calls() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_calls;
    }
    // Every packet received, in order.
    std::vector<Packet> packets() {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<Packet> all;
        for (const ReadCall& call : m_calls)
            all.insert(all.end(), call.packets.begin(), call.packets.end());
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<ReadCall> m_calls;
};

inline qxplatform::MidiObjectInfo namedObject(const std::string& name,
                                              std::optional<std::int32_t> uniqueId = std::nullopt) {
    qxplatform::MidiObjectInfo info;
    info.name = name;
    info.uniqueId = uniqueId;
    return info;
}

// A device of one entity with the given sources and destinations.
inline qxplatform::MidiDeviceInfo simpleDevice(const std::string& name,
                                               std::vector<qxplatform::MidiObjectInfo> sources,
                                               std::vector<qxplatform::MidiObjectInfo> destinations) {
    qxplatform::MidiDeviceInfo device;
    device.properties.name = name;
    device.entities.resize(1);
    device.entities[0].properties.name = name;
    device.entities[0].sources = std::move(sources);
    device.entities[0].destinations = std::move(destinations);
    return device;
}

// A fake device plugged in for the life of the object.
class ScopedMidiDevice {
public:
    explicit ScopedMidiDevice(const qxplatform::MidiDeviceInfo& info) {
        status = qxplatform::midiTestAddDevice(info, &added);
    }
    ~ScopedMidiDevice() {
        if (status == qxplatform::kMidiNoError)
            qxplatform::midiTestRemoveDevice(added.device);
    }
    ScopedMidiDevice(const ScopedMidiDevice&) = delete;
    ScopedMidiDevice& operator=(const ScopedMidiDevice&) = delete;

    qxplatform::MidiEndpointRef source(std::size_t i = 0) const { return added.sources.at(i); }
    qxplatform::MidiEndpointRef destination(std::size_t i = 0) const {
        return added.destinations.at(i);
    }

    qxplatform::MidiStatus status;
    qxplatform::MidiAddedDevice added;
};

// A client without notifications, disposed of with the object.
class ScopedMidiClient {
public:
    explicit ScopedMidiClient(const char* name = "test client",
                              qxplatform::MidiNotifyProc notify = nullptr, void* refCon = nullptr) {
        status = qxplatform::midiClientCreate(name, notify, refCon, &ref);
    }
    ~ScopedMidiClient() {
        if (ref)
            qxplatform::midiClientDispose(ref);
    }
    ScopedMidiClient(const ScopedMidiClient&) = delete;
    ScopedMidiClient& operator=(const ScopedMidiClient&) = delete;

    qxplatform::MidiStatus status;
    qxplatform::MidiClientRef ref = 0;
};

// The UTF-8 text of a string property, or nullopt with the status when it cannot be read.
inline std::optional<std::string> stringProperty(qxplatform::MidiObjectRef object,
                                                 qxplatform::MidiProperty property,
                                                 qxplatform::MidiStatus* status = nullptr) {
    const qxplatform::CFStr* value = nullptr;
    const qxplatform::MidiStatus rc = qxplatform::midiObjectGetStringProperty(object, property, &value);
    if (status)
        *status = rc;
    if (rc != qxplatform::kMidiNoError)
        return std::nullopt;
    char buffer[1024];
    const bool ok = qxplatform::cfStrGetUTF8(value, buffer, sizeof buffer);
    qxplatform::cfStrRelease(value);
    return ok ? std::optional<std::string>(buffer) : std::nullopt;
}

}  // namespace qxtest
