// Stand-in for the user's locale and the current keyboard layout (CFLocale and the Text Input
// Sources service on macOS). On Linux the locale comes from the locale environment; the
// keyboard layout has no common query, so its language follows the locale unless a test sets it.
#pragma once

#include <functional>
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

// The current keyboard layout's Unicode key-layout data, in the 'uchr' format of the
// platform's Text Input Sources; empty when the layout has none. Until a test chooses another,
// the layout is the U.S. one.
std::vector<unsigned char> currentKeyboardLayoutData();
// The keyboard type of the attached keyboard (the platform's LMGetKbdType).
unsigned currentKeyboardType();
// The platform's UCKeyTranslate for one key-down of keyCode with an 8-bit modifier state
// (command 0x01, shift 0x02, caps lock 0x04, option 0x08, control 0x10, right shift 0x20,
// right option 0x40, right control 0x80), dead keys switched off: the UTF-16 units the key
// types (at most maxLength). False when the data cannot be read.
bool keyboardLayoutTranslate(const std::vector<unsigned char>& data, unsigned keyCode, unsigned modifierState,
                             unsigned keyboardType, int maxLength, std::u16string& out);

// Observers of a change of the selected keyboard layout (a distributed notification of the
// Text Input Sources on macOS). Called on the thread that changed the layout, which stands
// for the main thread, without any lock held. Tokens are never 0.
int addKeyboardLayoutObserver(std::function<void()> observer);
void removeKeyboardLayoutObserver(int token);

// --- Test surface -----------------------------------------------------------------------
// Selects a layout from its data (may be empty: a layout without Unicode data) and tells the
// observers.
void setKeyboardLayoutDataForTesting(const std::vector<unsigned char>& data, unsigned keyboardType = 40);
// Reads the layout data from a file and selects it; false when the file cannot be read.
bool loadKeyboardLayoutForTesting(const std::string& path, unsigned keyboardType = 40);
// Back to the built-in U.S. layout, telling the observers.
void resetKeyboardLayoutDataForTesting();
int keyboardLayoutObserverCountForTesting();
// The languages the keyboard layout reports from now on (may be none).
void setKeyboardLayoutLanguagesForTesting(const std::vector<std::string>& languages);
// Back to the languages derived from the locale.
void clearKeyboardLayoutForTesting();

}  // namespace qxplatform
