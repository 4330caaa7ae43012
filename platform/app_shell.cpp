#include "platform/app_shell.h"

#include <mutex>

namespace qxplatform {

namespace {

std::mutex g_lock;
AppShellRecord g_record;        // guarded by g_lock
UiObject* g_mainWindow = nullptr;  // guarded by g_lock
UiObject* g_keyWindow = nullptr;   // guarded by g_lock

}  // namespace

void appRequestUserAttention(AttentionRequest request) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_record.attentionRequests.push_back(request);
}

void appSetActivationPolicy(ActivationPolicy policy) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_record.activationPolicies.push_back(policy);
}

void appActivateIgnoringOtherApps() {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_record.activations;
}

UiObject* appMainWindow() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_mainWindow;
}

UiObject* appKeyWindow() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_keyWindow;
}

void windowMakeKeyAndOrderFront(UiObject* window) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_record.windowsBroughtToFront.push_back(window);
}

void windowSetDocumentEditedOnMainThread(UiObject* window, bool edited) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_record.documentEditedMarks.emplace_back(window, edited);
}

AppShellRecord appShellRecord() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_record;
}

void setAppWindowsForTesting(UiObject* mainWindow, UiObject* keyWindow) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_mainWindow = mainWindow;
    g_keyWindow = keyWindow;
}

void resetAppShellForTesting() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_record = AppShellRecord();
    g_mainWindow = nullptr;
    g_keyWindow = nullptr;
}

}  // namespace qxplatform
