#include "system/input_capture_mac.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/input_events.h"
#include "system/Utils.h"
#include "system/debugout.h"
#include "system/exception.h"
#include "system/vapplications.h"
#include "system/vmonitors.h"
#include "system/vsnapshot.h"

#ifndef QX_PRODUCT_NAME
#define QX_PRODUCT_NAME "Vesk Zintra"
#endif

namespace Tr {

namespace {

std::mutex g_instanceMutex;
MsgCaptureManager* g_instance = nullptr;
bool g_destroyed = false;

enum : unsigned { kMsgStart = 1, kMsgStop = 2, kMsgStopAll = 3 };

constexpr unsigned long long kKeyboardMask = 0x1C00;
constexpr unsigned long long kMouseMask = 0xE4000FE;
constexpr unsigned kCommandModifier = 0x100;

constexpr struct {
    unsigned bit;
    uint16_t virtualKey;
} kModifierKeys[] = {
    {0x200, 16}, {0x100, 91},  {0x400, 20},  {0x800, 18},    {0x1000, 17},
    {0x2000, 161}, {0x4000, 165}, {0x8000, 163}, {0x10000, 144}, {0x20000, 147},
};

std::atomic<std::thread::id> g_queueThread;
std::atomic<unsigned> g_stopWaitMs{10000};

}  // namespace

// ---- MsgCaptureManager -----------------------------------------------------------------

MsgCaptureManager::MsgCaptureManager() = default;

MsgCaptureManager::~MsgCaptureManager() {
    std::lock_guard<std::mutex> hold(g_instanceMutex);
    if (g_instance == this) {
        g_instance = nullptr;
        g_destroyed = true;
    }
}

MsgCaptureManager* MsgCaptureManager::instance() {
    std::lock_guard<std::mutex> hold(g_instanceMutex);
    if (!g_instance) {
        if (g_destroyed)
            throw Exception("Cannot re-instanciate MsgCaptureManager!");
        g_instance = new MsgCaptureManagerMac;
    }
    return g_instance;
}

bool MsgCaptureManager::IsInstanceAllocated() {
    std::lock_guard<std::mutex> hold(g_instanceMutex);
    return g_instance != nullptr;
}

const char* MsgCaptureManager::type2String(int type) {
    switch (type) {
    case SHELL:
        return "SHELL";
    case KEYBOARD:
        return "KEYBOARD";
    case MOUSE:
        return "MOUSE";
    default:
        return "(unknown)";
    }
}

int MsgCaptureManager::getDeviceCount(Type) { return 1; }

bool MsgCaptureManager::start(Type type, void* owner) {
    if (static_cast<int>(type) < 0 || static_cast<int>(type) >= kTypeCount)
        return false;
    Vesk::VLockHolder hold(m_ownerLock);
    VList<void*>& owners = m_owners[type];
    const bool hadOwners = owners.getCount() > 0;
    if (owners.indexOf(owner) < 0)
        owners.add(owner);
    if (hadOwners)
        return true;
    if (!startImpl(type)) {
        owners.remove(owner);
        return false;
    }
    return true;
}

bool MsgCaptureManager::stop(Type type, void* owner) {
    if (static_cast<int>(type) < 0 || static_cast<int>(type) >= kTypeCount)
        return false;
    Vesk::VLockHolder hold(m_ownerLock);
    if (!m_owners[type].remove(owner))
        return false;
    if (m_owners[type].getCount() == 0)
        stopImpl(type);
    return true;
}

bool MsgCaptureManager::isStarted(Type type) {
    if (static_cast<int>(type) < 0 || static_cast<int>(type) >= kTypeCount)
        return false;
    Vesk::VLockHolder hold(m_ownerLock);
    return m_owners[type].getCount() > 0;
}

// Last registered first. The lock stays held during the calls (it is re-entrant, so owners
// may start and stop from inside). The walk goes over the owners as they were when it began,
// each called only while still registered: walking the live list by index would call an owner
// twice when a callback removes an owner registered before it (the list shifts under the
// index), and would call owners added during the walk.
template <class Fn>
void MsgCaptureManager::forEachOwner(Type type, Fn&& call) {
    Vesk::VLockHolder hold(m_ownerLock);
    VList<void*>& owners = m_owners[type];
    // Hot path: the owners fit on the stack (a handful at most); only a longer list is copied
    // to the heap.
    constexpr int kOnStack = 8;
    void* onStack[kOnStack];
    VList<void*> onHeap;
    const int count = owners.getCount();
    void** walk = onStack;
    if (count > kOnStack) {
        for (int i = 0; i < count; ++i)
            onHeap.add(owners[i]);
        walk = &onHeap[0];
    } else {
        for (int i = 0; i < count; ++i)
            onStack[i] = owners[i];
    }
    for (int i = count - 1; i >= 0; --i) {
        if (owners.indexOf(walk[i]) >= 0)
            call(walk[i]);
    }
}

void MsgCaptureManager::triggerOnActivateShellWindow(void* handle, const VString& name) {
    forEachOwner(SHELL, [&](void* o) { static_cast<MsgCapture_ShellListener*>(o)->OnActivateShellWindow(handle, name); });
}

void MsgCaptureManager::triggerOnWindowActivated(void* handle, const VString& name) {
    forEachOwner(SHELL, [&](void* o) { static_cast<MsgCapture_ShellListener*>(o)->OnWindowActivated(handle, name); });
}

void MsgCaptureManager::triggerOnWindowCreated(void* handle, const VString& name) {
    forEachOwner(SHELL, [&](void* o) { static_cast<MsgCapture_ShellListener*>(o)->OnWindowCreated(handle, name); });
}

void MsgCaptureManager::triggerOnWindowDestroyed(void* handle, const VString& name) {
    forEachOwner(SHELL, [&](void* o) { static_cast<MsgCapture_ShellListener*>(o)->OnWindowDestroyed(handle, name); });
}

void MsgCaptureManager::triggerOnGlobalKey(const TKeyData& key) {
    forEachOwner(KEYBOARD, [&](void* o) { static_cast<MsgCapture_KeyListener*>(o)->OnGlobalKey(key); });
}

void MsgCaptureManager::triggerOnGlobalMouseButton(bool down, int button, int clickCount, int x, int y) {
    forEachOwner(MOUSE, [&](void* o) {
        static_cast<MsgCapture_MouseListener*>(o)->OnGlobalMouseButton(down, button, clickCount, x, y);
    });
}

void MsgCaptureManager::triggerOnGlobalMouseMove(int x, int y) {
    forEachOwner(MOUSE, [&](void* o) { static_cast<MsgCapture_MouseListener*>(o)->OnGlobalMouseMove(x, y); });
}

void MsgCaptureManager::triggerOnGlobalMouseWheel(int delta, int horizontal, int x, int y) {
    forEachOwner(MOUSE, [&](void* o) {
        static_cast<MsgCapture_MouseListener*>(o)->OnGlobalMouseWheel(delta, horizontal, x, y);
    });
}

void MsgCaptureManager::triggerCaptureDeviceListChanged() {
    Vesk::VLockHolder hold(m_ownerLock);
    for (int i = m_listeners.getCount() - 1; i >= 0; --i) {
        if (i < m_listeners.getCount())
            m_listeners[i]->onCaptureDeviceListChanged(this);
    }
}

// ---- Free functions --------------------------------------------------------------------

bool isAssistiveDeviceAccessEnabled() { return qxplatform::accessibilityTrusted(); }

// The key simulation registers the conversion while the library loads. Naming its registrar
// here makes the linker take that unit into every program that captures keys, as the action
// registry does for the action kinds: a statically linked program would otherwise convert no
// key. Declared, not included: this layer names no header of the key simulation.
void RegisterMacKeyConversion();

namespace {
std::atomic<MacKeyConversion> g_macKeyConversion{nullptr};
[[gnu::used]] void (*const linkedMacKeyConversion)() = &RegisterMacKeyConversion;
}  // namespace

void setMacKeyConversion(MacKeyConversion conversion) { g_macKeyConversion.store(conversion); }

// Hot path: every captured key.
void FillKeyDataFromMacKeys(TKeyData& keyData, unsigned macKeyCode, unsigned charCode, unsigned modifiers) {
    if (MacKeyConversion convert = g_macKeyConversion.load(std::memory_order_acquire)) {
        convert(keyData, macKeyCode, charCode, modifiers);
        return;
    }
    // No key table to look in: the key keeps its macOS code, as one without a row does.
    keyData.virtualKey = 0;
    keyData.scanCode = static_cast<uint16_t>(macKeyCode);
}

// ---- MsgCaptureManagerMac --------------------------------------------------------------

// The part of the capture that the message-queue thread works on, shared by the manager and the
// destructor's stop-all message. That message may run after the destructor gave up waiting for
// it and the manager is gone: it then finds alive everything it names (this object is the window
// it was posted to, and holds what it removes and the fence it opens). The monitors and
// observers it installs capture this object by address, not by a counted reference (hot path:
// no reference counting per event). That is safe because they are removed on the queue thread,
// which waits for a callback in progress, before the last reference goes: nothing is installed
// without a window, and once the destructor has begun only the stop-all message releases it.
struct MsgCaptureManagerMac::Installation : Vesk::TWndMessageListener {
    // Lets the destructor wait until the queue thread has removed everything.
    struct Fence {
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
        void open() {
            std::lock_guard<std::mutex> hold(mutex);
            done = true;
            cond.notify_all();
        }
        bool wait(unsigned ms) {
            std::unique_lock<std::mutex> hold(mutex);
            return cond.wait_for(hold, std::chrono::milliseconds(ms), [this] { return done; });
        }
    };

    void OnWindowMessage(void* handle, unsigned message, unsigned long long parameter1,
                         unsigned long long parameter2, int& result) override;
    void startFromMessageQueueThread(int type);
    void stopFromMessageQueueThread(int type);
    void checkEventType();
    void releaseWindowIfIdle();
    bool anyWanted() const;

    // Where events go; emptied by the destructor, which then waits for a call in progress.
    Vesk::VSnapshotSlot<MsgCaptureManagerMac> m_manager;
    std::atomic<int> m_started[kTypeCount] = {};
    Vesk::VLock m_implLock;
    void* m_hwnd = nullptr;             // under m_implLock
    unsigned long long m_eventMask = 0; // written on the queue thread under m_implLock
    int m_localMonitor = 0;             // queue thread
    int m_globalMonitor = 0;            // queue thread
    int m_workspaceObservers[3] = {0, 0, 0};  // queue thread
    bool m_closing = false;  // under m_implLock: the destructor's stop-all message is on its way
    int m_queued = 0;        // under m_implLock: start and stop messages posted and not yet run
    bool m_ending = false;   // under m_implLock: the destructor has begun; nothing starts any more
    Fence m_stopped;         // opened by the stop-all message
};

MsgCaptureManagerMac::MsgCaptureManagerMac() : m_installation(std::make_shared<Installation>()) {
    m_installation->m_manager.store(this);
    MasterAccess::addListener(this);
}

MsgCaptureManagerMac::~MsgCaptureManagerMac() {
    MasterAccess::removeListener(this);
    Installation& in = *m_installation;
    // No monitor or observer reaches this manager any more, whenever they are removed; returns
    // once a call in progress has ended.
    in.m_manager.store(nullptr);
    void* window;
    {
        Vesk::VLockHolder hold(in.m_implLock);
        for (auto& flag : in.m_started)
            flag = 0;
        window = in.m_hwnd;
        // From now on only the stop-all message below releases the window: released earlier,
        // the thread would end and drop that message unseen.
        in.m_closing = true;
        in.m_ending = true;
    }
    if (!window)
        return;  // nothing is installed without a window
    // Messages already posted are delivered before this one. It carries a reference of its own:
    // when the wait below gives up, it runs later on what it owns, never on this manager or on
    // this stack.
    auto* carried = new std::shared_ptr<Installation>(m_installation);
    if (!Vesk::VMsgQueue_Post(window, kMsgStopAll, reinterpret_cast<uintptr_t>(carried), 0)) {
        delete carried;
        return;
    }
    // On the queue thread the stop-all runs after the current message, and messages queued before
    // it still find what they name.
    if (g_queueThread.load() == std::this_thread::get_id())
        return;
    if (!in.m_stopped.wait(g_stopWaitMs.load()))
        Vesk::EH_out(Vesk::EH_ERROR, "MsgCaptureManager: time out stopping the capture.");
}

void MsgCaptureManagerMac::setStopWaitMs(unsigned ms) { g_stopWaitMs.store(ms); }

unsigned MsgCaptureManagerMac::getStopWaitMs() { return g_stopWaitMs.load(); }

bool MsgCaptureManagerMac::Installation::anyWanted() const {
    for (const auto& flag : m_started) {
        if (flag.load())
            return true;
    }
    return false;
}

bool MsgCaptureManagerMac::startImpl(Type type) {
    Installation& in = *m_installation;
    Vesk::VLockHolder hold(in.m_implLock);
    if (in.m_ending)
        return false;
    if (in.m_started[type].load())
        return true;
    in.m_started[type] = 1;
    if (!in.m_hwnd) {
        in.m_hwnd = Vesk::AllocateHwnd(&in);
        if (!in.m_hwnd) {
            in.m_started[type] = 0;
            return false;
        }
    }
    if (Vesk::VMsgQueue_Post(in.m_hwnd, kMsgStart, static_cast<unsigned long long>(type), 0))
        ++in.m_queued;
    return true;
}

// The flag is cleared here rather than on the queue thread: a start that follows at once then
// finds it clear and posts its own message, instead of being lost behind the pending stop.
bool MsgCaptureManagerMac::stopImpl(Type type) {
    Installation& in = *m_installation;
    Vesk::VLockHolder hold(in.m_implLock);
    if (!in.m_started[type].load())
        return true;
    in.m_started[type] = 0;
    if (in.m_hwnd && Vesk::VMsgQueue_Post(in.m_hwnd, kMsgStop, static_cast<unsigned long long>(type), 0))
        ++in.m_queued;
    return true;
}

VString MsgCaptureManagerMac::GetAppName(void* handle) { return Vesk::getApplicationNameByHandle(handle); }

void MsgCaptureManagerMac::Installation::OnWindowMessage(void*, unsigned message, unsigned long long parameter1,
                                                         unsigned long long, int&) {
    g_queueThread = std::this_thread::get_id();
    if (message == kMsgStart || message == kMsgStop) {
        Vesk::VLockHolder hold(m_implLock);
        --m_queued;
    }
    switch (message) {
    case kMsgStart:
        startFromMessageQueueThread(static_cast<int>(parameter1));
        break;
    case kMsgStop:
        stopFromMessageQueueThread(static_cast<int>(parameter1));
        break;
    case kMsgStopAll: {
        // The message's reference is the last one once the destructor has returned: this
        // object goes with it, at the end of this block, and nothing after it may touch it.
        const std::unique_ptr<std::shared_ptr<Installation>> carried(
            reinterpret_cast<std::shared_ptr<Installation>*>(static_cast<uintptr_t>(parameter1)));
        {
            Vesk::VLockHolder hold(m_implLock);
            m_closing = false;
        }
        stopFromMessageQueueThread(-1);
        m_stopped.open();
        return;
    }
    default:
        break;
    }
}

// Both directions bring what is installed in line with the wanted flags, so messages that
// overtake each other's effects (a stop right after a start) still end in the right state.
void MsgCaptureManagerMac::Installation::startFromMessageQueueThread(int type) {
    if (type == KEYBOARD || type == MOUSE) {
        checkEventType();
    } else if (type == SHELL && m_started[SHELL].load() && !m_workspaceObservers[0]) {
        for (int kind = 0; kind < 3; ++kind) {
            m_workspaceObservers[kind] =
                qxplatform::addWorkspaceObserver(kind, [this, kind](const qxplatform::WorkspaceEvent& e) {
                    const Vesk::VSnapshotSlot<MsgCaptureManagerMac>::Reader manager(m_manager);
                    if (MsgCaptureManagerMac* target = manager.get())
                        target->onWorkspaceEvent(kind, e);
                });
        }
    }
}

// type -1: everything.
void MsgCaptureManagerMac::Installation::stopFromMessageQueueThread(int type) {
    if (type == KEYBOARD || type == MOUSE || type < 0)
        checkEventType();
    if ((type == SHELL || type < 0) && !m_started[SHELL].load() && m_workspaceObservers[0]) {
        for (int& token : m_workspaceObservers) {
            qxplatform::removeWorkspaceObserver(token);
            token = 0;
        }
    }
    releaseWindowIfIdle();
}

void MsgCaptureManagerMac::Installation::releaseWindowIfIdle() {
    Vesk::VLockHolder hold(m_implLock);
    // With something still installed a stop message is on its way and releases the window.
    if (m_closing || m_queued != 0 || anyWanted() || !m_hwnd || m_eventMask != 0 || m_workspaceObservers[0])
        return;
    Vesk::DestroyHwnd(m_hwnd);
    m_hwnd = nullptr;
}

void MsgCaptureManagerMac::Installation::checkEventType() {
    unsigned long long wanted = 0;
    if (m_started[KEYBOARD].load())
        wanted |= kKeyboardMask;
    if (m_started[MOUSE].load())
        wanted |= kMouseMask;
    if (wanted == m_eventMask)
        return;
    if (m_eventMask != 0) {
        qxplatform::removeInputMonitor(m_localMonitor);
        qxplatform::removeInputMonitor(m_globalMonitor);
        m_localMonitor = m_globalMonitor = 0;
    }
    if (wanted != 0) {
        // The local monitor hands the event on unchanged, so our own application still gets it.
        // Hot path: every captured key and mouse event; the reader takes no lock.
        auto forward = [this](const qxplatform::InputEvent& e) {
            const Vesk::VSnapshotSlot<MsgCaptureManagerMac>::Reader manager(m_manager);
            if (MsgCaptureManagerMac* target = manager.get())
                target->onEvent(e);
        };
        m_localMonitor = qxplatform::addInputMonitor(wanted, true, forward);
        m_globalMonitor = qxplatform::addInputMonitor(wanted, false, forward);
    }
    Vesk::VLockHolder hold(m_implLock);  // releaseWindowIfIdle reads the mask under it
    m_eventMask = wanted;
}

// Hot path: every captured key and mouse event.
void MsgCaptureManagerMac::onEvent(const qxplatform::InputEvent& event) {
    using namespace qxplatform;
    if (event.type == kKeyDown || event.type == kKeyUp || event.type == kFlagsChanged) {
        OnKeyMessage(event);
        return;
    }
    const Vesk::VMonitor display = Vesk::VMonitors::instance()->getMonitor(0);
    const int x = static_cast<int>(event.x) + display.left;
    const int y = display.top + display.height - static_cast<int>(event.y);
    switch (event.type) {
    case kMouseMoved:
    case kLeftMouseDragged:
    case kRightMouseDragged:
    case kOtherMouseDragged:
        triggerOnGlobalMouseMove(x, y);
        break;
    case kScrollWheel:
        if (event.deltaX != 0)
            triggerOnGlobalMouseWheel(static_cast<int>(event.deltaX), 1, x, y);
        if (event.deltaY != 0)
            triggerOnGlobalMouseWheel(static_cast<int>(event.deltaY), 0, x, y);
        break;
    case kLeftMouseDown:
    case kLeftMouseUp:
        triggerOnGlobalMouseButton(event.type == kLeftMouseDown, 0, event.clickCount, x, y);
        break;
    case kRightMouseDown:
    case kRightMouseUp:
        triggerOnGlobalMouseButton(event.type == kRightMouseDown, 1, event.clickCount, x, y);
        break;
    case kOtherMouseDown:
    case kOtherMouseUp:
        // Other buttons keep their button number: the middle button (2) must not pose as the
        // right button (1).
        if (event.buttonNumber > 0)
            triggerOnGlobalMouseButton(event.type == kOtherMouseDown, event.buttonNumber, event.clickCount, x, y);
        break;
    default:
        break;
    }
}

// Hot path: every captured key.
void MsgCaptureManagerMac::OnKeyMessage(const qxplatform::InputEvent& event) {
    using namespace qxplatform;
    if (!event.keyboardClass)
        return;
    TKeyData key;
    if (event.keyKind == kRawKeyDown || event.keyKind == kRawKeyRepeat || event.keyKind == kRawKeyUp) {
        const unsigned character = event.unicode != 0 ? event.unicode : event.macCharCode;
        key.virtualKey = 0xFFFF;
        key.unicodeChar = character;
        key.extended = 0;
        key.repeat = event.keyKind == kRawKeyRepeat ? 1 : 0;
        key.down = event.keyKind == kRawKeyUp ? 0 : 1;
        key.scanCode = 0;
        const bool command = (event.modifiers & kCommandModifier) != 0;
        if (command && event.keyKind != kRawKeyDown)
            return;
        FillKeyDataFromMacKeys(key, event.keyCode, character, event.modifiers);
        triggerOnGlobalKey(key);
        if (command) {
            // With Command held the system sends no key-up: report the release at once.
            key.down = 0;
            triggerOnGlobalKey(key);
        }
    } else if (event.keyKind == kRawModifiersChanged) {
        if (event.modifiers == m_lastModifiers)
            return;
        key.virtualKey = 0;
        key.extended = 0;
        key.repeat = 0;
        key.scanCode = 0;
        key.unicodeChar = 0;
        for (const auto& modifier : kModifierKeys) {
            if ((event.modifiers ^ m_lastModifiers) & modifier.bit) {
                key.virtualKey = modifier.virtualKey;
                key.down = (event.modifiers & modifier.bit) ? 1 : 0;
                triggerOnGlobalKey(key);
            }
        }
        m_lastModifiers = event.modifiers;
    }
}

void MsgCaptureManagerMac::onWorkspaceEvent(int kind, const qxplatform::WorkspaceEvent& event) {
    if (!event.hasApplication)
        return;
    void* handle = Vesk::veskGetApplicationHandleFromRunningApplication(event.application);
    const VString name = Vesk::veskGetApplicationNameFromRunningApplication(event.application);
    if (!handle || name.isEmpty())
        return;
    switch (kind) {
    case CaptureShellLaunched:
        triggerOnWindowCreated(handle, name);
        break;
    case CaptureShellTerminated:
        triggerOnWindowDestroyed(handle, name);
        break;
    case CaptureShellActivated:
        if (m_reportRepeatedActivations || !(name == m_lastActivatedName))
            triggerOnWindowActivated(handle, name);
        m_lastActivatedName = name;
        break;
    default:
        break;
    }
}

void MsgCaptureManagerMac::onProjectStarted(const VString&) {
    const bool leopard = Vesk::isLeopard() != 0;
    if (!m_installation->m_started[KEYBOARD].load() || (isAssistiveDeviceAccessEnabled() && leopard))
        return;
    VString text = "This Project uses the Keystroke Input Action, but it is disabled:\n";
    const int major = Vesk::getOSVersionMajor();
    if (!leopard) {
        text += "Keystroke Input only works on OS X \"Leopard\" (10.5) or higher.";
    } else if (major > 10 || (major == 10 && Vesk::getOSVersionMinor() >= 9)) {
        text += VString::format(
            "You will need to allow \"%s\" to control your computer by selecting it in: System "
            "Preferences -> Security & Privacy -> Privacy tab -> Accessibility.\nIf you cannot find "
            "\"%s\" there, make sure it's installed in the Applications folder.",
            QX_PRODUCT_NAME, QX_PRODUCT_NAME);
    } else {
        text += "You will need to enable \"access for assistive devices\" in the \"Universal Access\" "
                "pane in your Mac's System Preferences.";
    }
    MasterAccess::showMessage(text, 2);
}

}  // namespace Tr
