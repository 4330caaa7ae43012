#include "system/appsettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/vinifile.h"
#include "base/vjson.h"
#include "tests/support/temp_folder.h"
#include "tests/support/captured_lines.h"
#include "system/errormessages.h"
#include "tests/support/eventually.h"
#include "tests/support/timer_test_util.h"

using namespace Vesk;
using qxtest::eventually;

namespace {

class CountingListener : public ApplicationSettings::Listener {
public:
    void applicationSettingsChanged() override {
        lastAt.store(getMilliTime());
        calls.fetch_add(1);
    }
    std::atomic<int> calls{0};
    std::atomic<unsigned> lastAt{0};
};

// Records the order in which listeners are called.
class OrderListener : public ApplicationSettings::Listener {
public:
    OrderListener(std::vector<int>& log, std::atomic<int>& done, int id)
        : log(log), done(done), id(id) {}
    void applicationSettingsChanged() override {
        log.push_back(id);
        done.fetch_add(1);
    }
    std::vector<int>& log;
    std::atomic<int>& done;
    int id;
};

class ErrorSink : public ErrorMessageCallback {
public:
    ErrorSink() { ErrorMessages::addListener(this); }
    ~ErrorSink() override { ErrorMessages::removeListener(this); }
    void onMessage(ErrorMessageType, const VString& text) override { lines.add(text); }
    VStringList lines;
};

// A notify delay no test outlasts: changes made under it never notify during the test.
constexpr int Hour = 3600 * 1000;

// Returns once every notification the store's changes so far could have scheduled has been
// delivered: each would be due one notify delay after its change, on the default timer thread.
void allDelivered(ApplicationSettings& store) {
    ASSERT_TRUE(qxtest::serveTimers(store.getNotifyDelay()));
}

class ApplicationSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { store.reset(new ApplicationSettings()); }
    std::unique_ptr<ApplicationSettings> store;
};

}  // namespace

TEST_F(ApplicationSettingsTest, ConvertsRawTextToIntegersWhenItParses) {
    struct Case { const char* raw; int expected; int convertedKind; };
    const Case cases[] = {
        {"  -42", -42, ApplicationSettings::Value::Integer},
        {"12abc", 7, ApplicationSettings::Value::Raw},
        {"", 7, ApplicationSettings::Value::Raw},
    };
    for (const Case& c : cases) {
        VStringList lines;
        lines.add("[S]");
        lines.add(VString("k=") + c.raw);
        VIniFile doc;
        ASSERT_TRUE(doc.load(lines)) << c.raw;
        store->loadFromIni(doc, 1);
        EXPECT_EQ(store->getInteger("S", "k", 7), c.expected) << c.raw;
        EXPECT_EQ(store->getSection("S")->getValues().getElement("k")->value.kind, c.convertedKind)
            << c.raw;
    }
}

TEST_F(ApplicationSettingsTest, ReadsRawBooleansFromTheirFirstByte) {
    struct Case { const char* raw; int expected; };
    const Case cases[] = {{"yes", 1}, {"True", 1}, {"1", 1}, {"no", 0}, {"F", 0},
                          {"0x", 0},  {"2", -1},   {"on", -1}};
    for (const Case& c : cases) {
        VStringList lines;
        lines.add("[S]");
        lines.add(VString("k=") + c.raw);
        VIniFile doc;
        ASSERT_TRUE(doc.load(lines));
        store->loadFromIni(doc, 1);
        EXPECT_EQ(store->getBool("S", "k", -1), c.expected) << c.raw;
    }
}

TEST_F(ApplicationSettingsTest, TypedValuesReadOnlyAsTheirOwnKind) {
    store->setInteger("S", "n", 12);
    EXPECT_EQ(store->getString("S", "n", "def"), VString());
    EXPECT_EQ(store->getBool("S", "n", 5), 5);
    EXPECT_EQ(store->getInteger("S", "n", 0), 12);
    store->setBool("S", "b", 5);
    EXPECT_EQ(store->getBool("S", "b", 0), 1);
    EXPECT_EQ(store->getInteger("S", "b", -3), -3);
    store->setString("S", "t", "12");
    EXPECT_EQ(store->getInteger("S", "t", -3), -3);
    EXPECT_EQ(store->getString("S", "missing", "def"), VString("def"));
}

TEST_F(ApplicationSettingsTest, DeletedValuesReadAsMissingAndReportWhetherTheyHeldOne) {
    EXPECT_EQ(store->deleteValue("S", "k"), 0);
    EXPECT_EQ(store->hasValue("S", "k"), 0);
    store->setString("S", "k", "v");
    EXPECT_EQ(store->hasValue("S", "k"), 1);
    EXPECT_EQ(store->deleteValue("S", "k"), 1);
    EXPECT_EQ(store->getString("S", "k", "def"), VString("def"));
    VString text("untouched");
    EXPECT_EQ(store->getSection("S")->hasValueAndGetString("k", text), 0);
    EXPECT_EQ(text, VString("untouched"));
}

TEST_F(ApplicationSettingsTest, HasValueNeverCreatesASectionButGettersDo) {
    EXPECT_EQ(store->hasValue("None", "k"), 0);
    EXPECT_EQ(store->hasSection("None"), 0);
    EXPECT_EQ(store->getInteger("Made", "k", 3), 3);
    EXPECT_EQ(store->hasSection("Made"), 1);
    VIniFile ini;
    store->saveToIni(ini);
    EXPECT_EQ(ini.hasSection("Made"), 0);
}

TEST_F(ApplicationSettingsTest, StringListsTravelAsCompactJson) {
    VStringList list;
    list.add("a b");
    list.add("c\"d");
    store->setStringList("S", "l", list, 0);
    EXPECT_EQ(store->getString("S", "l", ""), VString("[\"a b\",\"c\\\"d\"]"));
    VStringList back;
    EXPECT_EQ(store->getStringList("S", "l", back), 1);
    ASSERT_EQ(back.getCount(), 2);
    EXPECT_EQ(back[0], VString("a b"));
    EXPECT_EQ(back[1], VString("c\"d"));

    store->setStringList("S", "l", VStringList(), 1);
    EXPECT_EQ(store->getString("S", "l", ""), VString("[]"));
    back.add("stale");
    EXPECT_EQ(store->getStringList("S", "l", back), 1);
    EXPECT_EQ(back.getCount(), 0);

    store->setStringList("S", "l", VStringList(), 0);
    EXPECT_EQ(store->hasValue("S", "l"), 0);
    EXPECT_EQ(store->getStringList("S", "l", back), 0);
}

TEST_F(ApplicationSettingsTest, StringListOfNumbersGivesTheirTexts) {
    store->setString("S", "l", "[1,2]");
    VStringList back;
    EXPECT_EQ(store->getStringList("S", "l", back), 1);
    ASSERT_EQ(back.getCount(), 2);
    EXPECT_EQ(back[0], VString("1"));
    EXPECT_EQ(back[1], VString("2"));
}

TEST_F(ApplicationSettingsTest, ReportsTextThatIsNoListAndReturnsAnEmptyOne) {
    ErrorSink sink;
    store->setString("Sec", "key", "{}");
    VStringList back;
    back.add("stale");
    EXPECT_EQ(store->getStringList("Sec", "key", back), 0);
    EXPECT_EQ(back.getCount(), 0);
    ASSERT_EQ(sink.lines.getCount(), 1);
    EXPECT_EQ(sink.lines[0], VString("Settings error [section 'Sec', value 'key']: not an array"));

    store->setString("Sec", "bad", "[1,");
    EXPECT_EQ(store->getStringList("Sec", "bad", back), 0);
    store->getJSON("Sec", "bad");
    ASSERT_EQ(sink.lines.getCount(), 3);
    const std::string prefix = "Settings error [section 'Sec', value 'bad']: ";
    for (int i = 1; i < 3; ++i) {
        const std::string line = sink.lines[i].c_str();
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        EXPECT_GT(line.size(), prefix.size()) << "the parser's message is missing";
    }
}

TEST_F(ApplicationSettingsTest, EnumsStoreNamesAndDropTheDefault) {
    const char* const names[] = {"Off", "Low", "High"};
    CountingListener listener;
    store->addListener(&listener);
    store->setEnum("S", "e", 2, names, 3, 0);
    EXPECT_EQ(store->getString("S", "e", ""), VString("High"));
    EXPECT_EQ(store->getEnum("S", "e", 0, names, 3), 2);
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 1; }));

    store->setEnum("S", "e", 0, names, 3, 0);
    EXPECT_EQ(store->getSection("S")->getValues().getElement("e"), nullptr);
    store->setString("S", "other", "Medium");
    EXPECT_EQ(store->getEnum("S", "other", 1, names, 3), 1);
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 2; }));
    // Only the setString was announced; removing the default was not.
    store->removeListener(&listener);
}

TEST_F(ApplicationSettingsTest, JsonValuesRoundTripAndMissingOnesReadAsNull) {
    VVar value(VVar::Object);
    value.setProperty("a", VVar(1));
    store->setJSON("S", "j", value);
    EXPECT_EQ(store->getString("S", "j", ""), VString("{\"a\":1}"));
    EXPECT_TRUE(store->getJSON("S", "j") == value);
    EXPECT_EQ(store->getJSON("S", "missing").getType(), VVar::Null);
    store->setString("S", "empty", "");
    EXPECT_EQ(store->getJSON("S", "empty").getType(), VVar::Null);
}

TEST_F(ApplicationSettingsTest, SectionNamesAreFoundByPointer) {
    ApplicationSettings::Section* s = store->getSection("Alpha");
    EXPECT_EQ(store->getSectionName(s), VString("Alpha"));
    ApplicationSettings::Section other(store.get());
    EXPECT_EQ(store->getSectionName(&other), VString());
    EXPECT_EQ(store->getSectionOrNULL("Beta"), nullptr);
    store->deleteSection("Alpha");
    EXPECT_EQ(store->hasSection("Alpha"), 0);
}

class ApplicationSettingsFileTest : public TempFolderTest {};

TEST_F(ApplicationSettingsFileTest, LoadsTypesAndSavesAnIniFile) {
    writeBytes("in.ini",
               "[Current]\nDisplayShortModifiers=yes\nCount=  17\nName=Zintra\nGone=x\n"
               "[Other]\nList=[\"a\"]\n");
    VIniFile in(path("in.ini").c_str());
    ASSERT_TRUE(in.load());
    ApplicationSettings store;
    store.setString("Current", "Kept", "store only");
    store.loadFromIni(in, 0);
    EXPECT_EQ(store.getBool("Current", "DisplayShortModifiers", 0), 1);
    EXPECT_EQ(store.getInteger("Current", "Count", 0), 17);
    EXPECT_EQ(store.getString("Current", "Kept", ""), VString("store only"));
    store.setBool("Current", "Flag", 5);
    store.deleteValue("Current", "Gone");
    store.getSection("Empty");

    VIniFile out(path("out.ini").c_str());
    out.setString("Foreign", "x", "stays");
    out.setString("Current", "Gone", "old");
    store.saveToIni(out);
    ASSERT_TRUE(out.save());

    VIniFile back(path("out.ini").c_str());
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.getString("Current", "DisplayShortModifiers"), VString("1"));
    EXPECT_EQ(back.getString("Current", "Count"), VString("17"));
    EXPECT_EQ(back.getString("Current", "Flag"), VString("1"));
    EXPECT_EQ(back.getString("Current", "Name"), VString("Zintra"));
    EXPECT_EQ(back.getString("Current", "Kept"), VString("store only"));
    EXPECT_EQ(back.getString("Other", "List"), VString("[\"a\"]"));
    EXPECT_EQ(back.getString("Foreign", "x"), VString("stays"));
    EXPECT_EQ(back.hasValue("Current", "Gone"), 0);
    EXPECT_EQ(back.hasSection("Empty"), 0);
}

TEST_F(ApplicationSettingsFileTest, LoadingWithClearFirstDropsEarlierSections) {
    writeBytes("a.ini", "[A]\nk=1\n");
    VIniFile in(path("a.ini").c_str());
    ASSERT_TRUE(in.load());
    ApplicationSettings store;
    store.setString("Old", "k", "v");
    store.loadFromIni(in, 1);
    EXPECT_EQ(store.hasSection("Old"), 0);
    EXPECT_EQ(store.getInteger("A", "k", 0), 1);
}

TEST(ApplicationSettingsSingleton, ReportsReinstantiationAndCreatesANewStore) {
    delete ApplicationSettings::instance();
    EXPECT_FALSE(ApplicationSettings::isInstanceAllocated());
    CapturedLines lines;
    ApplicationSettings* again = ApplicationSettings::instance();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(lines.count("ERROR: Cannot re-instantiate ApplicationSettings!"), 1);
    EXPECT_EQ(ApplicationSettings::instance(), again);
    delete again;
}

TEST(ApplicationSettingsSingleton, ListenerDestructorLeavesTheStoreWithoutCreatingIt) {
    {
        CountingListener listener;
        ApplicationSettings::instance()->addListener(&listener);
        EXPECT_EQ(ApplicationSettings::instance()->hasListener(&listener), 1);
    }
    delete ApplicationSettings::instance();
    { CountingListener listener; }
    EXPECT_FALSE(ApplicationSettings::isInstanceAllocated());
}

// ---- Notification (timer thread) ----

TEST_F(ApplicationSettingsTest, NoChangesNoNotification) {
    CountingListener listener;
    store->addListener(&listener);
    store->setString("S", "k", "v");
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 1; }));
    // Same values and reads are no change.
    store->setString("S", "k", "v");
    store->getInteger("S", "k", 0);
    store->deleteValue("S", "missing");
    store->setEnum("S", "e", 0, nullptr, 0, 0);
    allDelivered(*store);
    EXPECT_EQ(listener.calls.load(), 1);
    store->removeListener(&listener);
}

// The burst is held together by a notify delay longer than the test, so that no stall of the
// machine can split it; the last change, under the default delay, must move the one pending
// notification to 20 ms after itself.
TEST(ApplicationSettingsThreads, BurstOfChangesGivesOneNotificationAfterTheLast) {
    ApplicationSettings store;
    EXPECT_EQ(store.getNotifyDelay(), 20);
    CountingListener listener;
    store.addListener(&listener);
    store.setNotifyDelay(Hour);
    for (int i = 0; i < 9; ++i)
        store.setString("S", "k", VString::format("%d", i));
    EXPECT_EQ(listener.calls.load(), 0);
    store.setNotifyDelay(20);
    const unsigned last = getMilliTime();
    store.setString("S", "k", "9");
    ASSERT_TRUE(eventually([&] { return listener.calls.load() >= 1; }));
    EXPECT_GE(listener.lastAt.load() - last, 20u);
    allDelivered(store);
    EXPECT_EQ(listener.calls.load(), 1);
    store.removeListener(&listener);
}

TEST(ApplicationSettingsThreads, BatchNotifiesOnceAfterItsEnd) {
    ApplicationSettings store;
    CountingListener listener;
    store.addListener(&listener);
    store.beginUpdate();
    store.beginUpdate();
    for (int i = 0; i < 5; ++i)
        store.setInteger("S", "k", i + 1);
    store.endUpdate();
    EXPECT_EQ(store.isUpdating(), 1);
    allDelivered(store);
    EXPECT_EQ(listener.calls.load(), 0);
    const unsigned ended = getMilliTime();
    store.endUpdate();
    store.endUpdate();  // unpaired: ignored
    EXPECT_EQ(store.isUpdating(), 0);
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 1; }));
    EXPECT_GE(listener.lastAt.load() - ended, 20u);
    allDelivered(store);
    EXPECT_EQ(listener.calls.load(), 1);
    // Depth is back to 0: a change notifies at once again.
    store.onChange();
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 2; }));
    store.removeListener(&listener);
}

TEST(ApplicationSettingsThreads, LoadingAnIdenticalDocumentStillNotifiesOnce) {
    ApplicationSettings store;
    CountingListener listener;
    store.addListener(&listener);
    VIniFile doc;
    doc.setString("S", "k", "v");
    store.loadFromIni(doc, 1);
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 1; }));
    store.loadFromIni(doc, 0);
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 2; }));
    allDelivered(store);
    EXPECT_EQ(listener.calls.load(), 2);
    store.removeListener(&listener);
}

TEST(ApplicationSettingsThreads, CallsTheLastRegisteredListenerFirst) {
    ApplicationSettings store;
    std::vector<int> log;
    std::atomic<int> done{0};
    OrderListener first(log, done, 1), second(log, done, 2);
    store.addListener(&first);
    store.addListener(&second);
    store.addListener(&first);  // ignored
    store.addListener(nullptr);
    store.onChange();
    ASSERT_TRUE(eventually([&] { return done.load() == 2; }));
    allDelivered(store);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], 2);
    EXPECT_EQ(log[1], 1);
    store.removeListener(&first);
    store.removeListener(&second);
}

namespace {
// Changes the store from inside its notification, once.
class ReentrantListener : public ApplicationSettings::Listener {
public:
    explicit ReentrantListener(ApplicationSettings& store) : store(store) {}
    void applicationSettingsChanged() override {
        if (calls.fetch_add(1) == 0)
            store.setInteger("S", "again", 1);
    }
    ApplicationSettings& store;
    std::atomic<int> calls{0};
};
}  // namespace

TEST(ApplicationSettingsThreads, ListenerMayChangeTheStoreAndIsToldAgain) {
    ApplicationSettings store;
    ReentrantListener listener(store);
    store.addListener(&listener);
    store.onChange();
    ASSERT_TRUE(eventually([&] { return listener.calls.load() == 2; }));
    store.removeListener(&listener);
}

TEST(ApplicationSettingsThreads, ManyThreadsChangeAndReadWhileListenersComeAndGo) {
    ApplicationSettings store;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const VString section = VString::format("S%d", t % 2);
            for (int i = 0; i < 300; ++i) {
                store.setInteger(section, "n", i);
                store.getInteger(section, "n", 0);
                store.setString(section, "s", VString::format("%d", i));
                if (i % 50 == 0) {
                    store.beginUpdate();
                    store.deleteSection(section);
                    store.endUpdate();
                }
                VIniFile ini;
                store.saveToIni(ini);
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            // Each listener is destroyed right after it leaves: it must never be called then.
            auto* listener = new CountingListener();
            store.addListener(listener);
            sleepMillis(1);
            store.removeListener(listener);
            delete listener;
        }
    });
    for (int t = 0; t < 4; ++t)
        threads[t].join();
    stop.store(true);
    threads.back().join();
    for (const char* section : {"S0", "S1"}) {
        EXPECT_EQ(store.getInteger(section, "n", -1), 299) << section;
        EXPECT_EQ(store.getString(section, "s", ""), VString("299")) << section;
    }
    CountingListener last;
    store.addListener(&last);
    store.onChange();
    ASSERT_TRUE(eventually([&] { return last.calls.load() == 1; }));
    store.removeListener(&last);
}
