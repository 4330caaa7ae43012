// The master with a command line: a fresh master (tests/engine/master_fixture.h) whose
// arguments a test sets and parses, the messages each parse showed, and the process-wide alias
// and route lists emptied afterwards so that the next test starts without the aliases a
// command made.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "midi/MidiAliasManager.h"
#include "midi/MidiRouter.h"
#include "tests/engine/master_fixture.h"

namespace qxtest {

inline Vesk::VStringList argList(const std::vector<std::string>& args)
{
    Vesk::VStringList list;
    for (const std::string& arg : args)
        list.add(arg.c_str());
    return list;
}

class CommandLineFixture : public MasterFixture {
protected:
    void TearDown() override
    {
        MasterFixture::TearDown();
        if (Tr::MIDIRouter::isInstanceAllocated())
            Tr::MIDIRouter::instance()->removeAll(1);
        if (Tr::MIDIAliasManager::isInstanceAllocated())
            Tr::MIDIAliasManager::instance()->removeAll();
    }

    // Stores and parses the arguments; the messages shown meanwhile ("importance:text").
    std::vector<std::string> parse(const std::vector<std::string>& args)
    {
        const size_t before = recorder.messages().size();
        master->SetCommandlineArgs(argList(args));
        master->ParseCommandlineArgs();
        return since(before);
    }
    // Only the messages of one importance, without their prefix.
    static std::vector<std::string> shown(const std::vector<std::string>& messages, int importance)
    {
        const std::string prefix = std::to_string(importance) + ":";
        std::vector<std::string> out;
        for (const std::string& m : messages)
            if (m.compare(0, prefix.size(), prefix) == 0)
                out.push_back(m.substr(prefix.size()));
        return out;
    }
    std::vector<std::string> errorsOf(const std::vector<std::string>& args) { return shown(parse(args), 2); }
    std::vector<std::string> since(size_t before)
    {
        const std::vector<std::string> all = recorder.messages();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }
};

}  // namespace qxtest
