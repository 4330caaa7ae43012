// ApplicationSettings: the process-wide, in-memory store of typed application settings in
// named sections. The master object loads it from and saves it to INI documents; the front end
// reads and writes single values; listeners hear of changes through one debounced notification
// on the timer thread.
#pragma once

#include "base/vlist.h"
#include "base/vmap.h"
#include "base/vstring.h"
#include "base/vstringlist.h"
#include "base/vvar.h"
#include "system/autodelete.h"
#include "system/listener_pass.h"
#include "system/vclasses.h"
#include "system/vtimer.h"

namespace Vesk {

class VIniFile;

// Threading contract: every operation may be called from any thread (front end, master,
// timer thread). One re-entrant lock guards the sections, the listener list, the update depth
// and the pending flag; listeners are called on the "VTimerManager" thread with that lock
// released, so they may call back into the store. After removeListener returns (outside a
// notification) the listener is not called again.
// Invariant: section pointers are owned by the map and stay valid until their section is
// deleted (deleteSection, clear, loadFromIni with clearFirst, destruction).
class ApplicationSettings : private AutoDelete, private VTimer::Listener {
public:
    class Listener {
    public:
        // Leaves the store when it exists; never creates it.
        virtual ~Listener();
        virtual void applicationSettingsChanged() = 0;
    };

    struct Value {
        enum Kind { Boolean = 0, Integer = 1, String = 2, Raw = 3, Deleted = 4 };

        Value() = default;
        Value(int kind, const VString& text, int number) : kind(kind), text(text), number(number) {}
        bool operator==(const Value& other) const {
            return kind == other.kind && number == other.number && text == other.text;
        }

        // A raw text's truth from its first byte; false for any other byte or empty text.
        static bool parseBool(const VString& text, int& result);

        int kind = Deleted;
        VString text;  // kinds String and Raw
        int number = 0;  // kinds Boolean and Integer
    };

    // The values of one section in ascending key order. Its operations lock the store and
    // report changes to it.
    class Section {
    public:
        using Map = VMap<VString, Value>;

        explicit Section(ApplicationSettings* store) : m_store(store) {}

        void setString(const VString& key, const VString& text);
        VString getString(const VString& key, const VString& defaultValue);
        void setInteger(const VString& key, int value);
        int getInteger(const VString& key, int defaultValue);
        void setBool(const VString& key, int value);
        int getBool(const VString& key, int defaultValue);
        int deleteValue(const VString& key);
        int hasValue(const VString& key);
        int hasValueAndGetString(const VString& key, VString& text);
        void setStringList(const VString& key, const VStringList& list, int keepEmpty);
        int getStringList(const VString& key, VStringList& list);
        void setEnum(const VString& key, int index, const char* const* names, int count,
                     int defaultIndex);
        int getEnum(const VString& key, int defaultIndex, const char* const* names, int count);
        void setJSON(const VString& key, const VVar& value);
        VVar getJSON(const VString& key);

        const Map& getValues() const { return m_values; }

    private:
        friend class ApplicationSettings;

        // The value of key when it holds one of a kind other than Deleted.
        Value* findLive(const VString& key);
        // Stores the value; tells the store when it differs from the old one by the rules of
        // what counts as a change.
        void store(const VString& key, const Value& value);
        void reportError(const VString& key, const VString& message);

        ApplicationSettings* const m_store;
        Map m_values;
    };

    static ApplicationSettings* instance();
    static bool isInstanceAllocated();
    ~ApplicationSettings() override;

    Section* getSection(const VString& name);
    Section* getSectionOrNULL(const VString& name);
    int hasSection(const VString& name);
    void deleteSection(const VString& name);
    void clear();
    VString getSectionName(const Section* section);

    void setString(const VString& section, const VString& key, const VString& text);
    VString getString(const VString& section, const VString& key, const VString& defaultValue);
    void setInteger(const VString& section, const VString& key, int value);
    int getInteger(const VString& section, const VString& key, int defaultValue);
    void setBool(const VString& section, const VString& key, int value);
    int getBool(const VString& section, const VString& key, int defaultValue);
    int deleteValue(const VString& section, const VString& key);
    int hasValue(const VString& section, const VString& key);
    void setStringList(const VString& section, const VString& key, const VStringList& list,
                       int keepEmpty);
    int getStringList(const VString& section, const VString& key, VStringList& list);
    void setEnum(const VString& section, const VString& key, int index, const char* const* names,
                 int count, int defaultIndex);
    int getEnum(const VString& section, const VString& key, int defaultIndex,
                const char* const* names, int count);
    void setJSON(const VString& section, const VString& key, const VVar& value);
    VVar getJSON(const VString& section, const VString& key);

    // Counts as a change: notifies after the notify delay, or at the end of the open batch.
    void onChange();

    // How long after the last change of a burst listeners hear of it: 20 ms by default. Taken
    // at each change. Tests lengthen it to hold a burst together however threads are
    // scheduled.
    void setNotifyDelay(int ms);
    int getNotifyDelay() const;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    int hasListener(Listener* listener);

    void beginUpdate();
    // Unpaired calls are ignored (the depth never goes below 0).
    void endUpdate();
    int isUpdating();

    // Writes every value into the document by its kind; the document's other content stays.
    void saveToIni(VIniFile& iniFile);
    // Takes every value of the document as raw text, after deleting all sections when
    // clearFirst is non-zero. Always counts as one change.
    void loadFromIni(const VIniFile& iniFile, int clearFirst);
    // Brings the store up to date with a document that was saved from it (before: the store's
    // values as the save took them; written: the document with what the save added): every key
    // whose text the save changed or added takes the written text, raw; every key the save
    // removed goes; every other key keeps what it holds now, so a value another thread stored
    // meanwhile stays. No change: the values are saved already, listeners are not told.
    void takeInSaved(const VIniFile& before, const VIniFile& written);

    // The store is built by instance(); public for tests that need a store of their own.
    ApplicationSettings();

private:
    void onTimer(VTimer* timer) override;

    VList<Listener*> m_listeners;
    VTimer m_notifyTimer;
    VMap<VString, Section*> m_sections;
    int m_updateDepth = 0;
    int m_pending = 0;

    VLock m_lock;
    ListenerPass m_pass;
};

}  // namespace Vesk
