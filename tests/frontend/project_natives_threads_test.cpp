// The project editor's natives against an engine that reads the same translators on another
// thread. The natives are called as the JVM would call them (a null environment does for the
// natives whose arguments are numbers); the reader does what the engine does for each event:
// under the project's structure lock held for reading it reads the translator's flags, runs its
// rules and reads its outgoing delay. Under ThreadSanitizer an edit that bypassed the lock for
// writing shows as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "com_vesk_qx_jni_RulesJNI.h"
#include "com_vesk_qx_jni_PresetJNI.h"
#include "com_vesk_qx_jni_TTransAction.h"
#include "com_vesk_qx_jni_TTransMsg.h"
#include "com_vesk_qx_jni_TTransNoneAction.h"
#include "com_vesk_qx_jni_TTransUnknownAction.h"
#include "com_vesk_qx_jni_TranslatorJNI.h"
#include "engine/TrEngine.h"
#include "frontend/qx_highlevel.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"
#include "tests/engine/master_fixture.h"

namespace {

using Vesk::VString;

class ProjectNativesThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        project()->AddPreset("Main");
        auto* translator = new Tr::TTransMsg();
        translator->CreateEmpty("edited");
        auto* out = new Tr::TTransNoneAction(0);
        out->init();
        translator->SetOutActionDirect(out, Tr::TTransMsg::rtDrop, 0);
        Tr::TTransStepMath rules;
        rules.SetCode(VString("pp = 1\nqq = pp + 2"), nullptr);
        translator->SetStepMath(&rules);
        project()->GetPreset(0)->Add(translator);
    }
    void TearDown() override {
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    Tr::TPresetHandler* project() { return master->getEngine()->GetPresetHandler(); }
    // What a project load on the dispatcher thread does to the editor's preset 0: the preset
    // goes (freed with its translator) and a new one takes its place.
    void replaceFirstPreset() {
        project()->DelPreset(0);
        project()->AddPreset("Main");
        auto* translator = new Tr::TTransMsg();
        translator->CreateEmpty("edited");
        auto* out = new Tr::TTransNoneAction(0);
        out->init();
        translator->SetOutActionDirect(out, Tr::TTransMsg::rtDrop, 0);
        project()->GetPreset(0)->Add(translator);
    }
};

TEST_F(ProjectNativesThreads, FlagRuleAndDelayEditsNeverMeetTheEngineReadingTheTranslator) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread engine([&] {
        Tr::TGlobalTranslateParams* params = master->getEngine()->GetGlobalParams();
        while (!stop.load()) {
            Tr::TStructureReadLock hold(project());
            Tr::TTransMsg* translator = project()->GetPreset(0)->GetTransMsg(0);
            int seen = translator->IsActive() + translator->IsStopProcessing() + translator->IsOutputOriginal();
            Tr::TIncomingActionParams event;
            Tr::ClearIncomingActionParams(event);
            event.globalParams = params;
            if (Tr::TTransStepMath* rules = translator->GetStepMath())
                seen += rules->Execute(event);
            Tr::_TOutgoingActionParams out{params, 0, translator, 0, project()->GetPreset(0), &event.locals};
            seen += translator->getOutActionDelayMillis(out);
            // What was read goes somewhere, so that the reads are not optimised away.
            reads.fetch_add(seen > -1 ? 1 : 2);
        }
    });
    const jlong action = Java_com_vesk_qx_jni_TTransAction_nInit(nullptr, nullptr, 0, 0, JNI_FALSE);
    ASSERT_NE(action, 0);
    // Edits go on until the reader has overlapped them many times (ten seconds at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int round = 0;
    for (; round < 300 || (reads.load() < 300 && std::chrono::steady_clock::now() < deadline); ++round) {
        const jboolean on = round % 2 ? JNI_TRUE : JNI_FALSE;
        Java_com_vesk_qx_jni_TranslatorJNI_setTranslatorEnabled(nullptr, nullptr, 0, 0, on);
        Java_com_vesk_qx_jni_TranslatorJNI_setStopProcessing(nullptr, nullptr, 0, 0, on);
        Java_com_vesk_qx_jni_TranslatorJNI_setTranslatorSwallow(nullptr, nullptr, 0, 0, on);
        Java_com_vesk_qx_jni_TTransAction_nSetActionDelayType(nullptr, nullptr, action, 2);
        Java_com_vesk_qx_jni_TTransAction_nSetActionDelay(nullptr, nullptr, action, JNI_FALSE, round);
        ASSERT_EQ(Java_com_vesk_qx_jni_RulesJNI_addRule(nullptr, nullptr, 0, 0, 1, on, 0), JNI_TRUE);
        if (round % 50 == 49)
            Java_com_vesk_qx_jni_RulesJNI_parseCode(nullptr, nullptr, 0, 0, nullptr);  // every rule goes
    }
    stop.store(true);
    engine.join();
    EXPECT_GE(reads.load(), 300) << "the reader hardly ran beside the edits";
    EXPECT_EQ(Java_com_vesk_qx_jni_TTransAction_nGetActionDelayValue(nullptr, nullptr, action), round - 1);
    Java_com_vesk_qx_jni_RulesJNI_parseCode(nullptr, nullptr, 0, 0, nullptr);
    EXPECT_EQ(Java_com_vesk_qx_jni_RulesJNI_getRuleCount(nullptr, nullptr, 0, 0), 0);
}

// The editor removes a translator's action while another thread deletes the translator's
// preset (a project load on the dispatcher thread closes every preset). The removal announces
// itself after releasing the structure lock: the preset it names must still be there then.
TEST_F(ProjectNativesThreads, RemovingAnActionWhileItsPresetIsDeletedAnnouncesNoFreedPreset) {
    std::atomic<bool> stop{false};
    std::atomic<int> replaced{0};
    std::thread loader([&] {
        while (!stop.load()) {
            replaceFirstPreset();
            replaced.fetch_add(1);
        }
    });
    // Removals go on until the presets have been replaced many times beside them (ten seconds
    // at most).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 3000 || (replaced.load() < 300 && std::chrono::steady_clock::now() < deadline);
         ++round)
        Java_com_vesk_qx_jni_TranslatorJNI_removeAction(nullptr, nullptr, 0, 0, JNI_FALSE);
    stop.store(true);
    loader.join();
    EXPECT_GE(replaced.load(), 300) << "the presets were hardly replaced beside the removals";
    Java_com_vesk_qx_jni_TranslatorJNI_removeAction(nullptr, nullptr, 0, 0, JNI_FALSE);
    EXPECT_EQ(Java_com_vesk_qx_jni_TranslatorJNI_nGetActionType(nullptr, nullptr, 0, 0, JNI_FALSE), 0);
}

// The natives that find a preset or translator by index while another thread replaces the
// presets: each looks the lists up under the structure lock, or it reads a list being changed
// (ThreadSanitizer: a race; AddressSanitizer: a read after free).
TEST_F(ProjectNativesThreads, LookupsByIndexNeverMeetThePresetsBeingReplaced) {
    struct Case {
        const char* what;
        void (*call)();
    };
    const Case cases[] = {
        {"translator handle", [] { Java_com_vesk_qx_jni_TTransMsg_nInit(nullptr, nullptr, 0, 0); }},
        {"action handle", [] { Java_com_vesk_qx_jni_TTransAction_nInit(nullptr, nullptr, 0, 0, JNI_FALSE); }},
        {"none action handle", [] { Java_com_vesk_qx_jni_TTransNoneAction_nInit(nullptr, nullptr, 0, 0, JNI_FALSE); }},
        {"unknown action handle",
         [] { Java_com_vesk_qx_jni_TTransUnknownAction_nInit(nullptr, nullptr, 0, 0, JNI_FALSE); }},
        {"preset move", [] { Java_com_vesk_qx_jni_PresetJNI_movePreset(nullptr, nullptr, 0, 0); }},
    };
    for (const Case& c : cases) {
        std::atomic<bool> stop{false};
        std::atomic<int> replaced{0};
        std::thread loader([&] {
            while (!stop.load()) {
                replaceFirstPreset();
                replaced.fetch_add(1);
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int round = 0; round < 3000 || (replaced.load() < 300 && std::chrono::steady_clock::now() < deadline);
             ++round)
            c.call();
        stop.store(true);
        loader.join();
        EXPECT_GE(replaced.load(), 300) << c.what << ": the presets were hardly replaced beside the look-ups";
    }
    EXPECT_NE(Java_com_vesk_qx_jni_TTransMsg_nInit(nullptr, nullptr, 0, 0), 0);
}

}  // namespace
