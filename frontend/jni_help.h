// The JNI helper layer: what every native of the Java front end shares. Engine access by index
// (master, engine, project, preset, translator, action), conversion of Java strings and string
// arrays to and from VString and VStringList, booleans, Java exceptions with a message, and
// method lookups for the few natives that call back into Java.
//
// Threading: any Java thread may call any native; the helpers keep no state, no JavaVM pointer
// and attach no thread. Everything that takes a JNIEnv uses it only inside the native call
// that passed it, on that call's thread.
//
// Exceptions: no helper replaces a Java exception that is already pending, so the first error
// of a native call is the one Java sees; a helper that finds one pending does nothing and
// returns its neutral value (null, the empty text, an empty list).
#pragma once

#include <jni.h>

#include <chrono>
#include <functional>

#include "base/vstring.h"
#include "base/vstringlist.h"
#include "model/TrTransType.h"

namespace Tr {

class Exception;
class TTransAction;
class TTransEngine;
class TTransList;
class TTransMsg;
class TPresetHandler;

// ---- The native-call gate ----
// JniCall: one native's call. Every native's exported entry point is written at build time from
// the JNI headers (tools/gen_jni_calls.cmake) and holds a JniCall around the native's body, so
// the rule below holds for every native without any native minding it.
// The front end's teardown (the delete native, or a process's exit without it) frees the master,
// its engine and the facade that other Java threads reach through natives: it runs alone
// (runAlone). It waits for the calls in progress on other threads, and a call beginning
// meanwhile waits until the teardown has ended; a native called after that may make a new
// facade and master. At the process's exit the gate stays shut: the process ends, and a native
// must not make a master while the library's static objects go.
// A thread's nested calls (a native that calls Java, which calls a native) count once, and a
// teardown run from inside a native does not wait for its own call. The wait for calls in
// progress is bounded (10 s; settable for tests): a call stuck in Java (a front end calling
// System.exit from a callback blocks there until the process ends) must not keep the teardown
// from running; a call still running past the bound is not waited for any longer.
// Threading: any thread.
class JniCall {
public:
    JniCall();
    ~JniCall();
    JniCall(const JniCall&) = delete;
    JniCall& operator=(const JniCall&) = delete;

    enum class Reopen { afterwards, never };
    // Runs teardown alone, as above. A teardown already running on another thread is waited
    // for first; on this thread (a teardown inside a teardown) the work simply runs.
    static void runAlone(const std::function<void()>& teardown, Reopen reopen = Reopen::afterwards);

    // The bound of the wait for calls in progress; returns the previous one.
    static std::chrono::milliseconds setWaitLimitForTesting(std::chrono::milliseconds limit);
    // Threads inside a native call now (for tests).
    static int callsInProgressForTesting();
};

// Reaches the engine's objects through the master (which GetQXMaster makes on first use).
// Each function returns null where a link of the chain is missing, and never raises anything.
// Nothing here finds a preset, translator or action by index: a project load or close on another
// thread frees those as soon as nobody holds the project's structure lock, so every look-up by
// index goes through the functions below, which find and use the object under that lock.
class QXJNIUtil {
public:
    static TTransEngine* getEngine();
    static TPresetHandler* getProject();
};

// The master's project, or null without a master.
TPresetHandler* jniGetProject();

// ---- Presets and translators found under the structure lock ----
// A project load on another thread (the dispatcher's execute-file action, a later start's
// command line) deletes the presets and translators of the old project as soon as nobody holds
// its structure lock: a native finds them by index under that lock, never before it. The master's
// close (a shutdown hook on another thread) deletes the engine and its project: each helper holds
// the engine (FrontEndEngineHold) until it returns, and finds nothing once the close is announced.
// read(preset) under the lock held for reading; false, and read not called, without a project
// or that preset.
bool jniReadPreset(int preset, const std::function<void(TTransList& preset)>& read);
// edit(preset) on the preset found under the lock and pinned, the lock released (the preset's
// own setters take it for writing, and its listeners may take it): one deleted meanwhile lives
// until the edit returns. False, and edit not called, without the preset.
bool jniEditPreset(int preset, const std::function<void(TTransList& preset)>& edit);
// read(translator) under the lock held for reading; false without the translator.
bool jniReadTranslator(int preset, int translator, const std::function<void(TTransMsg& translator)>& read);
// write(translator) under the lock held for writing; false without the translator.
bool jniWriteTranslator(int preset, int translator, const std::function<void(TTransMsg& translator)>& write);
// A change of a translator's actions that the project's listeners hear of. change(translator)
// runs under the lock held for writing and says whether it changed anything; if so, the
// listeners are told once the lock is released (they may read the project themselves), with the
// project and preset found under the lock: another thread may detach the translator from its
// preset meanwhile, so nothing reads its owner again after the lock. The translator and its
// preset stay alive until the listeners have been told. False without the translator.
bool jniChangeTranslator(int preset, int translator, const std::function<bool(TTransMsg& translator)>& change);

}  // namespace Tr

// ---- Exceptions ----
// A new java/lang/Exception (or IllegalArgumentException) with the message, unless one is
// pending already. The message reaches Java through UTF-16, so any text arrives intact.
void jniHelpThrowException(JNIEnv* env, const char* message);
void jniHelpThrowException(JNIEnv* env, const Vesk::VString& message);
void jniHelpThrowException(JNIEnv* env, const Tr::Exception& e);
void jniHelpThrowIllegalArgumentException(JNIEnv* env, const char* message);
void jniHelpThrowIllegalArgumentException(JNIEnv* env, const Vesk::VString& message);

// ---- Strings ----
// Strings cross as UTF-16 (GetStringRegion, NewString), never through the JNI's "modified
// UTF-8", which writes a character above U+FFFF as two three-byte halves and NUL as two bytes:
// neither is UTF-8, and the engine compares and stores text byte by byte.
// A null Java string gives the empty text. The engine's strings end at a NUL, so a U+0000
// inside a Java string becomes U+FFFD instead of silently cutting the text short (a file name
// would otherwise lose its end); an unpaired surrogate becomes U+FFFD as well.
// Deliberately not C0 80 (modified UTF-8's NUL), although that would bring the NUL back to
// Java: the engine's UTF-8 decoding reads those bytes as code point 0 and ends the text there
// (the XML writer and the UTF-16 of platform strings would still cut it short), and the project
// and settings files written from such a text would no longer be UTF-8.
Vesk::VString jniHelpGetString(JNIEnv* env, jstring text);
// A new Java string of the text (bytes that are not UTF-8 become U+FFFD); null only when the
// JVM could not make one (an exception is then pending).
jstring jniHelpGetJString(JNIEnv* env, const Vesk::VString& text);
// A new String[] of the list's length, element i from entry i; null when an exception is
// pending. Each element's local reference is deleted once it is stored, so a long list does
// not exhaust the native frame's local references.
jobjectArray jniHelpListToJArray(JNIEnv* env, const Vesk::VStringList& list);
// Empties the list, then appends every element of the array that is not null, in order; a
// null array is an empty list. Stops at a pending exception.
void jniHelpJArrayToList(JNIEnv* env, jobjectArray array, Vesk::VStringList& list);

// ---- Booleans ----
// The engine's booleans are ints: any non-zero value is true in both directions (taking only
// the low byte would turn 256 into false).
inline jboolean jniHelpToJBoolean(int value) {
    return value != 0 ? JNI_TRUE : JNI_FALSE;
}
inline int jniHelpFromJBoolean(jboolean value) {
    return value != 0 ? 1 : 0;
}

// ---- Method lookups for callbacks ----
// GetMethodID / GetStaticMethodID on the class. When the method is missing, the JVM's pending
// NoSuchMethodError is cleared and replaced by java/lang/Exception "Internal error: cannot get
// <name> method ID", so the front end sees one kind of failure for every native; any other
// pending exception (out of memory, a failed class initialiser) is left as it is. Null on
// failure.
jmethodID jniHelpGetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature);
jmethodID jniHelpGetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature);

// ---- Checked lookups for natives ----
// Both hand out an address as a handle (the Java long of an nInit): the object is found, and its
// type read, under the structure lock, and the caller must not read it through the address
// afterwards, since a project load on another thread may free it as soon as the lock is gone.
// The translator's handle, or null. Negative indexes throw "Internal error: index out of bounds
// (translator=%d, preset=%d)"; an index past the end gives null without an exception.
Tr::TTransMsg* jniHelpGetTranslator(JNIEnv* env, int preset, int translator);
// The negative-index check of jniHelpGetTranslator alone: false, with the exception thrown, for
// a negative index.
bool jniHelpCheckTranslatorIndexes(JNIEnv* env, int preset, int translator);
// The handle of the translator's incoming (incoming != 0) or outgoing action, or null. Negative
// indexes throw "internal error: index out of bounds ..." (small letter: the text the front end
// knows); an action of another type than type (-1: any) throws "internal error: %d.%d:
// TransAction of type %d requested, but got type %d!" and is still returned, with the
// exception pending.
Tr::TTransAction* jniHelpGetAction(JNIEnv* env, int preset, int translator, unsigned char incoming,
                                   Tr::TTransType type);
