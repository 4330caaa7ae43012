// Stand-in for the font manager (NSFont on macOS): whether a font of a given name is installed.
// On Linux the question goes to fontconfig, loaded at run time so that the library neither
// links nor needs it; without fontconfig only the fonts a test registered exist.
#pragma once

#include <string>

namespace qxplatform {

// True when an installed font has the name as its family, full or PostScript name (fontconfig
// compares family names ignoring case and blanks). Any thread may call it.
bool fontManagerHasFont(const std::string& name);

// --- Test surface -----------------------------------------------------------------------
// Fonts that exist in addition to the installed ones, until cleared.
void addFontForTesting(const std::string& name);
void clearFontsForTesting();
// Questions fontManagerHasFont has answered so far in the process.
int fontManagerQueries();

}  // namespace qxplatform
