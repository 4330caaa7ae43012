// Stand-in for the user's defaults database (NSUserDefaults on macOS), read-only. Linux keeps
// no such database; the one key the system reads, "AppleInterfaceStyle", is derived from the
// GTK theme variant ("Dark" when GTK_THEME names the ":dark" variant).
#pragma once

#include <string>

namespace qxplatform {

// The text stored under key; empty when there is none. Any thread may call it.
std::string userDefaultsString(const std::string& key);

// --- Test surface -----------------------------------------------------------------------
// Stores a value that hides what the desktop says for key until the defaults are cleared.
void setUserDefaultsStringForTesting(const std::string& key, const std::string& value);
void clearUserDefaultsForTesting();

}  // namespace qxplatform
