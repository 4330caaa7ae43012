// The MIDI service's default backend: nothing outside the process. Devices are fakes that
// tests plug in and out; what is sent to a device's destination is kept for tests to read.
#include <cstring>
#include <map>
#include <mutex>

#include "platform/midi_service_backend.h"

namespace qxplatform {

namespace {

// Threading: every operation may run on any thread; m_mutex guards the host pointer and the
// log and is never held while calling the host.
class InProcessBackend final : public MidiServiceBackend {
public:
    const char* name() const override { return "in-process"; }

    MidiStatus start(MidiServiceHost* host) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_host = host;
        return kMidiNoError;
    }

    void stop() override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_host = nullptr;
    }

    MidiStatus virtualEndpointCreated(MidiEndpointRef, bool, const std::string&) override {
        return kMidiNoError;
    }
    void virtualEndpointDisposed(MidiEndpointRef) override {}
    void virtualSourceReceived(MidiEndpointRef, const MidiPacketList*) override {}
    void deviceSourceConnected(MidiEndpointRef, bool) override {}

    // Only the service calls this, and only for a destination of a device it lists.
    MidiStatus sendToDevice(MidiEndpointRef destination, const MidiPacketList* list) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<MidiSentPacket>& log = m_sent[destination];
        const MidiPacket* packet = &list->packet[0];
        for (std::uint32_t i = 0; i < list->numPackets; ++i) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(packet) + kMidiPacketHeaderSize;
            log.push_back({packet->timeStamp, std::vector<std::uint8_t>(data, data + packet->length)});
            packet = midiPacketNext(packet);
        }
        return kMidiNoError;
    }

    MidiServiceHost* host() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_host;
    }

    std::vector<MidiSentPacket> takeSent(MidiEndpointRef destination) {
        std::lock_guard<std::mutex> hold(m_mutex);
        auto it = m_sent.find(destination);
        if (it == m_sent.end())
            return {};
        std::vector<MidiSentPacket> sent = std::move(it->second);
        m_sent.erase(it);
        return sent;
    }

private:
    std::mutex m_mutex;
    MidiServiceHost* m_host = nullptr;
    std::map<MidiEndpointRef, std::vector<MidiSentPacket>> m_sent;
};

// The backend in use when it is an in-process one, with its host; null otherwise.
std::shared_ptr<InProcessBackend> current(MidiServiceHost** host) {
    auto backend = std::dynamic_pointer_cast<InProcessBackend>(midiServiceBackend());
    *host = backend ? backend->host() : nullptr;
    return *host ? backend : nullptr;
}

}  // namespace

std::shared_ptr<MidiServiceBackend> midiCreateInProcessBackend() {
    return std::make_shared<InProcessBackend>();
}

// ---- Test surface ----

MidiStatus midiTestAddDevice(const MidiDeviceInfo& device, MidiAddedDevice* added) {
    MidiServiceHost* host = nullptr;
    if (!current(&host))
        return kMidiNotPermitted;
    return host->addDevice(device, added);
}

MidiStatus midiTestRemoveDevice(MidiDeviceRef device) {
    MidiServiceHost* host = nullptr;
    if (!current(&host))
        return kMidiNotPermitted;
    return host->removeDevice(device);
}

MidiStatus midiTestInjectAtSource(MidiEndpointRef source, const std::uint8_t* data,
                                  std::size_t length, MidiTimeStamp time) {
    MidiServiceHost* host = nullptr;
    if (!current(&host))
        return kMidiNotPermitted;
    std::vector<std::uint8_t> buffer(kMidiPacketListHeaderSize + kMidiPacketHeaderSize + length);
    auto* list = reinterpret_cast<MidiPacketList*>(buffer.data());
    MidiPacket* packet = midiPacketListInit(list);
    if (!midiPacketListAdd(list, buffer.size(), packet, time != 0 ? time : midiHostTime(), length,
                           data))
        return kMidiInvalidParameter;
    return host->deviceSourceReceived(source, list);
}

MidiStatus midiTestInjectPacketList(MidiEndpointRef source, const MidiPacketList* list) {
    MidiServiceHost* host = nullptr;
    if (!current(&host))
        return kMidiNotPermitted;
    return host->deviceSourceReceived(source, list);
}

std::vector<MidiSentPacket> midiTestTakeSent(MidiEndpointRef destination) {
    MidiServiceHost* host = nullptr;
    std::shared_ptr<InProcessBackend> backend = current(&host);
    return backend ? backend->takeSent(destination) : std::vector<MidiSentPacket>();
}

}  // namespace qxplatform
