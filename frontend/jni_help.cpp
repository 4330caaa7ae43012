#include "frontend/jni_help.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/vunicode.h"
#include "engine/QXMaster.h"
#include "engine/TrEngine.h"
#include "frontend/engine_hold.h"
#include "frontend/qx_highlevel.h"
#include "model/TrAction.h"
#include "model/TrPreset.h"
#include "model/TrProject.h"
#include "model/TrTransMsg.h"
#include "system/autodelete.h"
#include "system/exception.h"

namespace Tr {

namespace {

constexpr std::chrono::milliseconds kTeardownWaitLimit{10000};

// Counts the threads inside a native call and lets one teardown run alone.
struct JniCallGate {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;               // threads inside a native call (one per thread: see t_depth)
    bool alone = false;           // a teardown runs, or waits for the calls in progress
    std::thread::id aloneThread;  // its thread
    std::chrono::milliseconds waitLimit = kTeardownWaitLimit;
};

// Never destroyed: the gate is used by the exit teardown and by natives called while the
// library's static objects go.
JniCallGate& jniCallGate() {
    static JniCallGate* gate = new JniCallGate;
    return *gate;
}

// This thread's depth of native calls: only the outermost call enters the gate.
thread_local int t_jniCallDepth = 0;

// The facade's exit teardown is listed on the first call, so that a front end which quits
// without delete gets it even when no native made the facade.
void jniListExitTeardown() {
    static std::once_flag listed;
    std::call_once(listed, [] { Vesk::VeskSystem::setExitTeardown(&QXHighLevel::freeMasterAtExit, 1); });
}

}  // namespace

JniCall::JniCall() {
    if (t_jniCallDepth++ > 0)
        return;
    jniListExitTeardown();
    JniCallGate& gate = jniCallGate();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(gate.mutex);
    gate.changed.wait(hold, [&] { return !gate.alone || gate.aloneThread == self; });
    ++gate.inside;
}

JniCall::~JniCall() {
    if (--t_jniCallDepth > 0)
        return;
    JniCallGate& gate = jniCallGate();
    std::lock_guard<std::mutex> hold(gate.mutex);
    // Only a teardown waits for the count.
    if (--gate.inside == 0 && gate.alone)
        gate.changed.notify_all();
}

void JniCall::runAlone(const std::function<void()>& teardown, Reopen reopen) {
    JniCallGate& gate = jniCallGate();
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(gate.mutex);
    if (gate.alone && gate.aloneThread == self) {
        hold.unlock();
        teardown();
        return;
    }
    // This thread's own call is not waited for; it counts again once the teardown has ended.
    const bool inCall = t_jniCallDepth > 0;
    if (inCall) {
        --gate.inside;
        gate.changed.notify_all();
    }
    gate.changed.wait(hold, [&] { return !gate.alone; });
    gate.alone = true;
    gate.aloneThread = self;
    gate.changed.wait_for(hold, gate.waitLimit, [&] { return gate.inside == 0; });
    hold.unlock();
    struct Reopening {
        JniCallGate& gate;
        bool reopen;
        bool inCall;
        ~Reopening() {
            std::lock_guard<std::mutex> again(gate.mutex);
            if (reopen) {
                gate.alone = false;
                gate.aloneThread = std::thread::id();
            }
            if (inCall)
                ++gate.inside;
            gate.changed.notify_all();
        }
    } reopening{gate, reopen == Reopen::afterwards, inCall};
    teardown();
}

std::chrono::milliseconds JniCall::setWaitLimitForTesting(std::chrono::milliseconds limit) {
    JniCallGate& gate = jniCallGate();
    std::lock_guard<std::mutex> hold(gate.mutex);
    return std::exchange(gate.waitLimit, limit);
}

int JniCall::callsInProgressForTesting() {
    JniCallGate& gate = jniCallGate();
    std::lock_guard<std::mutex> hold(gate.mutex);
    return gate.inside;
}

TTransEngine* QXJNIUtil::getEngine() {
    TQXMaster* master = GetQXMaster();
    return master ? master->getEngine() : nullptr;
}

TPresetHandler* QXJNIUtil::getProject() {
    TTransEngine* engine = getEngine();
    return engine ? engine->GetPresetHandler() : nullptr;
}

TPresetHandler* jniGetProject() {
    TQXMaster* master = GetQXMaster();
    return master ? master->GetPresetHandler() : nullptr;
}

namespace {

// The project of the engine the hold keeps alive, or null without one.
TPresetHandler* jniHeldProject(const FrontEndEngineHold& hold) {
    TTransEngine* engine = hold.engine();
    return engine ? engine->GetPresetHandler() : nullptr;
}

}  // namespace

bool jniReadPreset(int preset, const std::function<void(TTransList& preset)>& read) {
    FrontEndEngineHold engine;
    TPresetHandler* project = jniHeldProject(engine);
    if (!project)
        return false;
    TStructureReadLock hold(project);
    TTransList* found = project->GetPreset(preset);
    if (!found)
        return false;
    read(*found);
    return true;
}

bool jniEditPreset(int preset, const std::function<void(TTransList& preset)>& edit) {
    // Held across the edit: the preset's setters lock its project, which the master's close
    // deletes with the engine; the pin alone keeps only the preset.
    FrontEndEngineHold engine;
    TPresetHandler* project = jniHeldProject(engine);
    if (!project)
        return false;
    std::optional<TPresetPin> pin;
    TTransList* found = nullptr;
    {
        TStructureReadLock hold(project);
        found = project->GetPreset(preset);
        if (!found)
            return false;
        pin.emplace(found);
    }
    edit(*found);
    return true;
}

namespace {

// The translator at (preset, translator) of a project whose structure lock the caller holds.
TTransMsg* jniTranslatorUnderLock(TPresetHandler& project, int preset, int translator) {
    TTransList* list = project.GetPreset(preset);
    return list ? list->GetTransMsg(translator) : nullptr;
}

}  // namespace

bool jniReadTranslator(int preset, int translator, const std::function<void(TTransMsg& translator)>& read) {
    FrontEndEngineHold engine;
    TPresetHandler* project = jniHeldProject(engine);
    if (!project)
        return false;
    TStructureReadLock hold(project);
    TTransMsg* found = jniTranslatorUnderLock(*project, preset, translator);
    if (!found)
        return false;
    read(*found);
    return true;
}

bool jniWriteTranslator(int preset, int translator, const std::function<void(TTransMsg& translator)>& write) {
    FrontEndEngineHold engine;
    TPresetHandler* project = jniHeldProject(engine);
    if (!project)
        return false;
    TStructureWriteLock hold(project);
    TTransMsg* found = jniTranslatorUnderLock(*project, preset, translator);
    if (!found)
        return false;
    write(*found);
    return true;
}

bool jniChangeTranslator(int preset, int translator, const std::function<bool(TTransMsg& translator)>& change) {
    FrontEndEngineHold engine;
    TPresetHandler* project = jniHeldProject(engine);
    if (!project)
        return false;
    TTransMsg* found = nullptr;
    TTransList* list = nullptr;
    // Held past the lock for the announcement: a project load on another thread (the
    // dispatcher's execute-file action) or another editor may delete both as soon as the lock
    // is released.
    std::optional<TPresetPin> presetHeld;
    bool changed = false;
    {
        TStructureWriteLock hold(project);
        list = project->GetPreset(preset);
        found = list ? list->GetTransMsg(translator) : nullptr;
        if (!found)
            return false;
        changed = change(*found);
        if (changed) {
            // Taken after the change: a translator held while its action is replaced would keep
            // the old action for queued runs instead of freeing it.
            presetHeld.emplace(list);
            found->AddRef();
        }
    }
    if (changed) {
        project->FireTranslatorActionChange(list, found);
        found->RemoveRef();
    }
    return true;
}

}  // namespace Tr

namespace {

using Vesk::VString;

constexpr unsigned int kReplacement = 0xFFFD;

void appendUtf8(std::vector<char>& out, unsigned int cp) {
    unsigned char bytes[4];
    const int n = Vesk::VUnicodeUtils::convert32to8(cp, bytes);
    out.insert(out.end(), bytes, bytes + n);
}

// UTF-16 to UTF-8 with surrogate pairs joined; NUL and unpaired halves become U+FFFD.
VString jniUtf16ToUtf8(const jchar* units, jsize count) {
    std::vector<char> out;
    out.reserve(static_cast<size_t>(count) * 3 + 1);
    for (jsize i = 0; i < count; ++i) {
        unsigned int cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return VString(out.data(), static_cast<int>(out.size()));
}

// Strict UTF-8 to UTF-16: a byte that does not start a well-formed sequence (overlong forms,
// surrogates and values past U+10FFFF included) becomes one U+FFFD and decoding goes on after it.
std::vector<jchar> jniUtf8ToUtf16(const VString& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.c_str());
    const int n = text.length();
    std::vector<jchar> out;
    out.reserve(static_cast<size_t>(n) + 1);
    int i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        unsigned int cp = kReplacement;
        int len = 1;
        if (lead < 0x80) {
            cp = lead;
        } else {
            int need = 0;
            unsigned int min = 0;
            if (lead >= 0xC2 && lead <= 0xDF) { need = 1; cp = lead & 0x1F; min = 0x80; }
            else if (lead >= 0xE0 && lead <= 0xEF) { need = 2; cp = lead & 0x0F; min = 0x800; }
            else if (lead >= 0xF0 && lead <= 0xF4) { need = 3; cp = lead & 0x07; min = 0x10000; }
            bool ok = need > 0;
            for (int k = 1; ok && k <= need; ++k) {
                if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (s[i + k] & 0x3F);
            }
            if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
            if (ok)
                len = need + 1;
            else
                cp = kReplacement;
        }
        if (cp >= 0x10000) {
            out.push_back(static_cast<jchar>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<jchar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<jchar>(cp));
        }
        i += len;
    }
    return out;
}

void jniThrowNew(JNIEnv* env, const char* className, const VString& message) {
    if (!env || env->ExceptionCheck())
        return;
    jclass cls = env->FindClass(className);
    if (!cls)
        return;  // NoClassDefFoundError is pending: that is the error Java sees
    // Built from a Java string rather than ThrowNew, whose message is "modified UTF-8".
    jmethodID ctor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    if (ctor) {
        jstring text = jniHelpGetJString(env, message);
        if (text) {
            auto exception = static_cast<jthrowable>(env->NewObject(cls, ctor, text));
            if (exception) {
                env->Throw(exception);
                env->DeleteLocalRef(exception);
            }
            env->DeleteLocalRef(text);
        }
    }
    env->DeleteLocalRef(cls);
}

jmethodID jniLookUpMethod(JNIEnv* env, jclass cls, const char* name, const char* signature, bool isStatic) {
    if (!env || !cls || env->ExceptionCheck())
        return nullptr;
    jmethodID id = isStatic ? env->GetStaticMethodID(cls, name, signature) : env->GetMethodID(cls, name, signature);
    if (id)
        return id;
    if (env->ExceptionCheck()) {
        jthrowable pending = env->ExceptionOccurred();
        env->ExceptionClear();
        jclass missing = env->FindClass("java/lang/NoSuchMethodError");
        const bool isMissing = missing && env->IsInstanceOf(pending, missing);
        if (missing)
            env->DeleteLocalRef(missing);
        if (!isMissing) {
            env->ExceptionClear();  // a failed FindClass above, if any
            env->Throw(pending);
            env->DeleteLocalRef(pending);
            return nullptr;
        }
        env->DeleteLocalRef(pending);
    }
    jniThrowNew(env, "java/lang/Exception", VString::format("Internal error: cannot get %s method ID", name));
    return nullptr;
}

}  // namespace

void jniHelpThrowException(JNIEnv* env, const char* message) {
    jniThrowNew(env, "java/lang/Exception", VString(message ? message : ""));
}

void jniHelpThrowException(JNIEnv* env, const Vesk::VString& message) {
    jniThrowNew(env, "java/lang/Exception", message);
}

void jniHelpThrowException(JNIEnv* env, const Tr::Exception& e) {
    jniThrowNew(env, "java/lang/Exception", VString(e.what()));
}

void jniHelpThrowIllegalArgumentException(JNIEnv* env, const char* message) {
    jniThrowNew(env, "java/lang/IllegalArgumentException", VString(message ? message : ""));
}

void jniHelpThrowIllegalArgumentException(JNIEnv* env, const Vesk::VString& message) {
    jniThrowNew(env, "java/lang/IllegalArgumentException", message);
}

Vesk::VString jniHelpGetString(JNIEnv* env, jstring text) {
    if (!env || !text || env->ExceptionCheck())
        return VString();
    const jsize count = env->GetStringLength(text);
    if (count <= 0)
        return VString();
    std::vector<jchar> units(static_cast<size_t>(count));
    // A copy into our own buffer: nothing stays pinned and nothing needs releasing.
    env->GetStringRegion(text, 0, count, units.data());
    if (env->ExceptionCheck())
        return VString();
    return jniUtf16ToUtf8(units.data(), count);
}

jstring jniHelpGetJString(JNIEnv* env, const Vesk::VString& text) {
    if (!env || env->ExceptionCheck())
        return nullptr;
    const std::vector<jchar> units = jniUtf8ToUtf16(text);
    jstring result = env->NewString(units.data(), static_cast<jsize>(units.size()));
    if (env->ExceptionCheck())
        return nullptr;
    return result;
}

jobjectArray jniHelpListToJArray(JNIEnv* env, const Vesk::VStringList& list) {
    if (!env || env->ExceptionCheck())
        return nullptr;
    jclass stringClass = env->FindClass("java/lang/String");
    if (!stringClass)
        return nullptr;
    const int count = list.getCount();
    jobjectArray array = env->NewObjectArray(count, stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    if (!array || env->ExceptionCheck())
        return nullptr;
    for (int i = 0; i < count; ++i) {
        jstring element = jniHelpGetJString(env, list[i]);
        if (!element) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
        env->SetObjectArrayElement(array, i, element);
        env->DeleteLocalRef(element);
        if (env->ExceptionCheck()) {
            env->DeleteLocalRef(array);
            return nullptr;
        }
    }
    return array;
}

void jniHelpJArrayToList(JNIEnv* env, jobjectArray array, Vesk::VStringList& list) {
    list.clear();
    if (!env || !array || env->ExceptionCheck())
        return;
    const jsize count = env->GetArrayLength(array);
    for (jsize i = 0; i < count; ++i) {
        auto element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
        if (env->ExceptionCheck())
            return;
        if (!element)
            continue;
        list.add(jniHelpGetString(env, element));
        env->DeleteLocalRef(element);
        if (env->ExceptionCheck())
            return;
    }
}

jmethodID jniHelpGetMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    return jniLookUpMethod(env, cls, name, signature, false);
}

jmethodID jniHelpGetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* signature) {
    return jniLookUpMethod(env, cls, name, signature, true);
}

bool jniHelpCheckTranslatorIndexes(JNIEnv* env, int preset, int translator) {
    if (preset >= 0 && translator >= 0)
        return true;
    jniHelpThrowException(env, VString::format("Internal error: index out of bounds (translator=%d, preset=%d)",
                                               translator, preset));
    return false;
}

Tr::TTransMsg* jniHelpGetTranslator(JNIEnv* env, int preset, int translator) {
    if (!jniHelpCheckTranslatorIndexes(env, preset, translator))
        return nullptr;
    Tr::TTransMsg* found = nullptr;
    try {
        Tr::jniReadTranslator(preset, translator, [&](Tr::TTransMsg& msg) { found = &msg; });
    } catch (Tr::Exception& e) {
        jniHelpThrowException(env, e);
        return nullptr;
    }
    return found;
}

Tr::TTransAction* jniHelpGetAction(JNIEnv* env, int preset, int translator, unsigned char incoming,
                                   Tr::TTransType type) {
    if (preset < 0 || translator < 0) {
        jniHelpThrowException(env, VString::format("internal error: index out of bounds (translator=%d, preset=%d)",
                                                   translator, preset));
        return nullptr;
    }
    Tr::TTransAction* action = nullptr;
    Tr::TTransType actual = type;
    try {
        // The kind is read under the lock with the look-up: once it is released the action may
        // be freed, and only its address leaves here.
        Tr::jniReadTranslator(preset, translator, [&](Tr::TTransMsg& msg) {
            action = msg.GetAction(incoming != 0 ? 1 : 0);
            if (action)
                actual = action->getActionType();
        });
    } catch (Tr::Exception& e) {
        jniHelpThrowException(env, e);
        return nullptr;
    }
    if (action && static_cast<int>(type) != -1 && actual != type)
        jniHelpThrowException(env,
                              VString::format("internal error: %d.%d: TransAction of type %d requested, but got type %d!",
                                              preset, translator, static_cast<int>(type), static_cast<int>(actual)));
    return action;
}
