#include "platform/app_folders.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/app_paths.h"

namespace qxplatform {

namespace {

std::mutex g_foldersLock;
std::string g_systemFolder;  // both guarded by g_foldersLock; empty: the default
std::string g_userFolder;

// The text between the first ">" after pos and the next "<".
std::string plistElementText(const std::string& xml, size_t pos)
{
    const size_t open = xml.find('>', pos);
    if (open == std::string::npos)
        return std::string();
    const size_t close = xml.find('<', open + 1);
    return close == std::string::npos ? std::string() : xml.substr(open + 1, close - open - 1);
}

}  // namespace

std::string systemApplicationsFolder()
{
    std::lock_guard<std::mutex> hold(g_foldersLock);
    return g_systemFolder.empty() ? "/Applications" : g_systemFolder;
}

std::string userApplicationsFolder()
{
    {
        std::lock_guard<std::mutex> hold(g_foldersLock);
        if (!g_userFolder.empty())
            return g_userFolder;
    }
    return userHomeFolder() + "/Applications";
}

std::string bundleInfoValue(const std::string& bundlePath, const std::string& key)
{
    std::ifstream in(bundlePath + "/Contents/Info.plist");
    if (!in)
        return std::string();
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string xml = buffer.str();
    const std::string wanted = "<key>" + key + "</key>";
    const size_t at = xml.find(wanted);
    if (at == std::string::npos)
        return std::string();
    const size_t value = xml.find("<string", at + wanted.size());
    const size_t nextKey = xml.find("<key>", at + wanted.size());
    if (value == std::string::npos || (nextKey != std::string::npos && nextKey < value))
        return std::string();
    return plistElementText(xml, value);
}

void setApplicationsFoldersForTesting(const std::string& systemFolder, const std::string& userFolder)
{
    std::lock_guard<std::mutex> hold(g_foldersLock);
    g_systemFolder = systemFolder;
    g_userFolder = userFolder;
}

}  // namespace qxplatform
