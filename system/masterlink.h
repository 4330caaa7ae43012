// MasterLink: what the layers below the engine ask of the engine's master (show a message to
// the user, write a line to the log file) and the one announcement of the master they wait
// for (a project was started), without knowing the engine. The master fills the link in when
// it is made, as a library reports through LLVM's DiagnosticConsumer without knowing its tool;
// tests fill it with a recorder. The global input capture and the MIDI manager use it.
#pragma once

#include "base/vstring.h"
#include "system/vsnapshot.h"

namespace Tr {

// 0 debug, 1 normal, 2 error, 3 start, exit and information.
using TImportance = int;

// The master as the lower layers see it; the engine's master implements it.
class MasterLink {
public:
    virtual ~MasterLink();
    // Shows a message to the user.
    virtual void ShowMessage(const Vesk::VString& text, TImportance importance) = 0;
    // The log file's name; empty when no log file is written.
    virtual Vesk::VString getLogFileName() const = 0;
    // Appends the text as one line to the log file; nothing without one.
    virtual void logToFile(const Vesk::VString& text) = 0;
};

// Told when the master has started a project. Empty default.
class MasterLinkListener {
public:
    virtual ~MasterLinkListener();
    virtual void onProjectStarted(const Vesk::VString& projectName);
};

// The registered link and the listeners, process-wide.
// Threading: every operation from any thread. Calls into the link and the listeners run on
// the calling thread without any lock held; once attach (of another link) or detach returns,
// and once removeListener returns, the old link or the listener is not called again (except by
// a call already on the returning thread's own stack, which cannot be waited for).
namespace MasterAccess {

// ---- The master's side ----
// Makes the link the one the lower layers reach (null: none), in place of the previous one.
void attach(MasterLink* link);
// Removes the link when it is the registered one. A link detaches before it is destroyed; an
// implementation whose overrides may still be called detaches in its own destructor.
void detach(MasterLink* link);
// Tells the listeners that a project was started, the last added first.
void announceProjectStarted(const Vesk::VString& projectName);

// ---- The lower layers' side ----
// ShowMessage of the registered link. Without one the text goes to standard output as the
// master shows it there (writeToStandardOutput).
void showMessage(const Vesk::VString& text, TImportance importance);
// The text as one line on standard output, "ERROR: " before it from importance 2.
void writeToStandardOutput(const Vesk::VString& text, TImportance importance);

// Holds the registered link (null when none) for the time of a use, so that several calls
// reach the same link and it is not detached meanwhile (see above).
// No lock, no allocation.
class Use {
public:
    Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    MasterLink* get() const { return *m_reader; }
    MasterLink* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    Vesk::VSnapshot<MasterLink*>::Reader m_reader;
};

// A listener already added is not added twice; null is ignored.
void addListener(MasterLinkListener* listener);
void removeListener(MasterLinkListener* listener);

}  // namespace MasterAccess

}  // namespace Tr
