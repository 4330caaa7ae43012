// The collected script's changed flag and the refresh request.
#include "actions/qxa_applescript.h"

namespace Tr {

std::atomic<bool> AppleScriptAction::s_scriptChanged{false};
std::atomic<int> AppleScriptAction::s_refreshRequests{0};

void AppleScriptAction::refreshScripts()
{
    s_scriptChanged.store(true);
    s_refreshRequests.fetch_add(1);
}

bool AppleScriptAction::isScriptChanged()
{
    return s_scriptChanged.load();
}

int AppleScriptAction::getRefreshRequestCount()
{
    return s_refreshRequests.load();
}

}  // namespace Tr
