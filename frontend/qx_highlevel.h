// QXHighLevel: the facade through which the front end's natives reach the engine for anything
// more than one call: initialisation, the single-instance question and the command lines of
// later starts, the messages the master shows, the engine switch, the MIDI panic, and the
// product's name with the front end's version. It keeps no project data: every operation looks
// the engine's objects up again through the master.
#pragma once

#include <atomic>

#include "base/vstring.h"
#include "base/vstringlist.h"
#include "engine/QXMaster.h"
#include "frontend/vsingleinstance.h"
#include "system/autodelete.h"

namespace Tr {

// The product's full name (also the start of the single-instance id).
extern const char* const QXProductFullName;

// One per process, made by the first native that needs it (normally nCreate) and deleted by
// the shutdown registry when the master is freed.
// Threading: no lock and no thread of its own. Operations run on the calling front-end thread;
// onInstanceData runs on "VSingleInstance", onShowMessage on whichever thread shows a message.
// The instance pointer is published atomically; the version is set by the front end at start,
// before other threads read it.
class QXHighLevel : private Vesk::AutoDelete,
                    public VSingleInstance::Listener,
                    public TQXMaster::ShowMessageHandler {
public:
    enum Status { stInitialised = 0, stFailed = 6, stNotInitialised = 7 };

    QXHighLevel();
    ~QXHighLevel() override;
    QXHighLevel(const QXHighLevel&) = delete;
    QXHighLevel& operator=(const QXHighLevel&) = delete;

    // The instance, made first when there is none.
    static QXHighLevel* instance();
    static int isInstanceAllocated();

    // Runs once per process: the master's Init; afterwards the master no longer saves the
    // settings by itself at Close (the front end saves them). Returns the status, 0 or 6;
    // throws Tr::Exception with the master's text, or "Severe initialization error".
    int init();
    int getStatus() const { return m_status.load(); }
    // Runs the master's Close when a master exists.
    void close();

    // 1 when another start of this application (same product and path) runs and this start's
    // command line was handed to it: the process must end. The command-line switch
    // "multiinstance" ("/" or "-", any case) turns the check off.
    int shouldStopBecauseOtherInstanceIsRunning();
    // The single-instance id: the full name, "/" and the application path (when there is one),
    // with every blank removed.
    static Vesk::VString buildInstanceId(const Vesk::VString& fullName, const Vesk::VString& applicationPath);

    // The command line of a later start: becomes the master's command line and is parsed at
    // once, whatever the master's state.
    void onInstanceData(const Vesk::VStringList& args) override;
    // Every message the master shows; handed to the engine's log when logging is on (debug
    // detail only in debug mode, normal messages only in verbose mode).
    void onShowMessage(const Vesk::VString& text, TImportance importance) override;

    // ---- Project and variables ----
    // Writes the current project to the file; 1 when written (the file then becomes the
    // master's project file), 0 without project or when writing failed.
    int saveProject(const Vesk::VString& fileName);
    // Globals 0: the ten locals as "name=0" (they live only during one event). Otherwise every
    // named global from index 10 up as "name=value", zero values left out with nonZeroOnly.
    void getVariableValues(Vesk::VStringList& out, int globals, int nonZeroOnly);

    // ---- Engine ----
    // On: timers resumed, MIDI resumed. Off: timers removed and suspended, queued keys dropped;
    // MIDI ports stay open.
    void setEngineEnabled(int enabled);
    int isEngineEnabled();
    // Engine off (as above), All Sound Off and All Notes Off on every channel to every output,
    // then the MIDI manager suspended with its ports closed.
    void panic();

    // ---- Names ----
    const Vesk::VString& getVersion() const { return m_version; }
    void setVersion(const Vesk::VString& version) { m_version = version; }
    static Vesk::VString getFullName();
    Vesk::VString getFullNameAndVersion() const;

private:
    Vesk::VString m_version;
    std::atomic<int> m_status{stNotInitialised};
};

// The facade, made first when there is none; the natives test the result for null.
QXHighLevel* getQXHighLevel();
// The same, stored in *out; 1 when a facade exists.
int getQXHighLevel(QXHighLevel** out);

// The plain construction of the master object.
TQXMaster* CreateQXMaster();

}  // namespace Tr
