// make_example_project: writes the example project (examples/demo.vqxp) with the library's own
// project-file code, so that the file always reads back as the library writes it. Run it after
// a change of the MIDI action's or the project's text forms and commit the file it writes:
//
//   build/release/examples/make_example_project examples/demo.vqxp
//
// With --check FILE it writes to a temporary file instead and fails when FILE differs from it
// (the test "example_project" runs that, so that the committed file never falls behind).
//
// The project listens to the library's first virtual port ("Vesk Zintra 1") and plays into it:
//   Preset "Select" : a Program Change on channel 1 chooses the transposition: program 0 an
//                     octave up, program 1 a fifth up (held in global variable ga).
//   Preset "Octave" : notes on channel 1 an octave up (while ga is 0).
//   Preset "Fifth"  : notes on channel 1 a fifth up (while ga is 1).
//   Preset "Controls": the modulation wheel (CC 1) becomes the filter cut-off (CC 74), scaled
//                     to its upper half (64 to 127).
//   Preset "Echo"   : middle C (note 60) echoes a quarter of a second later at half velocity.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "actions/qxa_midi.h"
#include "engine/TrEngine.h"
#include "midi/MidiAliasManager.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"
#include "system/errormessages.h"

using Tr::TTransMidiAction;
using Vesk::VString;

namespace {

// The virtual port that the host's command line makes ("-vmidi 1" with the base name the host
// sets), as the library lists its two sides: the input takes what other programs play into
// "Vesk Zintra 1", the output is what they hear from it. A project alias named like a port
// binds to it when the project loads.
constexpr const char* kPortIn = "Vesk Zintra 1 Virtual In";
constexpr const char* kPortOut = "Vesk Zintra 1 Virtual Out";

bool g_failed = false;

TTransMidiAction* raw(int incoming, const char* pattern)
{
    auto* action = new TTransMidiAction(incoming);
    Tr::TranslatorLoadParams params;
    if (!action->setRawMIDI(VString(pattern), params)) {
        std::fprintf(stderr, "not a MIDI pattern: %s\n", pattern);
        g_failed = true;
    }
    return action;
}

// One translator: incoming and outgoing action, rules in their source form, an optional delay
// of the outgoing action in milliseconds.
void add(Tr::TTransList* preset, const char* name, Tr::TTransAction* in, Tr::TTransAction* out,
         const char* rules = nullptr, int delayMs = 0)
{
    auto* translator = new Tr::TTransMsg;
    translator->MakeDefaultOptions();
    translator->SetName(VString(name));
    translator->SetInActionDirect(in, Tr::TTransMsg::rtDrop, 0);  // owned by the translator from here
    if (delayMs > 0)
        out->setDelay(Tr::duMillis, Tr::TVarOrNumber(delayMs));
    translator->SetOutActionDirect(out, Tr::TTransMsg::rtDrop, 0);
    if (rules) {
        Tr::TTransStepMath code;
        Vesk::VStringList errors;
        if (!code.SetCode(VString(rules), &errors)) {
            std::fprintf(stderr, "rules of %s do not parse: %s\n", name, errors.getText().c_str());
            g_failed = true;
        }
        translator->SetStepMath(&code);
    }
    preset->Add(translator);
}

Tr::TTransList* preset(Tr::TPresetHandler* project, const char* name)
{
    if (!project->AddPreset(VString(name))) {
        std::fprintf(stderr, "two presets named %s\n", name);
        std::exit(1);
    }
    return project->GetPreset(project->GetCount() - 1);
}

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    const bool check = argc > 2 && std::string(argv[1]) == "--check";
    std::string written = argc > 1 ? argv[1] : "demo.vqxp";
    if (check) {
        char temp[] = "/tmp/qx_example_XXXXXX";
        const int fd = mkstemp(temp);
        if (fd < 0)
            return 1;
        close(fd);
        written = temp;
    }
    const VString file(written.c_str());
    auto engine = std::make_unique<Tr::TTransEngine>();
    Tr::TPresetHandler* project = engine->GetPresetHandler();

    // The project's default ports: every translator listens to and plays into the one port.
    Tr::MIDIAliasManager* aliases = Tr::MIDIAliasManager::instance();
    project->addDefaultPort(aliases->getAliasByName(VString(kPortIn), Tr::aliasTypeMidiIn, 1));
    project->addDefaultPort(aliases->getAliasByName(VString(kPortOut), Tr::aliasTypeMidiOut, 1));

    Tr::TTransList* select = preset(project, "Select");
    add(select, "Program 0: octave, 1: fifth", raw(1, "C0 pp"), new Tr::TTransNoneAction(0), "ga = pp");

    // Note On and Note Off alike, so that every transposed note also ends.
    const char* octaveOnly = "if ga != 0 then exit rules, skip Outgoing Action\noo = oo + 12";
    Tr::TTransList* octave = preset(project, "Octave");
    add(octave, "Note On an octave up", raw(1, "90 oo pp"), raw(0, "90 oo pp"), octaveOnly);
    add(octave, "Note Off an octave up", raw(1, "80 oo pp"), raw(0, "80 oo pp"), octaveOnly);

    const char* fifthOnly = "if ga != 1 then exit rules, skip Outgoing Action\noo = oo + 7";
    Tr::TTransList* fifth = preset(project, "Fifth");
    add(fifth, "Note On a fifth up", raw(1, "90 oo pp"), raw(0, "90 oo pp"), fifthOnly);
    add(fifth, "Note Off a fifth up", raw(1, "80 oo pp"), raw(0, "80 oo pp"), fifthOnly);

    Tr::TTransList* controls = preset(project, "Controls");
    add(controls, "Modulation to cut-off, upper half", raw(1, "B0 01 pp"), raw(0, "B0 4A pp"), "pp = pp / 2\npp = pp + 64");

    Tr::TTransList* echo = preset(project, "Echo");
    add(echo, "Middle C echoes", raw(1, "90 3C pp"), raw(0, "90 3C pp"), "pp = pp / 2", 250);
    add(echo, "Middle C echo ends", raw(1, "80 3C pp"), raw(0, "80 3C pp"), nullptr, 250);

    Vesk::ErrorMessageCollector problems;
    const int saved = project->Save(file, &problems);
    if (!saved || problems.hasErrors() || g_failed) {
        std::fprintf(stderr, "could not write %s: %s\n", file.c_str(), problems.getText().c_str());
        return 1;
    }
    if (check) {
        const bool same = contents(written) == contents(argv[2]);
        unlink(written.c_str());
        if (!same) {
            std::fprintf(stderr, "%s is not what the generator writes: run it again and commit the file\n", argv[2]);
            return 1;
        }
        std::printf("%s is current\n", argv[2]);
        return 0;
    }
    std::printf("wrote %s\n", file.c_str());
    return 0;
}
