// Stand-in for the application object and its windows (NSApp and NSWindow on macOS): dock
// attention, activation policy, bringing the application and a window to the front, and the
// unsaved-changes mark of windows. Linux desktops have no dock of this kind, so every request
// is a recorded no-op that tests read back.
#pragma once

#include <utility>
#include <vector>

namespace qxplatform {

// A framework object the front end hands over as an untyped handle: a window, or a view or
// controller that belongs to one. Which messages it answers to is part of the object, as it is
// for the framework's objects; tests build such objects and chains of parent windows.
struct UiObject {
    bool answersWindow = false;         // views and controllers answer `window`
    UiObject* window = nullptr;         // what `window` gives
    bool answersDocumentEdited = true;  // windows take the unsaved-changes mark
    bool answersParentWindow = true;
    UiObject* parentWindow = nullptr;
};

enum class AttentionRequest { Critical = 0, Informational = 10 };
enum class ActivationPolicy { Regular, Accessory };

// Any thread may call these; the records are kept under a lock.
void appRequestUserAttention(AttentionRequest request);
void appSetActivationPolicy(ActivationPolicy policy);
void appActivateIgnoringOtherApps();
// Null when the application has no such window.
UiObject* appMainWindow();
UiObject* appKeyWindow();
void windowMakeKeyAndOrderFront(UiObject* window);
// Hands the mark to the main thread without waiting for it.
void windowSetDocumentEditedOnMainThread(UiObject* window, bool edited);

// --- Test surface -----------------------------------------------------------------------
struct AppShellRecord {
    std::vector<AttentionRequest> attentionRequests;
    std::vector<ActivationPolicy> activationPolicies;
    int activations = 0;
    std::vector<UiObject*> windowsBroughtToFront;
    std::vector<std::pair<UiObject*, bool>> documentEditedMarks;
};
AppShellRecord appShellRecord();
void setAppWindowsForTesting(UiObject* mainWindow, UiObject* keyWindow);
// Forgets the records and the windows.
void resetAppShellForTesting();

}  // namespace qxplatform
