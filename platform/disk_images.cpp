#include "platform/disk_images.h"

#include <sys/statvfs.h>

#include <map>
#include <mutex>

namespace qxplatform {

namespace {

struct Disk {
    std::string model;
    bool readOnly = false;
};

struct DiskState {
    std::mutex mutex;
    std::map<std::string, Disk> disks;
    bool sessionAvailable = true;
};

DiskState& diskState()
{
    static DiskState* state = new DiskState;
    return *state;
}

}  // namespace

bool pathIsOnReadOnlyVolume(const std::string& path)
{
    {
        std::lock_guard<std::mutex> hold(diskState().mutex);
        for (const auto& entry : diskState().disks) {
            const std::string& volume = entry.first;
            if (entry.second.readOnly && path.compare(0, volume.size(), volume) == 0 &&
                (path.size() == volume.size() || path[volume.size()] == '/'))
                return true;
        }
    }
    struct statvfs info;
    return statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

bool diskSessionAvailable()
{
    std::lock_guard<std::mutex> hold(diskState().mutex);
    return diskState().sessionAvailable;
}

bool diskForVolumePath(const std::string& volumePath, bool& hasModel, std::string& model)
{
    std::lock_guard<std::mutex> hold(diskState().mutex);
    const auto found = diskState().disks.find(volumePath);
    if (found == diskState().disks.end())
        return false;
    hasModel = !found->second.model.empty();
    model = found->second.model;
    return true;
}

void addDiskForTesting(const std::string& volumePath, const std::string& model, bool readOnly)
{
    std::lock_guard<std::mutex> hold(diskState().mutex);
    diskState().disks[volumePath] = Disk{model, readOnly};
}

void setDiskSessionAvailableForTesting(bool available)
{
    std::lock_guard<std::mutex> hold(diskState().mutex);
    diskState().sessionAvailable = available;
}

void resetDisksForTesting()
{
    std::lock_guard<std::mutex> hold(diskState().mutex);
    diskState().disks.clear();
    diskState().sessionAvailable = true;
}

}  // namespace qxplatform
