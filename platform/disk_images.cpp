#include "platform/disk_images.h"

#include <sys/statvfs.h>

#include <map>
#include <mutex>

namespace qxplatform {

namespace {

struct DescribedDisk {
    std::string model;
    bool readOnly = false;
};

struct DescribedDiskState {
    std::mutex mutex;
    std::map<std::string, DescribedDisk> disks;
    bool sessionAvailable = true;
};

DescribedDiskState& describedDiskState()
{
    static DescribedDiskState* state = new DescribedDiskState;
    return *state;
}

}  // namespace

bool pathIsOnReadOnlyVolume(const std::string& path)
{
    {
        std::lock_guard<std::mutex> hold(describedDiskState().mutex);
        for (const auto& entry : describedDiskState().disks) {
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
    std::lock_guard<std::mutex> hold(describedDiskState().mutex);
    return describedDiskState().sessionAvailable;
}

bool diskForVolumePath(const std::string& volumePath, bool& hasModel, std::string& model)
{
    std::lock_guard<std::mutex> hold(describedDiskState().mutex);
    const auto found = describedDiskState().disks.find(volumePath);
    if (found == describedDiskState().disks.end())
        return false;
    hasModel = !found->second.model.empty();
    model = found->second.model;
    return true;
}

void addDiskForTesting(const std::string& volumePath, const std::string& model, bool readOnly)
{
    std::lock_guard<std::mutex> hold(describedDiskState().mutex);
    describedDiskState().disks[volumePath] = DescribedDisk{model, readOnly};
}

void setDiskSessionAvailableForTesting(bool available)
{
    std::lock_guard<std::mutex> hold(describedDiskState().mutex);
    describedDiskState().sessionAvailable = available;
}

void resetDisksForTesting()
{
    std::lock_guard<std::mutex> hold(describedDiskState().mutex);
    describedDiskState().disks.clear();
    describedDiskState().sessionAvailable = true;
}

}  // namespace qxplatform
