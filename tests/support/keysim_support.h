// Helpers of the key-simulation tests: a simulator that records what it would send, a fixture
// that puts the macOS simulator and its stand-ins back to a known state, and the posted HID
// events as short texts.
#pragma once

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "input/input_sim.h"
#include "input/input_sim_osx.h"
#include "platform/input_events.h"
#include "platform/input_sources.h"

namespace qxtest {

// A simulator of its own (not the singleton): records every send as
// "<vk> <scan> <flags> <kind> <window>" and accepts or refuses as told.
class RecordingKeySim : public Tr::KeySimManager {
public:
    RecordingKeySim() = default;
    // The queue's thread sends through this object: it ends first.
    ~RecordingKeySim() override { shutDownSimulation(); }

    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_sent;
    }
    size_t sentCount() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_sent.size();
    }
    void accept(bool yes) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_accept = yes;
    }

protected:
    bool sendKeyEventImpl(uint16_t vk, uint16_t scan, uint32_t flags, Tr::KeySimPriority kind, int32_t,
                          const Vesk::VString& window) override {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_sent.push_back(std::to_string(vk) + " " + std::to_string(scan) + " " + std::to_string(flags) + " " +
                         std::to_string(kind) + (window.isEmpty() ? "" : " ") + window.c_str());
        return m_accept;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_sent;
    bool m_accept = true;
};

inline std::string layoutPath(const char* name) {
    const char* env = std::getenv("QX_TEST_DATA");
    return std::string(env ? env : QX_SOURCE_DIR "/tests/data") + "/keyboard/" + name;
}

// The posted HID events: "down <code>", "up <code>", "flags <hex>".
inline std::vector<std::string> postedEvents() {
    std::vector<std::string> out;
    for (const auto& e : qxplatform::hidPostedEventsForTesting()) {
        char text[40];
        if (e.type == qxplatform::kHIDFlagsChanged)
            snprintf(text, sizeof text, "flags %x", e.flags);
        else
            snprintf(text, sizeof text, "%s %u", e.type == qxplatform::kHIDKeyDown ? "down" : "up", e.keyCode);
        out.push_back(text);
    }
    return out;
}

// The macOS simulator with the U.S. layout, nothing held, no tap and an empty HID record.
inline Tr::AppleKeySimManager* resetAppleKeySim() {
    Tr::AppleKeySimManager* sim = Tr::AppleKeySimManager::ainstance();
    qxplatform::setHIDPostAcceptedForTesting(true);
    qxplatform::setHIDRecordingForTesting(true);
    qxplatform::setAccessibilityTrustedForTesting(true);
    qxplatform::setEventTapCreationFailsForTesting(false);
    qxplatform::resetKeyboardLayoutDataForTesting();
    sim->releaseAllHeld();
    // Flags held by native modifier keys are no key of the held sets: dropped here.
    sim->keysim_change_modifiers(~0u, 0, Tr::KeySimManager::kFlagRelease);
    sim->stopEventTap();
    qxplatform::clearHIDPostedEventsForTesting();
    return sim;
}

}  // namespace qxtest
