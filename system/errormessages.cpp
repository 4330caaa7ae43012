#include "system/errormessages.h"

#include <memory>

#include "base/vlist.h"
#include "base/vstringlist.h"
#include "system/vclasses.h"

namespace Vesk {

VString errorMessageType2string(ErrorMessageType type) {
    switch (type) {
    case EMT_ERROR: return "error";
    case EMT_WARNING: return "warning";
    case EMT_INFO: return "info";
    case EMT_DEBUG: return "debug";
    default: return VString();
    }
}

// ---------------------------------------------------------------------------------------------
// ErrorMessageCallback

void ErrorMessageCallback::errors(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    onMessage(EMT_ERROR, VString::formatVA(fmt, args));
    va_end(args);
}

void ErrorMessageCallback::warnings(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    onMessage(EMT_WARNING, VString::formatVA(fmt, args));
    va_end(args);
}

void ErrorMessageCallback::infos(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    onMessage(EMT_INFO, VString::formatVA(fmt, args));
    va_end(args);
}

void ErrorMessageCallback::debugs(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    onMessage(EMT_DEBUG, VString::formatVA(fmt, args));
    va_end(args);
}

// ---------------------------------------------------------------------------------------------
// ErrorMessageCollector

namespace {

const char* collectorPrefix(ErrorMessageType type) {
    switch (type) {
    case EMT_ERROR: return "ERROR: ";
    case EMT_WARNING: return "WARNING: ";
    case EMT_INFO: return "INFO: ";
    case EMT_DEBUG: return "DEBUG: ";
    default: return "";
    }
}

}  // namespace

ErrorMessageCollector::~ErrorMessageCollector() { delete m_lines; }

void ErrorMessageCollector::onMessage(ErrorMessageType type, const VString& text) {
    getErrors().add(collectorPrefix(type) + text);
}

bool ErrorMessageCollector::hasErrors() const { return m_lines && m_lines->getCount() > 0; }

VString ErrorMessageCollector::getText() const { return m_lines ? m_lines->getText() : VString(); }

VStringList& ErrorMessageCollector::getErrors() {
    if (!m_lines)
        m_lines = new VStringList;
    return *m_lines;
}

void ErrorMessageCollector::reset() {
    delete m_lines;
    m_lines = nullptr;
}

// ---------------------------------------------------------------------------------------------
// ErrorMessages

namespace {

using ListenerList = VList<ErrorMessageCallback*>;

struct ListenerState {
    // Its mutex guards every field; notified whenever a delivery ends.
    VLockedEvent changed;
    ListenerList* listeners = nullptr;  // null until the first addListener, and after shutdown
    unsigned long long nextDelivery = 0;
    VList<unsigned long long> delivering;  // numbers of the deliveries under way
};

// Never destroyed: messages may still be sent from destructors of static objects at exit.
ListenerState& state() {
    static ListenerState* s = new ListenerState;
    return *s;
}

class Holding {
public:
    explicit Holding(VLockedEvent& event) : m_event(event) { m_event.Enter(); }
    ~Holding() { m_event.Leave(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    VLockedEvent& m_event;
};

// Deliveries running on this thread, so that a removal from inside one does not wait for it.
thread_local int t_deliveryDepth = 0;

bool anyDeliveryBefore(const VList<unsigned long long>& delivering, unsigned long long number) {
    for (int i = 0; i < delivering.getCount(); ++i) {
        if (delivering[i] < number)
            return true;
    }
    return false;
}

// Marks one delivery as under way for its lifetime, whatever a listener does.
class Delivery {
public:
    explicit Delivery(unsigned long long number) : m_number(number) { ++t_deliveryDepth; }
    ~Delivery() {
        --t_deliveryDepth;
        ListenerState& s = state();
        Holding hold(s.changed);
        s.delivering.remove(m_number);
        s.changed.Notify();
    }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

private:
    unsigned long long m_number;
};

}  // namespace

void ErrorMessages::addListener(ErrorMessageCallback* listener) {
    ListenerState& s = state();
    Holding hold(s.changed);
    if (!s.listeners)
        s.listeners = new ListenerList;
    if (s.listeners->indexOf(listener) < 0)
        s.listeners->add(listener);
}

void ErrorMessages::removeListener(ErrorMessageCallback* listener) {
    ListenerState& s = state();
    Holding hold(s.changed);
    if (!s.listeners || !s.listeners->remove(listener))
        return;
    if (t_deliveryDepth > 0)
        return;
    // Deliveries that started earlier may still hold the listener in their snapshot; once
    // they are done the owner may destroy it.
    const unsigned long long removedAt = s.nextDelivery;
    while (anyDeliveryBefore(s.delivering, removedAt))
        s.changed.Wait();
}

void ErrorMessages::message(ErrorMessageType type, const VString& text) {
    ListenerState& s = state();
    std::unique_ptr<ListenerList> snapshot;
    unsigned long long number = 0;
    {
        Holding hold(s.changed);
        if (!s.listeners || s.listeners->getCount() == 0)
            return;
        snapshot.reset(new ListenerList(*s.listeners));
        number = s.nextDelivery++;
        s.delivering.add(number);
    }
    Delivery delivery(number);
    for (int i = 0; i < snapshot->getCount(); ++i)
        (*snapshot)[i]->onMessage(type, text);
}

void ErrorMessages::errors(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    message(EMT_ERROR, VString::formatVA(fmt, args));
    va_end(args);
}

void ErrorMessages::warnings(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    message(EMT_WARNING, VString::formatVA(fmt, args));
    va_end(args);
}

void ErrorMessages::infos(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    message(EMT_INFO, VString::formatVA(fmt, args));
    va_end(args);
}

void ErrorMessages::debugs(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    message(EMT_DEBUG, VString::formatVA(fmt, args));
    va_end(args);
}

void ErrorMessages::shutdown() {
    ListenerList* dropped = nullptr;
    {
        ListenerState& s = state();
        Holding hold(s.changed);
        dropped = s.listeners;
        s.listeners = nullptr;
    }
    delete dropped;
}

}  // namespace Vesk
