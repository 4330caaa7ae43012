// Stand-in for the platform's device notifications (IOKit serial-port matching, the distributed
// appearance notification) and for the run loop of the thread that receives them. The hotplug
// watcher is the only user; it hears of MIDI setup changes from the MIDI service
// (midi_service.h).
#pragma once

namespace qxplatform {

// A thread's run loop: run() performs the callbacks posted to it, on the running thread, until
// stop(). A stop that comes before run() makes the next run() return at once, so a thread told
// to end just before it enters its loop is never stranded. Any thread may post and stop.
struct DeviceRunLoop;

// The run loop of the calling thread, made on first use; it lives until the thread ends.
DeviceRunLoop* deviceRunLoopCurrent();
void deviceRunLoopRetain(DeviceRunLoop* loop);
void deviceRunLoopRelease(DeviceRunLoop* loop);
void deviceRunLoopRun(DeviceRunLoop* loop);
void deviceRunLoopStop(DeviceRunLoop* loop);

// ---- Serial-port matching (IOKit) ----
using DeviceHandle = unsigned int;
// Called on the port's run loop with the reference given at registration and the iterator.
using SerialPortCallback = void (*)(void* reference, DeviceHandle iterator);
struct DeviceNotifyPort;
struct DeviceMatching;

// 0 on success.
int deviceGetMasterPort(DeviceHandle* masterPort);
// Null on failure.
DeviceNotifyPort* deviceNotifyPortCreate(DeviceHandle masterPort);
void deviceNotifyPortDestroy(DeviceNotifyPort* port);
// Adds the port's source to the run loop; 0 when the port has no source.
int deviceNotifyPortAttach(DeviceNotifyPort* port, DeviceRunLoop* loop);
// A matching description by service class with one property (key = value), or by name; one
// reference each, null on failure.
DeviceMatching* deviceMatchingForClass(const char* serviceClass, const char* key,
                                       const char* value);
DeviceMatching* deviceMatchingForName(const char* name);
void deviceMatchingRetain(DeviceMatching* matching);
// Registers for "IOServiceMatched" or "IOServiceTerminate" of matching services; consumes one
// reference of matching. 0 on success with the iterator set, which must be drained to arm it.
int deviceAddMatchingNotification(DeviceNotifyPort* port, const char* notification,
                                  DeviceMatching* matching, SerialPortCallback callback,
                                  void* reference, DeviceHandle* iterator);
// Takes the next object of the iterator; 0 when none is left.
DeviceHandle deviceIteratorNext(DeviceHandle iterator);
void deviceObjectRelease(DeviceHandle object);

// ---- Appearance (light or dark) changes ----
// Called on the thread that announces the change.
using AppearanceCallback = void (*)(void* observer);
void deviceAppearanceObserve(void* observer, AppearanceCallback callback);
void deviceAppearanceUnobserve(void* observer);

// ---- Test surface ----
enum DeviceNotifyStep : unsigned {
    DeviceStepMasterPort = 1,
    DeviceStepNotifyPort = 2,
    DeviceStepRunLoopSource = 4,
    DeviceStepMatching = 8,
    DeviceStepRegistration = 16,
};
// The steps (a mask of DeviceNotifyStep) that fail from now on; 0 for none.
void deviceNotifyFailSteps(unsigned steps);
// A serial port arrived or went: every registered port's callback runs on its run loop.
void deviceNotifyAnnounceSerialPort(bool arrived);
// The appearance changed: every observer is called on the calling thread.
void deviceNotifyAnnounceAppearance();
// Live objects, to check that everything made was given back.
int deviceNotifyLivePorts();
int deviceNotifyLiveIterators();

}  // namespace qxplatform
