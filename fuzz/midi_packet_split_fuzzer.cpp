// The packet splitter on hostile byte runs and list sizes: no write beyond the list, progress
// on every call while a packet fits, the packets carry the bytes unchanged and in order, and
// every packet is stamped where the bytes before it left the cable.
#include "midi/MidiPortMac.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned char* bytes = data + 1;
    const int length = static_cast<int>(size - 1);
    // The first byte picks the list size: from too small for any packet, through lists that
    // end inside a long SysEx, to room for tens of kilobytes; 255 sizes it as the sender does,
    // for the whole message at once.
    const int listSize = data[0] == 255
        ? static_cast<int>(qxplatform::kMidiPacketListHeaderSize + qxplatform::kMidiPacketHeaderSize) + length
        : 8 + data[0] * data[0];
    const unsigned long long start = 1000;
    const unsigned long long perByte = 320000;

    // Exactly the list's room, so the sanitizer catches any byte written beyond it.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(listSize)]);
    auto* list = reinterpret_cast<qxplatform::MidiPacketList*>(buffer.get());
    const unsigned char* cursor = bytes;
    int remaining = length;
    std::vector<unsigned char> joined;
    while (remaining > 0) {
        const int before = remaining;
        const unsigned long long stamp = start + static_cast<unsigned long long>(length - remaining) * perByte;
        if (!Tr::SplitMessageIntoMIDIPacketList(list, listSize, cursor, remaining, stamp, perByte)) {
            // Only a list too small for a one-byte packet may refuse.
            if (listSize >= 15 || remaining != before)
                std::abort();
            return 0;
        }
        if (remaining >= before || cursor != bytes + (length - remaining))
            std::abort();
        const qxplatform::MidiPacket* packet = &list->packet[0];
        for (std::uint32_t i = 0; i < list->numPackets; ++i) {
            if (packet->length == 0)
                std::abort();
            if (packet->timeStamp != start + joined.size() * perByte)
                std::abort();
            // The bytes follow the header directly and may run past the declared 256-byte
            // array, so they are read through a plain pointer, as the library reads them.
            const unsigned char* packetBytes =
                reinterpret_cast<const unsigned char*>(packet) + qxplatform::kMidiPacketHeaderSize;
            joined.insert(joined.end(), packetBytes, packetBytes + packet->length);
            packet = qxplatform::midiPacketNext(packet);
        }
        if (joined.size() != static_cast<size_t>(length - remaining))
            std::abort();
    }
    for (int i = 0; i < length; ++i)
        if (joined[static_cast<size_t>(i)] != bytes[i])
            std::abort();
    return 0;
}
