// Fuzz target for the serial-port action's compiler: the first byte chooses the notation
// (ASCII, Numbers, Hexdump or an unknown one), the rest is the data text. Beyond the sanitizers
// it checks that the pattern and the byte template always have the same length, that the input
// ring is made for that length, that a variable entry names a variable and a literal a byte,
// and that compiling the same text again gives the same pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "actions/qxa_serial.h"
#include "model/TrVariables.h"

using Tr::SerialPortAction;
using Vesk::VString;

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

std::vector<int> patternOf(const SerialPortAction& action)
{
    std::vector<int> entries;
    for (int i = 0; i < action.getPatternLength(); ++i)
        entries.push_back(action.getPatternEntry(i));
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const auto type = static_cast<SerialPortAction::Type>(data[0] & 3);
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const VString text(bytes.c_str());

    SerialPortAction action(data[0] >> 7);
    action.setDataString(type, text, nullptr);
    const std::vector<int> pattern = patternOf(action);
    check(action.getInputBufferSize() == static_cast<int>(pattern.size()));
    check(action.getInputBufferCount() == 0);
    for (size_t i = 0; i < pattern.size(); ++i) {
        const int entry = pattern[i];
        if (entry & SerialPortAction::VariableBit) {
            check(Tr::isValidVariableIndex(entry & 0xFFFFFF));
            check(action.getTemplateByte(static_cast<int>(i)) == 0);
        } else {
            check(entry >= 0 && entry <= 255);
            check(action.getTemplateByte(static_cast<int>(i)) == entry);
        }
    }
    // Every notation turns each position into at least one byte of text.
    check(pattern.size() <= static_cast<size_t>(text.length()));

    action.setup(nullptr);
    check(patternOf(action) == pattern);
    return 0;
}
