// Stand-in for the system's disk arbitration (DiskArbitration on macOS): which disk holds a
// mounted volume and what its device model is ("Disk Image" for a mounted disk image), and
// whether a path's file system is mounted read-only. Linux mounts no disk images of that kind:
// read-only is asked of the real file system (statfs), and disks are the ones tests describe.
#pragma once

#include <string>

namespace qxplatform {

// Any thread may call these; the described disks are kept under a lock.
// Whether the file system holding the path is mounted read-only (or a test marked the path's
// folder, or a folder above it, read-only).
bool pathIsOnReadOnlyVolume(const std::string& path);
// Whether a disk session can be opened (false only when a test says so).
bool diskSessionAvailable();
// Whether a disk is mounted at exactly that volume path; when so, hasModel and model tell its
// device model.
bool diskForVolumePath(const std::string& volumePath, bool& hasModel, std::string& model);

// --- Test surface -----------------------------------------------------------------------
// Describes a disk mounted at the folder (read-only when readOnly); an empty model means the
// disk's description has none.
void addDiskForTesting(const std::string& volumePath, const std::string& model, bool readOnly);
void setDiskSessionAvailableForTesting(bool available);
// Forgets the disks; sessions available again.
void resetDisksForTesting();

}  // namespace qxplatform
