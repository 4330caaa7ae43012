#include "frontend/qx_highlevel.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/TrEngine.h"
#include "model/TrNoneAction.h"
#include "model/TrParams.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrRules.h"
#include "model/TrTransMsg.h"
#include "model/TrVariables.h"
#include "system/exception.h"
#include "system/vnamedpipe.h"
#include "tests/engine/master_fixture.h"
#include "tests/support/eventually.h"

namespace {

using Tr::QXHighLevel;
using Vesk::VString;
using Vesk::VStringList;

TEST(QXHighLevelNames, TheInstanceIdIsTheFullNameAndThePathWithoutBlanks) {
    struct Case {
        const char* name;
        const char* path;
        const char* id;
    } const cases[] = {
        {"Vesk Zintra Plus", "/Applications/Vesk Zintra Plus.app", "VeskZintraPlus//Applications/VeskZintraPlus.app"},
        {"Vesk Zintra Plus", "", "VeskZintraPlus"},
        {"Name/", "/x y", "Name//xy"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(QXHighLevel::buildInstanceId(c.name, c.path).c_str(), c.id) << c.path;
}

class QXHighLevelTest : public qxtest::MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        Tr::TQXMaster::setInstanceForTesting(master);
        facade = new QXHighLevel;
    }
    void TearDown() override {
        delete facade;
        Tr::TQXMaster::setInstanceForTesting(nullptr);
        MasterFixture::TearDown();
    }
    QXHighLevel* facade = nullptr;

    // One record as the front end would see it.
    struct Record {
        int type, i1, i2, i3, i4, i5;
        std::string text;
    };
    std::vector<Record> drain() {
        std::vector<Record> out;
        Tr::TGUICallbacks& records = facade->getEventQueue().getCallbacks();
        while (Tr::TCallbackMessage* m = records.readMessage()) {
            out.push_back({m->type, m->i1, m->i2, m->i3, m->i4, m->i5, m->getText()});
            records.readDone();
        }
        return out;
    }

    Tr::TPresetHandler* project() { return master->getEngine()->GetPresetHandler(); }
    // Preset 0 with translator 0 holding the rules of the source (none: no rule list) and
    // translator 1 without rules.
    void makeProject(const char* rulesSource) {
        project()->AddPreset("Main");
        Tr::TTransList* preset = project()->GetPreset(0);
        for (int i = 0; i < 2; ++i) {
            auto* translator = new Tr::TTransMsg();
            translator->CreateEmpty(i == 0 ? "with rules" : "without rules");
            preset->Add(translator);
        }
        if (rulesSource) {
            Tr::TTransStepMath rules;
            rules.SetCode(VString(rulesSource), nullptr);
            preset->GetTransMsg(0)->SetStepMath(&rules);
        }
    }
    Tr::TTransStepMath* rules(int translator = 0) {
        return project()->GetPreset(0)->GetTransMsg(translator)->GetStepMath();
    }
    std::string ruleTexts() {
        std::string out;
        for (int i = 0; i < rules()->GetCount(); ++i)
            out += std::string(rules()->GetEntry(i)->GetText().c_str()) + ",";
        return out;
    }
};

// Runs body, which must throw Tr::Exception with exactly the message.
template <typename Body>
void expectEngineException(const char* message, Body body) {
    try {
        body();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (Tr::Exception& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

TEST_F(QXHighLevelTest, TheFullNameCarriesTheVersionWhenThereIsOne) {
    EXPECT_STREQ(facade->getFullName().c_str(), "Vesk Zintra Plus");
    EXPECT_STREQ(facade->getFullNameAndVersion().c_str(), "Vesk Zintra Plus");
    facade->setVersion("1.0");
    EXPECT_STREQ(facade->getFullNameAndVersion().c_str(), "Vesk Zintra Plus 1.0");
}

TEST_F(QXHighLevelTest, TheFacadeBecomesTheMastersMessageHandlerAndLetsGoAtItsEnd) {
    EXPECT_EQ(master->getShowMessageHandler(), static_cast<Tr::TQXMaster::ShowMessageHandler*>(facade));
    EXPECT_EQ(Tr::getQXHighLevel(), facade);
    delete facade;
    facade = nullptr;
    EXPECT_EQ(master->getShowMessageHandler(), nullptr);
    EXPECT_EQ(QXHighLevel::isInstanceAllocated(), 0);
}

TEST_F(QXHighLevelTest, InitialisationRunsOnceAndStopsTheMasterSavingAtClose) {
    EXPECT_EQ(facade->getStatus(), QXHighLevel::stNotInitialised);
    EXPECT_EQ(facade->init(), QXHighLevel::stInitialised);
    EXPECT_GE(master->getState(), Tr::TQXMaster::stInitialised);
    recorder.take();
    EXPECT_EQ(facade->init(), QXHighLevel::stInitialised);
    EXPECT_TRUE(recorder.take().empty());  // the master was not asked again
    master->SetSettingsFilename(settingsFile().c_str());
    master->LoadSettings();
    master->Close();
    EXPECT_FALSE(exists("settings.vqxs"));
}

TEST_F(QXHighLevelTest, ALaterStartsCommandLineBecomesTheMastersAndIsParsed) {
    facade->onInstanceData(VStringList());
    VStringList args;
    args.add("-close");
    facade->onInstanceData(args);
    ASSERT_EQ(master->getCommandLineArgs().getCount(), 1);
    EXPECT_STREQ(master->getCommandLineArgs()[0].c_str(), "-close");
    EXPECT_EQ(master->HasCloseParam(), 1);
    EXPECT_GE(master->getState(), Tr::TQXMaster::stCommandLineParsed);
}

// The listener thread delivers a later start's command line: a project there that fails to
// load must be reported, not thrown out of the thread (which would end the whole process).
TEST_F(QXHighLevelTest, ALaterStartsFailedProjectLoadIsReportedNotThrown) {
    createWithSettings();
    master->Start();
    VStringList args;
    args.add("-project");
    args.add(path("missing.vqxp").c_str());
    EXPECT_NO_THROW(facade->onInstanceData(args));
    EXPECT_EQ(master->getState(), Tr::TQXMaster::stStarted);
}

TEST_F(QXHighLevelTest, TheEngineSwitchFollowsTheFlag) {
    facade->setEngineEnabled(0);
    EXPECT_EQ(facade->isEngineEnabled(), 0);
    facade->setEngineEnabled(1);
    EXPECT_EQ(facade->isEngineEnabled(), 1);
    facade->panic();
    EXPECT_EQ(facade->isEngineEnabled(), 0);
}

TEST_F(QXHighLevelTest, VariableListsNameTheTenLocalsAndTheNamedGlobals) {
    VStringList out;
    facade->getVariableValues(out, 0, 0);
    ASSERT_EQ(out.getCount(), 10);
    for (int i = 0; i < out.getCount(); ++i)
        EXPECT_TRUE(out[i].endsWith("=0")) << out[i].c_str();
    facade->getVariableValues(out, 1, 1);
    EXPECT_EQ(out.getCount(), 0);
    facade->getVariableValues(out, 1, 0);
    ASSERT_EQ(out.getCount(), 710);
    EXPECT_STREQ(out[0].c_str(), "ga=0");
    EXPECT_STREQ(out[709].c_str(), "z9=0");

    Tr::TGlobalTranslateParams* params = master->getEngine()->GetGlobalParams();
    Tr::SetVariable(Tr::getVariableIndex("gb"), -5, nullptr, params->globals);
    facade->getVariableValues(out, 1, 1);
    ASSERT_EQ(out.getCount(), 1);
    EXPECT_STREQ(out[0].c_str(), "gb=-5");
}

TEST_F(QXHighLevelTest, SavingTheProjectNamesItsFileOnlyWhenWritten) {
    writeBytes("blocker", "a file where a folder would have to be");
    EXPECT_EQ(facade->saveProject(path("blocker/p.vqxp").c_str()), 0);
    EXPECT_STREQ(master->GetProjectFilename().c_str(), "");
    EXPECT_EQ(facade->saveProject(path("p.vqxp").c_str()), 1);
    EXPECT_STREQ(master->GetProjectFilename().c_str(), path("p.vqxp").c_str());
    EXPECT_NE(read(path("p.vqxp")).find("[Project]"), std::string::npos);
}

TEST_F(QXHighLevelTest, AnErrorMessageOfTheMasterBecomesAnErrorRecord) {
    drain();
    master->ShowMessage("broken", 2);
    master->ShowMessage("just saying", 1);
    const std::vector<Record> records = drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, Tr::qvError);
    EXPECT_EQ(records[0].i1, Vesk::EMT_ERROR);
    EXPECT_EQ(records[0].text, "broken");
}

TEST_F(QXHighLevelTest, ASecondStartWithoutArgumentsAsksTheFrontEndToComeForward) {
    drain();
    VStringList args;
    args.add("song.vqxp");
    facade->onInstanceData(args);
    for (const Record& r : drain())
        EXPECT_NE(r.type, Tr::qvFrontEnd) << "a command line with a project only opens it";
    facade->onInstanceData(VStringList());
    std::vector<Record> records = drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, Tr::qvFrontEnd);
    EXPECT_EQ(std::vector<int>({records[0].i1, records[0].i2, records[0].i3, records[0].i4, records[0].i5}),
              std::vector<int>({1, 0, 0, 0, 0}));
}

TEST_F(QXHighLevelTest, ALaterStartNamingAProjectThatDoesNotLoadIsReportedNotThrown) {
    createWithSettings();
    master->Start();
    drain();
    VStringList args;
    args.add(path("missing.vqxp").c_str());
    EXPECT_NO_THROW(facade->onInstanceData(args));
    bool reported = false;
    for (const Record& r : drain())
        reported = reported || (r.type == Tr::qvError && r.text.find("Error loading project file") != std::string::npos);
    EXPECT_TRUE(reported);
}

TEST_F(QXHighLevelTest, TheEventQueueStartsWithErrorRecordsOnlyAndInitTakesTheErrorSlot) {
    for (int type = 1; type <= Tr::TQVEventQueue::MaxEventType; ++type)
        EXPECT_EQ(facade->getEventQueue().IsEventTypeEnabled(static_cast<Tr::TQVEventType>(type)), type == 1 ? 1 : 0)
            << type;
    createWithSettings();  // as the front end's nCreate does before nInit
    ASSERT_EQ(facade->init(), QXHighLevel::stInitialised);
    EXPECT_EQ(Tr::GetGlobalErrorHandler(), &facade->getEventQueue());
    drain();
    Tr::ErrorMessage("from the model");
    const std::vector<Record> records = drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "from the model");
}

// The front end's teardown closes the queue before the master goes: the slot then returns to
// the master while it exists, and the master clears it when it goes. Closed only when the
// facade is deleted (after the master), the queue would hand the slot to the freed master.
TEST_F(QXHighLevelTest, ClosingTheQueueBeforeTheMasterGoesLeavesNoFreedMasterInTheErrorSlot) {
    createWithSettings();
    ASSERT_EQ(facade->init(), QXHighLevel::stInitialised);
    ASSERT_EQ(Tr::GetGlobalErrorHandler(), &facade->getEventQueue());
    facade->closeEventQueue();
    EXPECT_EQ(Tr::GetGlobalErrorHandler(), static_cast<Vesk::ErrorMessageCallback*>(master));
    Tr::TQXMaster::RemoveListener(&recorder);
    Tr::TQXMaster::setInstanceForTesting(nullptr);
    delete master;
    master = new Tr::TQXMaster;  // for the fixture's teardown
    master->setShowMessageHandler(&recorder);
    Tr::TQXMaster::AddListener(&recorder);
    EXPECT_NE(Tr::GetGlobalErrorHandler(), &facade->getEventQueue());
    Vesk::ErrorMessageCallback* before = Tr::GetGlobalErrorHandler();
    delete facade;
    facade = nullptr;
    EXPECT_EQ(Tr::GetGlobalErrorHandler(), before);
    Tr::ErrorMessage("after the teardown");  // reaches no freed object (AddressSanitizer)
}

TEST_F(QXHighLevelTest, ADeletedFacadeIsFoundNoMoreAndItsSingleInstanceListenerEnds) {
    ::mkdir(path("run").c_str(), 0700);
    env.set("XDG_RUNTIME_DIR", path("run"));
    master->setCommandLineArgs(VStringList());
    ASSERT_EQ(facade->shouldStopBecauseOtherInstanceIsRunning(), 0);
    ASSERT_NE(Tr::VSingleInstance::getInstance(), nullptr);
    EXPECT_EQ(Tr::VSingleInstance::getInstance()->getListener(), static_cast<Tr::VSingleInstance::Listener*>(facade));
    delete facade;
    facade = nullptr;
    EXPECT_EQ(QXHighLevel::isInstanceAllocated(), 0);
    EXPECT_EQ(Tr::VSingleInstance::getInstance(), nullptr);
    EXPECT_EQ(master->getShowMessageHandler(), nullptr);
}

TEST_F(QXHighLevelTest, TranslatorsAndActionsAreFoundByIndexOrReportedMissing) {
    makeProject(nullptr);
    EXPECT_EQ(facade->getTransMsgFromPreset(0, 1), project()->GetPreset(0)->GetTransMsg(1));
    for (auto [preset, translator] : {std::pair{0, 2}, {0, -1}, {1, 0}, {-1, 0}})
        EXPECT_EQ(facade->getTransMsgFromPreset(preset, translator), nullptr) << preset << "." << translator;

    expectEngineException("internal error: translator with index '5' in preset with index '0' not found [getAction]",
                          [&] { facade->getAction(0, 5, 1); });
    expectEngineException("internal error: incoming action not found in preset with name '0' in translator with index '1'",
                          [&] { facade->getAction(0, 1, 1); });
    expectEngineException("internal error: out action not found in preset with name '0' in translator with index '1'",
                          [&] { facade->getAction(0, 1, 0); });
}

TEST_F(QXHighLevelTest, ANoneActionIsCreatedOnceInEachDirection) {
    makeProject(nullptr);
    Tr::TTransMsg* translator = project()->GetPreset(0)->GetTransMsg(0);
    facade->createNoneTranslation(0, 0, 0);
    Tr::TTransAction* out = translator->GetOutAction();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getActionType(), Tr::ttNone);
    EXPECT_EQ(out->isIncoming(), 0);
    EXPECT_EQ(translator->GetInAction(), nullptr);
    facade->createNoneTranslation(0, 0, 0);
    EXPECT_EQ(translator->GetOutAction(), out) << "an existing None action stays";
    facade->createNoneTranslation(0, 0, 1);
    ASSERT_NE(translator->GetInAction(), nullptr);
    EXPECT_EQ(translator->GetInAction()->isIncoming(), 1);
    EXPECT_EQ(facade->getAction(0, 0, 1), translator->GetInAction());
    facade->createNoneTranslation(3, 0, 1);  // no such preset: nothing happens
    facade->createNoneTranslation(0, 9, 1);
}

TEST_F(QXHighLevelTest, RuleEditorsSetTheFieldsOfTheirKind) {
    makeProject("pp = 1\npp = 2\npp = 3");
    const int pp = Tr::getVariableIndex("pp");
    const int qq = Tr::getVariableIndex("qq");
    ASSERT_GE(pp, 0);
    ASSERT_GE(qq, 0);
    struct Case {
        const char* what;
        std::function<void()> edit;
        int op;
        int comp;
        const char* text;
    };
    const Case cases[] = {
        {"assignment", [&] { facade->setRuleAssigment(0, 0, 1, 1, qq, 0, 42); }, Tr::smAssign, Tr::scNone, ""},
        {"expression", [&] { facade->setRuleExpression(0, 0, 1, 1, qq, 1, pp, 0, 7, Tr::smMul); }, Tr::smMul,
         Tr::scNone, ""},
        {"expression keeps its op for 0", [&] { facade->setRuleExpression(0, 0, 1, 1, pp, 0, 1, 0, 2, 0); },
         Tr::smMul, Tr::scNone, ""},
        {"expression keeps its op for 11", [&] { facade->setRuleExpression(0, 0, 1, 1, pp, 0, 1, 0, 2, 11); },
         Tr::smMul, Tr::scNone, ""},
        {"jump", [&] { facade->setRuleJump(0, 0, 1, "there"); }, Tr::smGoto, Tr::scNone, "there"},
        {"label", [&] { facade->setRuleLabel(0, 0, 1, "here"); }, Tr::smLabel, Tr::scNone, "here"},
        {"exit and execute", [&] { facade->setRuleExitAndExecute(0, 0, 1); }, Tr::smExecute, Tr::scNone, "here"},
        {"exit and ignore", [&] { facade->setRuleExitAndIgnore(0, 0, 1); }, Tr::smDontExecute, Tr::scNone, "here"},
        {"conditional",
         [&] { facade->setRuleConditional(0, 0, 1, Tr::scGreater, Tr::smSub, 1, pp, 0, 5, 1, qq, 1, pp, 0, 9, "t"); },
         Tr::smSub, Tr::scGreater, "t"},
    };
    for (const Case& c : cases) {
        c.edit();
        const Tr::TTransStepMathEntry* rule = rules()->GetEntry(1);
        EXPECT_EQ(rule->GetOp(), c.op) << c.what;
        EXPECT_EQ(rule->GetComp(), c.comp) << c.what;
        EXPECT_STREQ(rule->GetText().c_str(), c.text) << c.what;
    }
    // The last case's operands and comparands, and the neighbours untouched.
    const Tr::TTransStepMathEntry* rule = rules()->GetEntry(1);
    EXPECT_TRUE(rule->GetOperand(0).isVar());
    EXPECT_EQ(rule->GetOperand(0).getNumberOrVarIndex(), qq);
    EXPECT_EQ(rule->GetOperand(1).getNumberOrVarIndex(), pp);
    EXPECT_TRUE(rule->GetOperand(2).isNumber());
    EXPECT_EQ(rule->GetOperand(2).getNumberOrVarIndex(), 9);
    EXPECT_EQ(rule->GetComparand(0).getNumberOrVarIndex(), pp);
    EXPECT_EQ(rule->GetComparand(1).getNumberOrVarIndex(), 5);
    EXPECT_EQ(rules()->GetCount(), 3);
    EXPECT_EQ(rules()->GetEntry(0)->GetOperand(1).getNumberOrVarIndex(), 1);
    EXPECT_EQ(rules()->GetEntry(2)->GetOperand(1).getNumberOrVarIndex(), 3);
}

TEST_F(QXHighLevelTest, ARuleOutsideTheListThrowsAndAMissingTranslatorIsIgnored) {
    makeProject("pp = 1");
    expectEngineException("rule index out of bounds", [&] { facade->setRuleJump(0, 0, 1, "x"); });
    expectEngineException("rule index out of bounds", [&] { facade->setRuleExitAndIgnore(0, 0, -1); });
    expectEngineException("rule index out of bounds", [&] { facade->setRuleLabel(0, 1, 0, "x"); });
    EXPECT_EQ(rules(1), nullptr) << "no rule list was made";
    facade->setRuleLabel(0, 2, 0, "x");
    facade->setRuleLabel(4, 0, 0, "x");
    EXPECT_EQ(rules()->GetEntry(0)->GetOp(), Tr::smAssign);

    EXPECT_EQ(facade->getRule(0, 0, 0), rules()->GetEntry(0));
    EXPECT_EQ(facade->getRule(0, 0, 1), nullptr);
    expectEngineException("internal error: translator with index '3' in preset with index '0' not found [getRule]",
                          [&] { facade->getRule(0, 3, 0); });
    expectEngineException("internal error: No rules in this translator with index '1' in preset with index '0' [getRule]",
                          [&] { facade->getRule(0, 1, 0); });
    expectEngineException("rule index out of bounds", [&] { QXHighLevel::getStepMathEntry(0, nullptr); });
}

TEST_F(QXHighLevelTest, GoTosListEveryLabelAndTargetOnceSortedIgnoringCase) {
    makeProject("goto \"c\"\nlabel \"a\"\npp = 1\nlabel \"a\"\nlabel \"B\"");
    ASSERT_EQ(rules()->GetCount(), 5);
    VStringList names;
    facade->getGoTos(0, 0, names);
    ASSERT_EQ(names.getCount(), 3);
    EXPECT_STREQ(names[0].c_str(), "a");
    EXPECT_STREQ(names[1].c_str(), "B");
    EXPECT_STREQ(names[2].c_str(), "c");
    VStringList none;
    facade->getGoTos(0, 1, none);
    facade->getGoTos(7, 0, none);
    EXPECT_EQ(none.getCount(), 0);
}

TEST_F(QXHighLevelTest, RulesMoveWithinTheListAndAreDeletedByIndex) {
    makeProject("label \"a\"\nlabel \"b\"\nlabel \"c\"");
    facade->moveRule(0, 0, 0, 1);
    facade->moveRule(0, 0, 2, 0);
    EXPECT_EQ(ruleTexts(), "a,b,c,") << "the ends do not move past the list";
    facade->moveRule(0, 0, 0, 0);
    EXPECT_EQ(ruleTexts(), "b,a,c,");
    facade->moveRule(0, 0, 2, 1);
    EXPECT_EQ(ruleTexts(), "b,c,a,");
    facade->deleteRule(0, 0, 5);
    facade->deleteRule(0, 1, 0);
    EXPECT_EQ(ruleTexts(), "b,c,a,");
    facade->deleteRule(0, 0, 1);
    EXPECT_EQ(ruleTexts(), "b,a,");
}

TEST_F(QXHighLevelTest, TheRuleDescriptionBelongsToTheRuleList) {
    makeProject("pp = 1");
    EXPECT_STREQ(facade->getRuleDescription(0, 0).c_str(), "");
    facade->setRuleDescription(0, 0, "counts up");
    EXPECT_STREQ(facade->getRuleDescription(0, 0).c_str(), "counts up");
    facade->setRuleDescription(0, 1, "nothing to describe");
    EXPECT_EQ(rules(1), nullptr);
    EXPECT_STREQ(facade->getRuleDescription(0, 1).c_str(), "");
    EXPECT_STREQ(facade->getRuleDescription(3, 0).c_str(), "");
}

// The facade is the first instance: a later start's request to come forward arrives on the
// listener thread while another thread shows errors and the front end's thread polls. Every
// record arrives once; one thread's errors keep their order.
using QXHighLevelThreads = QXHighLevelTest;

TEST_F(QXHighLevelThreads, ALaterStartAndErrorsOfOtherThreadsReachThePollingFrontEnd) {
    ::mkdir(path("run").c_str(), 0700);
    env.set("XDG_RUNTIME_DIR", path("run"));
    master->setCommandLineArgs(VStringList());
    ASSERT_EQ(facade->shouldStopBecauseOtherInstanceIsRunning(), 0);
    const VString fifo = Tr::VSingleInstance::fifoPathFor(
        QXHighLevel::buildInstanceId(QXHighLevel::getFullName(), Vesk::getCurrentApplicationPath()));
    ASSERT_TRUE(fifo.isNotEmpty());
    drain();

    constexpr int kErrors = 300;
    std::thread shower([&] {
        for (int i = 0; i < kErrors; ++i)
            master->ShowMessage(VString::format("error %d", i), 2);
    });
    Vesk::VNamedPipe second(fifo);
    ASSERT_EQ(second.open(0), 0);
    const std::vector<unsigned char> empty = Tr::SingleInstanceMessages::encode(VStringList());
    ASSERT_EQ(second.write(empty.data(), static_cast<int>(empty.size())), static_cast<int>(empty.size()));

    std::vector<Record> records;
    const bool all = qxtest::eventually([&] {
        for (const Record& r : drain())
            records.push_back(r);
        return records.size() >= kErrors + 1u;
    });
    shower.join();
    for (const Record& r : drain())
        records.push_back(r);
    EXPECT_TRUE(all);
    int forward = 0;
    int nextError = 0;
    for (const Record& r : records) {
        if (r.type == Tr::qvFrontEnd) {
            EXPECT_EQ(r.i1, 1);
            ++forward;
        } else if (r.type == Tr::qvError) {
            EXPECT_EQ(r.text, "error " + std::to_string(nextError));
            ++nextError;
        }
    }
    EXPECT_EQ(forward, 1);
    EXPECT_EQ(nextError, kErrors);
    // The listener thread ends with the facade; nothing reaches the deleted object.
    delete facade;
    facade = nullptr;
    EXPECT_EQ(Tr::VSingleInstance::getInstance(), nullptr);
}

// Another thread (the timer thread's device refresh, a serial reader) shows messages while the
// front end closes the master: the facade's handler looks for the engine's log switch, and the
// engine is taken away and deleted meanwhile.
TEST_F(QXHighLevelThreads, MessagesOfOtherThreadsMeetTheMasterClosingItsEngine) {
    std::atomic<bool> stop{false};
    std::atomic<int> shown{0};
    std::thread shower([&] {
        while (!stop.load()) {
            master->ShowMessage("from another thread", 1);
            shown.fetch_add(1);
        }
    });
    EXPECT_TRUE(qxtest::eventually([&] { return shown.load() >= 50; }));
    master->Close();
    const int atClose = shown.load();
    EXPECT_TRUE(qxtest::eventually([&] { return shown.load() >= atClose + 50; }));
    stop.store(true);
    shower.join();
    EXPECT_EQ(master->getEngine(), nullptr);
}

}  // namespace
