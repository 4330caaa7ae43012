// What an editor's handle of an action may meet while other threads change the project.
// The key recorder: an action it watched can leave its place and stay alive (a closing project
// holds its presets until after the lock, a queued run keeps a replaced outgoing action); a stop
// then deletes the recorder while the action still lists it, and the action's destroy notice
// reaches freed memory (AddressSanitizer).
// The getters of a handle read a field while another Java thread's editor changes that action in
// place (an edit reuses an action of the same kind): the read must not meet the text as it is
// replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "com_vesk_qx_jni_TTransTimerAction.h"
#include "actions/qxa_timer.h"
#include "engine/TrEngine.h"
#include "frontend/keyaction_recorder.h"
#include "input/qxa_keystroke.h"
#include "model/TrNoneAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "platform/input_events.h"
#include "system/input_capture_mac.h"
#include "system/vclasses.h"
#include "tests/engine/master_fixture.h"

using namespace Tr;

namespace {

// One translator with a keystroke action to record into, in a project of its own engine.
class KeyRecorderLifetimeThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine = std::make_unique<TTransEngine>();
        project()->AddPreset("Main");
        auto* made = new TTransMsg;
        made->MakeDefaultOptions();
        made->SetInActionDirect(new TTransNoneAction(1), TTransMsg::rtDrop, 0);
        made->SetOutActionDirect(new TTransKeyAction(0), TTransMsg::rtDrop, 0);
        project()->GetPreset(0)->Add(made);
    }
    void TearDown() override
    {
        KeyActionKeyListener::stopAll();
        EXPECT_TRUE(qxplatform::waitForCaptureIdleForTesting());
        engine.reset();
    }
    TPresetHandler* project() { return engine->GetPresetHandler(); }
    TTransMsg* translator() { return project()->GetPreset(0)->GetTransMsg(0); }
    TTransKeyAction* action() { return static_cast<TTransKeyAction*>(translator()->GetAction(0)); }

    std::unique_ptr<TTransEngine> engine;
};

// A project load closes the project while the editor stops its recording: the preset has left
// the list but is not deleted yet (the close frees it after its lock, or a pin of a switch holds
// it). The action goes afterwards and tells its listeners.
TEST_F(KeyRecorderLifetimeThreads, StoppingWhileTheProjectClosesLeavesNoListenerInTheAction)
{
    TTransKeyAction* recorded = action();
    KeyActionKeyListener::startCapture(recorded);
    {
        TPresetPin closing(project()->GetPreset(0));
        project()->Close();
        KeyActionKeyListener::stopCapture(recorded);
        EXPECT_EQ(keyActionKeyListener, nullptr);
    }  // the preset, its translator and the recorded action go here
}

// The editor replaces the outgoing action while a queued run of the dispatcher holds the
// translator: the old action is kept for the run. The recording into it stops; the kept action is
// freed by the next change after the run.
TEST_F(KeyRecorderLifetimeThreads, StoppingARecordingIntoAnActionKeptForAQueuedRun)
{
    TTransMsg* held = translator();
    TTransKeyAction* recorded = action();
    KeyActionKeyListener::startCapture(recorded);
    held->AddRef();
    {
        TStructureWriteLock hold(project());
        held->SetActionDirect(new TTransKeyAction(0), TTransMsg::rtDrop, 0);
    }
    KeyActionKeyListener::stopCapture(recorded);
    EXPECT_EQ(keyActionKeyListener, nullptr);
    held->RemoveRef();
    {
        TStructureWriteLock hold(project());
        held->SetActionDirect(new TTransKeyAction(0), TTransMsg::rtDrop, 0);
    }
}

// A JNI environment for text natives: a Java string is a std::u16string, and a made one is
// counted and dropped.
struct TextJniEnv {
    TextJniEnv()
    {
        functions.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
        functions.GetStringLength = [](JNIEnv*, jstring s) -> jsize {
            return static_cast<jsize>(reinterpret_cast<const std::u16string*>(s)->size());
        };
        functions.GetStringRegion = [](JNIEnv*, jstring s, jsize start, jsize length, jchar* out) {
            const auto* text = reinterpret_cast<const std::u16string*>(s);
            for (jsize i = 0; i < length; ++i)
                out[i] = static_cast<jchar>((*text)[static_cast<size_t>(start + i)]);
        };
        functions.NewString = [](JNIEnv*, const jchar*, jsize length) -> jstring {
            made.fetch_add(length > 0 ? 1 : 0);
            return reinterpret_cast<jstring>(&made);
        };
        env.functions = &functions;
    }
    static inline std::atomic<int> made{0};
    JNINativeInterface_ functions{};
    JNIEnv env{};
};

class ActionHandleReadThreads : public qxtest::MasterFixture {
protected:
    void SetUp() override
    {
        MasterFixture::SetUp();
        TQXMaster::setInstanceForTesting(master);
        TPresetHandler* project = master->getEngine()->GetPresetHandler();
        project->AddPreset("Main");
        auto* made = new TTransMsg;
        made->CreateEmpty("t");
        auto* timer = new TTransTimerAction(0);
        timer->init();
        made->SetOutActionDirect(timer, TTransMsg::rtDrop, 0);
        project->GetPreset(0)->Add(made);
    }
    void TearDown() override
    {
        TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
};

// One Java thread shows the timer's name through its handle while another sets the timer action
// again with another name (the same action, changed in place under the structure lock).
TEST_F(ActionHandleReadThreads, ATimerNameIsReadThroughItsHandleWhileAnotherEditorRenamesIt)
{
    TextJniEnv text;
    const jlong handle = Java_com_vesk_qx_jni_TTransTimerAction_nInit(&text.env, nullptr, 0, 0, 0);
    ASSERT_NE(handle, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> renamed{0};
    std::thread editor([&] {
        const std::u16string names[2] = {u"first timer name, long", u"second timer name, longer"};
        for (int i = 0; !stop.load(); ++i) {
            Java_com_vesk_qx_jni_TTransTimerAction_nSetTimerAction(
                &text.env, nullptr, 0, 0, reinterpret_cast<jstring>(const_cast<std::u16string*>(&names[i & 1])), 0,
                JNI_FALSE, 0, JNI_FALSE, 100, JNI_FALSE, 1);
            renamed.fetch_add(1);
        }
    });
    // A reader that never pauses keeps a writer waiting (readers may join while one waits), so
    // the rounds asked for are modest: five thousand renames among the reads show the fault.
    const unsigned deadline = Vesk::getMilliTime() + 120000;
    int reads = 0;
    while ((reads < 20000 || renamed.load() < 5000) && Vesk::getMilliTime() < deadline) {
        Java_com_vesk_qx_jni_TTransTimerAction_nGetName(&text.env, nullptr, handle);
        ++reads;
    }
    stop.store(true);
    editor.join();
    EXPECT_GE(renamed.load(), 5000);
    // Still the same action: an edit of the same kind changes it in place.
    EXPECT_EQ(Java_com_vesk_qx_jni_TTransTimerAction_nInit(&text.env, nullptr, 0, 0, 0), handle);
}

}  // namespace
