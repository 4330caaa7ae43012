// libFuzzer target for the XML reader: any input must be read or refused without a crash or a
// sanitizer report. Whatever reads must copy equal, its written forms must read back without an
// error, and after a few round trips through writer and reader the text must stay the same, with
// white space trimmed (the default) and preserved.
#include "base/vxml.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

using Vesk::VString;
using Vesk::VXmlElement;
using Vesk::XmlDocument;

namespace {

std::unique_ptr<VXmlElement> read(const VString& text, int offset, bool onlyOuter, bool preserve = false)
{
    XmlDocument document;
    document.setPreserveWhiteSpace(preserve);
    document.setInputText(text, offset);
    return std::unique_ptr<VXmlElement>(document.getDocumentElement(onlyOuter));
}

VString write(const VXmlElement& element, bool oneLine)
{
    return element.createDocument(oneLine ? VString() : VString("<!DOCTYPE x>"), oneLine, !oneLine, "UTF-8");
}

// Writes and reads back; a written tree must always read.
VString roundTrip(const VString& written, bool preserve = false)
{
    const std::unique_ptr<VXmlElement> again = read(written, 0, false, preserve);
    if (!again)
        abort();
    return write(*again, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The text ends at the first NUL byte, as every text of the system does.
    const VString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

    read(text, 4, true);
    const std::unique_ptr<VXmlElement> root = read(text, 0, false);
    if (!root)
        return 0;
    const VXmlElement copy(*root);
    if (!copy.isEquivalentTo(root.get(), false))
        abort();

    roundTrip(write(*root, false));
    const VString third = roundTrip(roundTrip(write(*root, true)));
    if (std::strcmp(roundTrip(third).c_str(), third.c_str()) != 0)
        abort();

    // The same with white space preserved.
    if (const std::unique_ptr<VXmlElement> kept = read(text, 0, false, true)) {
        const VString keptThird = roundTrip(roundTrip(write(*kept, true), true), true);
        if (std::strcmp(roundTrip(keptThird, true).c_str(), keptThird.c_str()) != 0)
            abort();
    }
    return 0;
}
