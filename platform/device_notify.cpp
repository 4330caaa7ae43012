// Linux stand-in for device notifications: run loops are queues of callbacks served by their
// threads, and devices "change" only when a test announces it.
#include "platform/device_notify.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qxplatform {

struct DeviceRunLoop {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> posted;
    bool stopRequested = false;
    int references = 1;

    void post(std::function<void()> fn) {
        std::lock_guard<std::mutex> hold(mutex);
        posted.push_back(std::move(fn));
        wake.notify_all();
    }
};

struct DeviceMatching {
    std::string description;
    int references = 1;
};

struct Registration {
    bool onArrival;  // "IOServiceMatched"; otherwise "IOServiceTerminate"
    SerialPortCallback callback;
    void* reference;
    DeviceHandle iterator;
};

struct DeviceNotifyPort {
    DeviceRunLoop* loop = nullptr;  // retained while attached
    std::vector<Registration> registrations;
};

namespace {

struct Registry {
    std::mutex mutex;
    unsigned failing = 0;
    DeviceHandle nextHandle = 1;
    std::vector<DeviceNotifyPort*> ports;
    std::map<DeviceHandle, int> iterators;  // iterator -> objects waiting in it
    std::vector<std::pair<void*, AppearanceCallback>> observers;

    bool fails(DeviceNotifyStep step) const { return (failing & step) != 0; }
};

// Never destroyed: the hotplug watcher's thread may still walk it while static objects are
// torn down at exit, and a destroyed map or mutex there is a crash.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// Releases the calling thread's reference to its run loop when the thread ends.
struct ThreadLoop {
    DeviceRunLoop* loop = nullptr;
    ~ThreadLoop() {
        if (loop)
            deviceRunLoopRelease(loop);
    }
};

}  // namespace

DeviceRunLoop* deviceRunLoopCurrent() {
    thread_local ThreadLoop current;
    if (!current.loop)
        current.loop = new DeviceRunLoop();
    return current.loop;
}

void deviceRunLoopRetain(DeviceRunLoop* loop) {
    std::lock_guard<std::mutex> hold(loop->mutex);
    ++loop->references;
}

void deviceRunLoopRelease(DeviceRunLoop* loop) {
    bool last;
    {
        std::lock_guard<std::mutex> hold(loop->mutex);
        last = --loop->references == 0;
    }
    if (last)
        delete loop;
}

void deviceRunLoopRun(DeviceRunLoop* loop) {
    std::unique_lock<std::mutex> hold(loop->mutex);
    for (;;) {
        loop->wake.wait(hold, [loop] { return loop->stopRequested || !loop->posted.empty(); });
        if (loop->stopRequested) {
            loop->stopRequested = false;
            return;
        }
        std::function<void()> fn = std::move(loop->posted.front());
        loop->posted.pop_front();
        hold.unlock();
        fn();
        hold.lock();
    }
}

void deviceRunLoopStop(DeviceRunLoop* loop) {
    std::lock_guard<std::mutex> hold(loop->mutex);
    loop->stopRequested = true;
    loop->wake.notify_all();
}

int deviceGetMasterPort(DeviceHandle* masterPort) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (r.fails(DeviceStepMasterPort))
        return -1;
    *masterPort = 1;
    return 0;
}

DeviceNotifyPort* deviceNotifyPortCreate(DeviceHandle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (r.fails(DeviceStepNotifyPort))
        return nullptr;
    DeviceNotifyPort* port = new DeviceNotifyPort();
    r.ports.push_back(port);
    return port;
}

void deviceNotifyPortDestroy(DeviceNotifyPort* port) {
    if (!port)
        return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        r.ports.erase(std::remove(r.ports.begin(), r.ports.end(), port), r.ports.end());
    }
    if (port->loop)
        deviceRunLoopRelease(port->loop);
    delete port;
}

int deviceNotifyPortAttach(DeviceNotifyPort* port, DeviceRunLoop* loop) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (r.fails(DeviceStepRunLoopSource) || port->loop)
        return 0;
    deviceRunLoopRetain(loop);
    port->loop = loop;
    return 1;
}

static DeviceMatching* makeMatching(const std::string& description) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (r.fails(DeviceStepMatching))
        return nullptr;
    DeviceMatching* m = new DeviceMatching();
    m->description = description;
    return m;
}

DeviceMatching* deviceMatchingForClass(const char* serviceClass, const char* key,
                                       const char* value) {
    return makeMatching(std::string(serviceClass) + ":" + key + "=" + value);
}

DeviceMatching* deviceMatchingForName(const char* name) { return makeMatching(name); }

void deviceMatchingRetain(DeviceMatching* matching) {
    std::lock_guard<std::mutex> hold(registry().mutex);
    ++matching->references;
}

int deviceAddMatchingNotification(DeviceNotifyPort* port, const char* notification,
                                  DeviceMatching* matching, SerialPortCallback callback,
                                  void* reference, DeviceHandle* iterator) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    if (--matching->references == 0)
        delete matching;
    if (r.fails(DeviceStepRegistration))
        return -1;
    const DeviceHandle handle = r.nextHandle++;
    r.iterators[handle] = 0;
    port->registrations.push_back(
        {std::string(notification) == "IOServiceMatched", callback, reference, handle});
    *iterator = handle;
    return 0;
}

DeviceHandle deviceIteratorNext(DeviceHandle iterator) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    auto it = r.iterators.find(iterator);
    if (it == r.iterators.end() || it->second == 0)
        return 0;
    --it->second;
    return r.nextHandle++;
}

void deviceObjectRelease(DeviceHandle object) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.iterators.erase(object);  // plain device objects hold nothing
}

void deviceAppearanceObserve(void* observer, AppearanceCallback callback) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.observers.emplace_back(observer, callback);
}

void deviceAppearanceUnobserve(void* observer) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    r.observers.erase(std::remove_if(r.observers.begin(), r.observers.end(),
                                     [observer](const auto& o) { return o.first == observer; }),
                      r.observers.end());
}

// ---- Test surface ----

void deviceNotifyFailSteps(unsigned steps) {
    std::lock_guard<std::mutex> hold(registry().mutex);
    registry().failing = steps;
}

void deviceNotifyAnnounceSerialPort(bool arrived) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.mutex);
    for (DeviceNotifyPort* port : r.ports) {
        if (!port->loop)
            continue;
        for (const Registration& reg : port->registrations) {
            if (reg.onArrival != arrived)
                continue;
            auto it = r.iterators.find(reg.iterator);
            if (it == r.iterators.end())
                continue;
            ++it->second;
            const DeviceHandle iterator = reg.iterator;
            // Looked up again when it runs: the port may be gone by then.
            port->loop->post([port, iterator] {
                Registry& r = registry();
                SerialPortCallback callback = nullptr;
                void* reference = nullptr;
                {
                    std::lock_guard<std::mutex> hold(r.mutex);
                    if (std::find(r.ports.begin(), r.ports.end(), port) == r.ports.end())
                        return;
                    for (const Registration& reg : port->registrations) {
                        if (reg.iterator == iterator) {
                            callback = reg.callback;
                            reference = reg.reference;
                        }
                    }
                }
                if (callback)
                    callback(reference, iterator);
            });
        }
    }
}

void deviceNotifyAnnounceAppearance() {
    std::vector<std::pair<void*, AppearanceCallback>> observers;
    {
        std::lock_guard<std::mutex> hold(registry().mutex);
        observers = registry().observers;
    }
    for (const auto& o : observers)
        o.second(o.first);
}

int deviceNotifyLivePorts() {
    std::lock_guard<std::mutex> hold(registry().mutex);
    return static_cast<int>(registry().ports.size());
}

int deviceNotifyLiveIterators() {
    std::lock_guard<std::mutex> hold(registry().mutex);
    return static_cast<int>(registry().iterators.size());
}

}  // namespace qxplatform
