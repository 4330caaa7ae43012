#include "platform/alerts.h"

#include <mutex>

namespace qxplatform {

namespace {

struct AlertState {
    std::mutex mutex;
    std::function<std::string(const AlertRequest&)> responder;
    std::vector<AlertRequest> alerts;
    std::vector<AlertPanelRecord> panels;
};

AlertState& alertState()
{
    static AlertState* state = new AlertState;
    return *state;
}

}  // namespace

int alertRunModal(const AlertRequest& alert)
{
    std::function<std::string(const AlertRequest&)> responder;
    {
        std::lock_guard<std::mutex> hold(alertState().mutex);
        alertState().alerts.push_back(alert);
        responder = alertState().responder;
    }
    const int count = static_cast<int>(alert.buttons.size());
    if (count == 0)
        return AlertFirstButtonReturn;
    if (responder) {
        const std::string pressed = responder(alert);
        for (int i = 0; i < count; ++i) {
            if (alert.buttons[i] == pressed)
                return AlertFirstButtonReturn + i;
        }
    }
    return AlertFirstButtonReturn + count - 1;
}

void alertShowPanel(const std::string& title, const std::string& message, const std::string& button)
{
    std::lock_guard<std::mutex> hold(alertState().mutex);
    alertState().panels.push_back({title, message, button});
}

void setAlertResponderForTesting(std::function<std::string(const AlertRequest&)> responder)
{
    std::lock_guard<std::mutex> hold(alertState().mutex);
    alertState().responder = std::move(responder);
}

std::vector<AlertRequest> alertsShownForTesting()
{
    std::lock_guard<std::mutex> hold(alertState().mutex);
    return alertState().alerts;
}

std::vector<AlertPanelRecord> alertPanelsShownForTesting()
{
    std::lock_guard<std::mutex> hold(alertState().mutex);
    return alertState().panels;
}

void resetAlertsForTesting()
{
    std::lock_guard<std::mutex> hold(alertState().mutex);
    alertState().responder = nullptr;
    alertState().alerts.clear();
    alertState().panels.clear();
}

}  // namespace qxplatform
