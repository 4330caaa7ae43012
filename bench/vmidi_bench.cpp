// A message through one of this application's virtual ports: another program sends it to the
// port's destination, the MIDI manager's input listener forwards it to the port's output
// device, and the program hears it at the port's source. Measured four ways:
// - VirtualPortRoundTrip: the whole road, with both hand-offs to the service's receive thread;
// - ServiceHandOffRoundTrip: the same two hand-offs with plain read procedures and nothing of
//   ours in between, so the difference is the virtual port's share;
// - VirtualInputInThread: the read procedure called on the benchmark thread, through the
//   parser to the manager's input listener: no hand-off at all;
// - VirtualOutputSend: the manager's send through the output device and the library to the
//   program listening at the source: one hand-off.
// Counters: heap allocations per message once buffers have grown (the target is 0) and
// messages per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/alloc_counter.h"
#include "midi/MidiManager.h"
#include "midi/vmidi.h"
#include "platform/midi_service.h"

using namespace qxplatform;
using namespace Tr;

namespace {

std::atomic<long long> g_heard{0};

void countPackets(const MidiPacketList* list, void*, void*)
{
    g_heard.fetch_add(list->numPackets, std::memory_order_relaxed);
}

void waitFor(long long count)
{
    while (g_heard.load(std::memory_order_relaxed) < count)
        std::this_thread::yield();
}

struct NoteOn {
    unsigned char buffer[272];
    MidiPacketList* list() { return reinterpret_cast<MidiPacketList*>(buffer); }
    NoteOn()
    {
        const std::uint8_t bytes[] = {0x90, 60, 100};
        midiPacketListAdd(list(), sizeof buffer, midiPacketListInit(list()), 0, 3, bytes);
    }
};

// Sends every incoming message to one output port, or only counts it.
class Forwarder : public MIDIMessageListener {
public:
    Forwarder(MidiManager* manager, int index) : m_manager(manager), m_index(index) {}
    void onMIDIMessage(MIDIAlias*, MIDIMessage& message, int& cont) override
    {
        if (forward.load(std::memory_order_relaxed))
            m_manager->sendMessage(m_index, message);
        else
            g_heard.fetch_add(1, std::memory_order_relaxed);
        cont = 0;
    }
    std::atomic<bool> forward{true};
    int outIndex() const { return m_index; }

private:
    MidiManager* m_manager;
    int m_index;
};

// The manager with one open virtual port pair, a forwarder between its sides, and another
// program listening to the source; made once for the program.
struct Bridge {
    MidiManager* manager = MidiManager::instance();
    VMIDIFactory* factory = VMIDIFactory::instance();
    MidiClientRef client = 0;
    MidiPortRef in = 0, out = 0;
    MidiEndpointRef source = 0, destination = 0;
    vmidilib::Port* port = nullptr;
    Forwarder* forwarder = nullptr;
    MIDIDeviceRequester keeper;

    Bridge()
    {
        manager->AddFactory(factory, 0);
        factory->SetBasePortID("VBench");
        VMIDI_AddPort("VBench", "VBench 1", "VBench 1", nullptr);
        port = vmidilib::vmidi.getPort("VBench", 0);
        source = port->source;
        destination = port->destination;
        manager->SetSuspended(0, 1);
        manager->RefreshDevList(1, 1);
        const int inIndex = manager->GetInDevIndexByName("VBench 1 Virtual In", MidiManager::TypeVirtual);
        const int outIndex = manager->GetOutDevIndexByName("VBench 1 Virtual Out", MidiManager::TypeVirtual);
        // Requested through their aliases, so that refreshes (other programs' ports come and
        // go during the run) keep them open.
        manager->open(manager->GetDeviceAlias(inIndex, 1), &keeper);
        manager->open(manager->GetDeviceAlias(outIndex, 0), &keeper);
        manager->openCloseDevices();
        forwarder = new Forwarder(manager, outIndex);
        manager->addGlobalInputListener(forwarder);
        midiClientCreate("other program", nullptr, nullptr, &client);
        midiInputPortCreate(client, "in", &countPackets, nullptr, &in);
        midiOutputPortCreate(client, "out", &out);
        midiPortConnectSource(in, source, nullptr);
    }
};

Bridge& bridge()
{
    static Bridge* made = new Bridge();
    return *made;
}

template <class Send>
void measure(benchmark::State& state, Send send)
{
    const int batch = static_cast<int>(state.range(0));
    auto sendBatch = [&] {
        const long long target = g_heard.load() + batch;
        for (int i = 0; i < batch; ++i)
            send();
        waitFor(target);
    };
    for (int i = 0; i < 50; ++i)  // let the buffers grow
        sendBatch();
    const long long allocationsBefore = qxbench::allocationCount();
    long long messages = 0;
    for (auto _ : state) {
        sendBatch();
        messages += batch;
    }
    const long long allocations = qxbench::allocationCount() - allocationsBefore;
    state.counters["allocs/msg"] = static_cast<double>(allocations) / static_cast<double>(messages);
    state.counters["msgs"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

void VirtualPortRoundTrip(benchmark::State& state)
{
    Bridge& b = bridge();
    NoteOn note;
    measure(state, [&] { midiSend(b.out, b.destination, note.list()); });
}

// The plain echo: a destination whose read procedure publishes the list on a source.
MidiEndpointRef g_echoSource = 0;
void echo(const MidiPacketList* list, void*, void*)
{
    midiReceived(g_echoSource, list);
}

void ServiceHandOffRoundTrip(benchmark::State& state)
{
    Bridge& b = bridge();
    static MidiEndpointRef echoDestination = 0;
    if (!echoDestination) {
        midiSourceCreate(b.client, "echo source", &g_echoSource);
        midiDestinationCreate(b.client, "echo destination", &echo, nullptr, &echoDestination);
        midiPortConnectSource(b.in, g_echoSource, nullptr);
    }
    NoteOn note;
    measure(state, [&] { midiSend(b.out, echoDestination, note.list()); });
}

void VirtualInputInThread(benchmark::State& state)
{
    Bridge& b = bridge();
    NoteOn note;
    b.forwarder->forward.store(false);
    measure(state, [&] { vmidilib::port_read_proc(note.list(), b.port, nullptr); });
    b.forwarder->forward.store(true);
}

void VirtualOutputSend(benchmark::State& state)
{
    Bridge& b = bridge();
    const unsigned char bytes[] = {0x90, 60, 100};
    const MIDIMessage message(bytes, 3);
    measure(state, [&] { b.manager->sendMessage(b.forwarder->outIndex(), message); });
}

BENCHMARK(VirtualPortRoundTrip)->ArgName("batch")->Arg(1)->Arg(256)->UseRealTime();
BENCHMARK(ServiceHandOffRoundTrip)->ArgName("batch")->Arg(1)->Arg(256)->UseRealTime();
BENCHMARK(VirtualInputInThread)->ArgName("batch")->Arg(1)->Arg(256)->UseRealTime();
BENCHMARK(VirtualOutputSend)->ArgName("batch")->Arg(1)->Arg(256)->UseRealTime();

} // namespace
