// Helpers for the tests of presets and projects: a listener that writes every project
// notification as one line, a log listener, and translators made of the test action kinds.
#pragma once

#include <string>
#include <vector>

#include "model/TrUnit.h"

namespace qxtest {

using Tr::TPresetHandler;
using Tr::TTransList;
using Tr::TTransMsg;
using Vesk::VString;

// Writes every notification as one line.
class Recorder : public Tr::TProjectRawListener {
public:
    explicit Recorder(const char* who = "") : who(who) {}
    void OnProjectLoaded(TPresetHandler*) override { add("loaded"); }
    void OnProjectBeforeClosing(TPresetHandler*) override { add("beforeClosing"); }
    void OnProjectClosed(TPresetHandler*) override { add("closed"); }
    void OnProjectPropertyChange(TPresetHandler*) override { add("property"); }
    void OnProjectPresetListChange(TPresetHandler*) override { add("presetList"); }
    void OnPresetActiveChange(TPresetHandler*, TTransList* preset, int index) override
    {
        add("active " + name(preset) + " " + std::to_string(index));
    }
    void OnPresetPropertyChange(TPresetHandler*, TTransList* preset) override { add("presetProperty " + name(preset)); }
    void OnPresetTranslatorListChange(TPresetHandler*, TTransList* preset) override
    {
        add("translatorList " + name(preset));
    }
    void OnTranslatorActionChange(TPresetHandler*, TTransList* preset, TTransMsg*) override
    {
        add("action " + name(preset));
    }
    void OnProjectInstanceDestroyed(TPresetHandler*) override { add("destroyed"); }

    static std::string name(TTransList* preset) { return preset ? preset->GetName().c_str() : "(null)"; }
    void add(const std::string& line) { lines.push_back(who + line); }
    std::string who;
    std::vector<std::string> lines;
};

class Log : public Tr::TLogListener {
public:
    void OnLogMsg(const VString& text) override { lines.push_back(text.c_str()); }
    void OnLogInAction(const VString&, Tr::TTransType, TPresetHandler*, int, int) override {}
    void OnLogOutAction(const VString&, Tr::TTransType, TPresetHandler*, int, int) override {}
    void OnLogRule(const VString&, TPresetHandler*, int, int, int) override {}
    std::vector<std::string> lines;
};

class DestroyedFlag : public Tr::TTransAction::Listener {
public:
    void onActionDestroyed(Tr::TTransAction*) override { destroyed = true; }
    bool destroyed = false;
};

inline TTransMsg* translator(const char* name, const char* incoming = "TstB00011")
{
    auto* t = new TTransMsg();
    t->CreateOption(VString(incoming), VString("TstO0000"), VString());
    t->SetName(VString(name));
    return t;
}

inline std::string names(TTransList* preset)
{
    std::string text;
    for (int i = 0; i < preset->GetCount(); ++i)
        text += std::string(preset->GetTransMsg(i)->GetName().c_str()) + ",";
    return text;
}

}  // namespace qxtest
