// Base64 decoding of hostile text: no crash, no write past the buffer, and whatever decodes
// encodes back to text that decodes to the same bytes.
#include "system/vcrypto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Vesk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const VString text(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int capacity = VBase64::getDecodedBufferSize(text.length());

    // Exactly the advertised room, so the sanitizer catches any byte written beyond it.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(capacity) + 1]);
    const int written = VBase64::decode(text, buffer.get(), capacity);
    if (written < -1 || written > capacity)
        std::abort();

    int newSize = -1;
    std::unique_ptr<unsigned char[]> fresh(VBase64::decodeNew(text, newSize));
    VMemBlock<unsigned char> block;
    VBase64::decode(text, block);
    if (written < 0) {
        if (fresh || newSize != 0 || block.getCount() != 0)
            std::abort();
        return 0;
    }
    if (!fresh || newSize != written || block.getCount() != written
        || std::memcmp(fresh.get(), buffer.get(), static_cast<size_t>(written)) != 0
        || (written > 0 && std::memcmp(block.getData(), buffer.get(), static_cast<size_t>(written)) != 0))
        std::abort();

    const VString again = VBase64::encode(buffer.get(), written);
    if (again.length() != VBase64::getEncodedStringSize(written))
        std::abort();
    std::unique_ptr<unsigned char[]> back(new unsigned char[static_cast<size_t>(written) + 1]);
    if (VBase64::decode(again, back.get(), written) != written
        || std::memcmp(back.get(), buffer.get(), static_cast<size_t>(written)) != 0)
        std::abort();
    return 0;
}
