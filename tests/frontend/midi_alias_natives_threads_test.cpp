// The MIDI settings' alias natives beside the threads that change what they name: a project
// load (the dispatcher's execute-file action) replaces the presets and their translators, and
// another editor renames and rebinds the same aliases. The natives are called as the JVM would
// call them; those that return a Java string get no environment, so that they compute the text
// and hand back null.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com_vesk_qx_jni_MIDI.h"
#include "actions/qxa_midi.h"
#include "engine/TrEngine.h"
#include "frontend/engine_hold.h"
#include "frontend/jni_help.h"
#include "midi/MidiAliasManager.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/eventually.h"

using Tr::MIDIAlias;
using Tr::MIDIAliasManager;
using Vesk::VString;

namespace {

// A Java string as the fake environment below hands it over: its UTF-16 units.
class JavaText {
public:
    explicit JavaText(const char* ascii) : m_units(ascii, ascii + std::char_traits<char>::length(ascii)) {}
    jstring handle() const { return reinterpret_cast<jstring>(const_cast<JavaText*>(this)); }
    static const JavaText& of(jstring text) { return *reinterpret_cast<const JavaText*>(text); }
    const std::vector<jchar>& units() const { return m_units; }

private:
    std::vector<jchar> m_units;
};

// A JNI environment that reads JavaText strings and never has an exception pending.
struct TextJniEnv {
    TextJniEnv()
    {
        functions.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
        functions.GetStringLength = [](JNIEnv*, jstring text) -> jsize {
            return static_cast<jsize>(JavaText::of(text).units().size());
        };
        functions.GetStringRegion = [](JNIEnv*, jstring text, jsize start, jsize length, jchar* out) {
            const std::vector<jchar>& units = JavaText::of(text).units();
            std::copy(units.begin() + start, units.begin() + start + length, out);
        };
        env.functions = &functions;
    }
    JNINativeInterface_ functions{};
    JNIEnv env{};
};

class MidiAliasNativesThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        aliases = MIDIAliasManager::instance();
        keys = aliases->getAliasByName(VString("Keys"), Tr::aliasTypeMidiIn, 1);
        synth = aliases->getAliasByName(VString("Synth"), Tr::aliasTypeMidiOut, 1);
        addPreset();
    }
    void TearDown() override
    {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    Tr::TPresetHandler* project() { return master->getEngine()->GetPresetHandler(); }
    // Preset 0 as a load makes it: default ports in both directions and a translator whose
    // incoming MIDI action names its own port.
    void addPreset()
    {
        Tr::TTransList* preset = project()->CreatePreset(0);
        preset->addDefaultPort(keys);
        preset->addDefaultPort(synth);
        auto* translator = new Tr::TTransMsg();
        translator->CreateEmpty("learned");
        auto* action = new Tr::TTransMidiAction(1);
        action->init();
        action->AddAlias(keys);
        translator->SetInActionDirect(action, Tr::TTransMsg::rtDrop, 0);
        preset->Add(translator);
    }
    int keysIndex() { return aliases->indexOf(keys); }

    MIDIAliasManager* aliases = nullptr;
    MIDIAlias* keys = nullptr;
    MIDIAlias* synth = nullptr;
};

// A native that finds preset 0 or its translator outside the structure lock reads or changes
// them after the load freed them (AddressSanitizer: a use after free).
TEST_F(MidiAliasNativesThreads, PortNativesNeverMeetThePresetsBeingReplaced)
{
    struct Native {
        const char* name;
        std::function<void(int keysAt, int round)> call;
    };
    const Native natives[] = {
        {"preset's ports as text",
         [](int, int round) {
             Java_com_vesk_qx_jni_MIDI_getPresetAliasesString(nullptr, nullptr, round % 2 ? JNI_TRUE : JNI_FALSE, 0);
         }},
        {"preset's port set and unset",
         [](int keysAt, int round) {
             Java_com_vesk_qx_jni_MIDI_nSetPresetDefaultAlias(nullptr, nullptr, keysAt,
                                                               round % 2 ? JNI_TRUE : JNI_FALSE, 0);
         }},
        {"preset's ports removed",
         [](int, int round) {
             Java_com_vesk_qx_jni_MIDI_removePresetAliases(nullptr, nullptr, round % 2 ? JNI_TRUE : JNI_FALSE, 0);
         }},
        {"action's ports as text",
         [](int, int) { Java_com_vesk_qx_jni_MIDI_getActionAliasesString(nullptr, nullptr, 1, 0, 0); }},
        {"action's port asked",
         [](int keysAt, int) {
             Java_com_vesk_qx_jni_MIDI_nIsActionAlias(nullptr, nullptr, keysAt, 0, 0);
         }},
    };
    const int keysAt = keysIndex();
    for (const Native& native : natives) {
        SCOPED_TRACE(native.name);
        std::atomic<bool> stop{false};
        std::atomic<int> replaced{0};
        std::thread loader([&] {
            while (!stop.load()) {
                project()->DelPreset(0);
                addPreset();
                replaced.fetch_add(1);
            }
        });
        // Calls go on until the preset has been replaced many times beside them (ten seconds
        // at most).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int round = 0; round < 3000 || (replaced.load() < 300 && std::chrono::steady_clock::now() < deadline);
             ++round)
            native.call(keysAt, round);
        stop.store(true);
        loader.join();
        EXPECT_GE(replaced.load(), 300) << "the presets were hardly replaced beside the calls";
    }
    // The natives still find what they name.
    EXPECT_EQ(Java_com_vesk_qx_jni_MIDI_nIsActionAlias(nullptr, nullptr, keysIndex(), 0, 0), JNI_TRUE);
}

// Two editors work on one alias by its index: one renames it back and forth, the other binds
// it to a port and lets go of it. Each must change the alias it was given: looking it up again
// by a name read earlier finds nothing once the other editor renamed it, and the missing name
// was then made as a new alias.
TEST_F(MidiAliasNativesThreads, RenamingAndBindingOneAliasByIndexMakeNoOtherAlias)
{
    TextJniEnv jni;
    const int index = keysIndex();
    const JavaText names[] = {JavaText("Keys"), JavaText("Piano")};
    const JavaText devices[] = {JavaText("Port A"), JavaText("")};
    // The MIDI IN aliases that carry one of the two names: only the edited one may. (Binding to
    // "Port A" makes that port's own alias; that one is no editor's doing.)
    auto namedAliases = [&] {
        int n = 0;
        for (int i = 0; i < aliases->getCount(); ++i) {
            MIDIAlias* alias = aliases->getAlias(i);
            if (alias->getType() == Tr::aliasTypeMidiIn &&
                (alias->sameAs(VString("Keys")) || alias->sameAs(VString("Piano"))))
                ++n;
        }
        return n;
    };
    std::atomic<bool> stop{false};
    std::atomic<int> renames{0};
    std::thread renamer([&] {
        for (int round = 0; !stop.load(); ++round) {
            Java_com_vesk_qx_jni_MIDI_nRenameAlias(&jni.env, nullptr, index, names[round % 2].handle());
            renames.fetch_add(1);
        }
    });
    // The window between reading the name and changing the alias is narrow: many rounds,
    // until the renamer has overlapped them many times too (twenty seconds at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 20000 || (renames.load() < 3000 && std::chrono::steady_clock::now() < deadline);
         ++round)
        Java_com_vesk_qx_jni_MIDI_nSetAliasDev(&jni.env, nullptr, index, devices[round % 2].handle());
    stop.store(true);
    renamer.join();
    EXPECT_GE(renames.load(), 3000) << "the alias was hardly renamed beside the binding";
    EXPECT_EQ(namedAliases(), 1);
    // Unbound and deleted by index: it is the alias that goes, and no other is made for it.
    const int count = aliases->getCount();
    Java_com_vesk_qx_jni_MIDI_nSetAliasDev(&jni.env, nullptr, index, devices[1].handle());
    EXPECT_EQ(Java_com_vesk_qx_jni_MIDI_nDeleteAlias(&jni.env, nullptr, index), JNI_TRUE);
    EXPECT_EQ(keys->getType(), Tr::aliasTypeNone);
    EXPECT_EQ(namedAliases(), 0);
    EXPECT_EQ(aliases->getCount(), count);
}

}  // namespace

// A native edits the preset it found pinned, outside the structure lock, and the preset's
// setters take its project's lock: the front end's thread may be in such an edit while the
// shutdown hook closes the master, which deletes the engine and its project. The close waits
// until the edit has returned, so the edit never locks a project that has gone.
TEST_F(MidiAliasNativesThreads, AClosingMasterWaitsForAPresetEditInProgress)
{
    // As the front end does when it sets up: the close knows whom to wait for.
    Tr::FrontEndEngineHold::prepare();
    std::atomic<bool> inside{false};
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_TRUE(qxtest::eventually([&] { return inside.load(); }));
        master->Close();
        closed.store(true);
    });
    bool closedDuringEdit = true;
    const bool found = Tr::jniEditPreset(0, [&](Tr::TTransList& preset) {
        inside.store(true);
        // Room for a close that does not wait to delete the project; one that waits cannot end
        // before this edit has, so this wait runs out.
        qxtest::eventually([&] { return closed.load(); }, 2000);
        preset.SetActive(0);
        preset.SetDefaultInPorts(Tr::MIDIAliasList());
        closedDuringEdit = closed.load();
    });
    closer.join();
    EXPECT_TRUE(found);
    EXPECT_FALSE(closedDuringEdit);
    EXPECT_TRUE(closed.load());
    EXPECT_EQ(master->getEngine(), nullptr);
}
