// libFuzzer target for the MIDI input parser. The first byte picks the options (timing clock and
// active sensing passed or dropped, feedback echo on), the second the chunk sizes; the rest is the
// raw stream. Without echo the messages must equal, byte for byte, those of the same stream fed
// one byte at a time through the plain parser step, and every message must hold 1 to 2048 bytes.
// With echo the listener sends some messages back into the input, which must end.
#include "midi/MidiBase.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class FuzzInput : public Tr::MidiInputBase {
public:
    FuzzInput() : MidiInputBase(nullptr) {}

protected:
    int OpenImpl(Vesk::VStringList*) override { return 1; }
    int CloseImpl(void*) override { return 1; }
};

class Recorder : public Tr::MidiInputBase::DataListener {
public:
    std::vector<std::string> messages;
    bool echo = false;
    int echoes = 0;

    void onMidiDeviceMessage(Tr::MidiInputBase* input, const Tr::MIDIMessage& message) override
    {
        if (message.length < 1 || message.length > Tr::MidiInputBase::ChunkLimit || !message.data)
            abort();
        messages.emplace_back(reinterpret_cast<const char*>(message.data),
                              static_cast<size_t>(message.length));
        if (echo && (message.data[0] & 0x0F) == 1 && echoes < 300) {
            ++echoes;
            input->parseAndDispatch(Tr::MIDIMessage(message.data, message.length));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t options = data[0];
    const uint8_t sizes = data[1];
    const uint8_t* stream = data + 2;
    const int length = static_cast<int>(size - 2);

    FuzzInput chunked;
    Recorder heard;
    heard.echo = (options & 4) != 0;
    chunked.setDataListener(&heard);
    chunked.setPassTimingClock(options & 1);
    chunked.setPassActiveSensing((options & 2) >> 1);
    int at = 0;
    int step = 0;
    while (at < length) {
        // Chunk sizes from 1 to 64, changing along the stream.
        int n = 1 + ((sizes + step * 37) & 63);
        if (n > length - at)
            n = length - at;
        chunked.parseAndDispatch(Tr::MIDIMessage(stream + at, n, static_cast<unsigned long long>(step)));
        at += n;
        ++step;
    }
    if (chunked.getNestingDepth() != 0)
        abort();
    if (heard.echo)
        return 0;

    FuzzInput stepped;
    Recorder reference;
    stepped.setDataListener(&reference);
    stepped.setPassTimingClock(options & 1);
    stepped.setPassActiveSensing((options & 2) >> 1);
    const Tr::MIDIMessage none;
    for (int i = 0; i < length; ++i)
        stepped.parseAndDispatch(stream[i], none);
    if (reference.messages != heard.messages)
        abort();
    return 0;
}
