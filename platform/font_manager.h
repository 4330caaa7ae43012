// Stand-in for the font manager (NSFont on macOS): whether a font of a given name is installed.
// Linux offers fontconfig, but the library neither links a font library nor reads font files,
// so the installed fonts are a list the embedding front end (or a test) fills in.
#pragma once

#include <string>

namespace qxplatform {

// Any thread may call these; the list is kept under a lock.

// Adds a font name (family, full or PostScript name, as the front end's toolkit knows it).
void fontManagerAddFont(const std::string& name);
// True when the name is in the list; names are compared byte for byte.
bool fontManagerHasFont(const std::string& name);

// --- Test surface -----------------------------------------------------------------------
// Empties the list.
void clearFontsForTesting();
// Questions fontManagerHasFont has answered so far in the process.
int fontManagerQueries();

}  // namespace qxplatform
