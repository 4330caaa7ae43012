// Stand-in for the user's locale and the current keyboard layout (CFLocale and the Text Input
// Sources service on macOS). On Linux the locale comes from the locale environment; the
// keyboard layout has no common query, so its language follows the locale unless a test sets it.
#pragma once

#include <string>
#include <vector>

namespace qxplatform {

// Any thread may call these.

// The identifier of the user's locale, language and region ("de_CH"), from the first of
// LC_ALL, LC_MESSAGES and LANG that is set, without code set and modifier; empty for the
// C and POSIX locales and when none is set.
std::string currentLocaleIdentifier();
// The languages of the current keyboard layout, the main one first: the language part of the
// locale identifier, none when the locale is empty.
std::vector<std::string> keyboardLayoutLanguages();

// --- Test surface -----------------------------------------------------------------------
// The languages the keyboard layout reports from now on (may be none).
void setKeyboardLayoutLanguagesForTesting(const std::vector<std::string>& languages);
// Back to the languages derived from the locale.
void clearKeyboardLayoutForTesting();

}  // namespace qxplatform
