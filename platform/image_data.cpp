// Image data stand-in: named resources in memory, files read whole.
#include "platform/image_data.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace qxplatform {

namespace {

std::mutex& imageLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::vector<unsigned char>>& imageResources()
{
    static std::map<std::string, std::vector<unsigned char>> resources;
    return resources;
}

}  // namespace

std::vector<unsigned char> imageTiffDataNamed(const std::string& name)
{
    std::lock_guard<std::mutex> guard(imageLock());
    auto found = imageResources().find(name);
    return found == imageResources().end() ? std::vector<unsigned char>() : found->second;
}

std::vector<unsigned char> imageTiffDataOfFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void imageRegisterNamed(const std::string& name, const std::vector<unsigned char>& tiff)
{
    std::lock_guard<std::mutex> guard(imageLock());
    if (tiff.empty())
        imageResources().erase(name);
    else
        imageResources()[name] = tiff;
}

}  // namespace qxplatform
