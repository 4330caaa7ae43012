// The screens' INI text as a project would carry it: arbitrary lines loaded into a screen
// manager, whose controls each come from one line of XML. Whatever was read saves and loads
// again to as many screens with as many controls, and after that round trip saving and
// loading changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "actions/qx_screens.h"
#include "base/vinifile.h"
#include "base/vstring.h"
#include "base/vstringlist.h"

using Vesk::VIniFile;
using Vesk::VString;
using Vesk::VStringList;

namespace {

void screensCheck(bool condition)
{
    if (!condition)
        std::abort();
}

VString screensText(const Tr::ScreenManager& manager)
{
    VIniFile ini;
    manager.SaveToIni(ini);
    VStringList lines = ini.saveToStringList();
    VString text;
    for (int i = 0; i < lines.getCount(); ++i) {
        text += lines[i];
        text += '\n';
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VStringList lines;
    lines.setText(reinterpret_cast<const char*>(data), static_cast<int>(size));
    VIniFile ini;
    ini.load(lines);

    Tr::ScreenManager manager;
    screensCheck(manager.LoadFromIni(ini, nullptr) == 1);
    for (int s = 0; s < manager.getCount(); ++s) {
        const Tr::Screen* screen = manager.getScreen(s);
        screensCheck(screen->getIndex() == s);
        for (int c = 0; c < screen->getControlCount(); ++c) {
            const Tr::ScreenControl* control = screen->getControl(c);
            screensCheck(control->getIndex() == c);
            screensCheck(control->getType() >= 0 && control->getType() < Tr::SCTypeCount);
            (void)control->toString();
        }
    }

    // Bytes that are no UTF-8 come back from the XML writer's character references changed
    // once (the XML unit's own business); from then on a save and a load change nothing.
    VIniFile saved;
    manager.SaveToIni(saved);
    Tr::ScreenManager again;
    again.LoadFromIni(saved, nullptr);
    screensCheck(again.getCount() == manager.getCount());
    for (int s = 0; s < manager.getCount(); ++s)
        screensCheck(again.getScreen(s)->getControlCount() == manager.getScreen(s)->getControlCount());

    VIniFile resaved;
    again.SaveToIni(resaved);
    Tr::ScreenManager third;
    third.LoadFromIni(resaved, nullptr);
    screensCheck(third.getCount() == again.getCount());
    for (int s = 0; s < again.getCount(); ++s) {
        screensCheck(third.getScreen(s)->getName().equals(again.getScreen(s)->getName()));
        screensCheck(third.getScreen(s)->getControlCount() == again.getScreen(s)->getControlCount());
        for (int c = 0; c < again.getScreen(s)->getControlCount(); ++c)
            screensCheck(third.getScreenControl(s, c)->ExportToString().equals(
                again.getScreenControl(s, c)->ExportToString()));
    }
    screensCheck(screensText(third).equals(screensText(again)));
    return 0;
}
