// The master object of the engine runtime and its lifecycle announcements. Objects that must
// react to the engine's lifecycle register as master listeners; messages for the user go
// through ShowMessage. The layers below the engine reach the master through its MasterLink
// (system/masterlink.h), which the master fills in.
#pragma once

#include <mutex>

#include "base/vstring.h"
#include "system/masterlink.h"

namespace Tr {

// Lifecycle announcements; every operation does nothing unless overridden. Listeners are
// called the last registered first.
class QXMasterListener {
public:
    virtual ~QXMasterListener() = default;
    virtual void QXMaster_projectStarted(const Vesk::VString& projectName);
};

// Threading contract: the listener list is process-wide and locked, so listeners may come and
// go on any thread; they are called on the announcing thread without the lock held. The master
// GetQXMaster returns is the registered MasterLink: the default one from when GetQXMaster
// makes it, a test master while it is set.
class TQXMaster : public MasterLink {
public:
    TQXMaster();
    // Detaches the link when it is this master.
    ~TQXMaster() override;
    TQXMaster(const TQXMaster&) = delete;
    TQXMaster& operator=(const TQXMaster&) = delete;

    // A listener already listed is not added twice; after the master was freed for good
    // nothing is added.
    static void AddListener(QXMasterListener* listener);
    static void RemoveListener(QXMasterListener* listener);

    // Shows a message to the user; here it goes to standard output.
    void ShowMessage(const Vesk::VString& text, TImportance importance) override;

    // Announces a started project to the listeners, the last registered first, then to the
    // lower layers' listeners of the link.
    void projectStarted(const Vesk::VString& projectName);

    // The log file: empty name when none is written. logToFile appends the text as one line
    // under the log's own lock; nothing without a log file. Any thread.
    Vesk::VString getLogFileName() const override;
    void setLogFileName(const Vesk::VString& fileName);
    void logToFile(const Vesk::VString& text) override;

private:
    mutable std::mutex m_logMutex;
    Vesk::VString m_logFileName;  // under m_logMutex

public:
    // --- Test surface ---------------------------------------------------------------------
    // Makes GetQXMaster return the given master (null: the default one again), and makes it
    // the registered link. Not owned.
    static void setInstanceForTesting(TQXMaster* master);
};

// The master object, created on first use; never null while the process runs.
TQXMaster* GetQXMaster();
// Non-zero when the master object exists (a test master counts); never creates it.
int isQXMasterAllocated();

}  // namespace Tr
