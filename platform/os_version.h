// Stand-in for the platform's system-version query (the Gestalt selectors of CoreServices on
// macOS). Linux has no macOS release number, so the stand-in answers a fixed version, 10.15.7
// (Catalina), which tests replace to exercise the version-dependent names.
#pragma once

namespace qxplatform {

enum class OSVersionPart { Major, Minor, Patch };

// 0 with the number in *value when the part can be read; a non-zero error code otherwise
// (value untouched). Any thread may ask.
int osVersionQuery(OSVersionPart part, int* value);

// --- Test surface -----------------------------------------------------------------------
// The version answered from now on; `answered` parts answer (3: all, 2: major and minor, 1:
// major only, 0: none), the others fail.
void setOSVersionForTesting(int major, int minor, int patch, int answered = 3);
// Back to 10.15.7 with every part answering.
void resetOSVersionForTesting();

}  // namespace qxplatform
