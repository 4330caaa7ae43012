// Stand-in for the platform's modal alerts (NSAlert and the alert panel on macOS): a message, an
// informative text and buttons; running one modally gives the response code of the button
// pressed. Nothing is shown on Linux: a responder that the host (or a test) installs presses a
// button by its title, and every alert is recorded.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qxplatform {

struct AlertRequest {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;  // in the order added
};

// The first button's response code; the n-th button's is this plus n - 1.
constexpr int AlertFirstButtonReturn = 1000;

// Main thread. Shows the alert and waits for a button: the response code of the button whose
// title the responder gives; without responder, or for a title that is not a button, the last
// button (the one that cancels).
int alertRunModal(const AlertRequest& alert);
// Main thread. An alert panel with a title, a message and one button; returns when it is
// dismissed.
void alertShowPanel(const std::string& title, const std::string& message, const std::string& button);

// --- Test surface -----------------------------------------------------------------------
// Decides which button a modal alert gets, by title; empty function: none installed.
void setAlertResponderForTesting(std::function<std::string(const AlertRequest&)> responder);
struct AlertPanelRecord {
    std::string title, message, button;
};
std::vector<AlertRequest> alertsShownForTesting();
std::vector<AlertPanelRecord> alertPanelsShownForTesting();
// Forgets the records and the responder.
void resetAlertsForTesting();

}  // namespace qxplatform
