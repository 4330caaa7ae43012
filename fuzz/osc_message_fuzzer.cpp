// OSC packets as they would arrive from the network: parsing and every getter stay inside the
// packet (libFuzzer hands it over in a block of its exact size), the text form of what was read
// is whole, and a packet written from the message reads back with the same address and tags.
#include "actions/qx_osc_message.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/vstringlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int length = static_cast<int>(size);
    const Tr::OSCMessage message(data, length);
    const int tags = message.getTypeTags().length();
    if (message.getParamDataLength() < 0 || message.getParamDataLength() > length)
        std::abort();
    for (int i = -1; i <= tags; ++i) {
        (void)message.getIntParam(i);
        (void)message.getFloatParam(i);
        (void)message.getStringParam(i);
    }
    Vesk::VStringList texts;
    message.exportParams(texts);
    if (texts.getCount() != tags)
        std::abort();
    (void)message.toString();

    std::vector<unsigned char> packet(static_cast<size_t>(message.getMaxPacketSize()));
    const int written = message.writePacket(packet.data(), static_cast<int>(packet.size()));
    // The argument bytes go out as they came, so only the strings before them are aligned.
    if (written <= 0 || written > static_cast<int>(packet.size()))
        std::abort();
    packet.resize(static_cast<size_t>(written));
    const Tr::OSCMessage again(packet.data(), written);
    // An address that holds no NUL and starts with "/" comes back as it is; its tags too.
    if (message.isValid()) {
        if (!again.getAddress().equals(message.getAddress()) || !again.getTypeTags().equals(message.getTypeTags()))
            std::abort();
        if (tags > 0 && again.getParamDataLength() != message.getParamDataLength())
            std::abort();
    }

    // The editor's text form of what was read, where every tag has one, builds it again.
    Tr::OSCMessage edited;
    if (message.isValid() && edited.import(message.getAddress(), message.getTypeTags(), texts)) {
        Vesk::VStringList back;
        edited.exportParams(back);
        for (int i = 0; i < tags; ++i) {
            const char tag = message.getTypeTags()[i];
            if ((tag == 's' || tag == 'S' || tag == 'i') && !back[i].equals(texts[i]))
                std::abort();
        }
    }
    return 0;
}
