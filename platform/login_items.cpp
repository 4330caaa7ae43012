#include "platform/login_items.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>

#include "platform/app_paths.h"
#include "platform/file_url.h"

namespace qxplatform {

struct LoginItemList {
    std::string folder;
    std::vector<std::shared_ptr<LoginItem>> items;
};

namespace {

std::atomic<bool> g_unavailable{false};

const std::string kSuffix = ".desktop";

bool hasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

bool isPlainFileName(const std::string& name) {
    return !name.empty() && name.size() <= 200 && name[0] != '.' &&
           name.find('/') == std::string::npos && !hasControlByte(name);
}

// Values of desktop entries escape the backslash as "\\" (and may write blanks, tabs and line
// ends as \s \t \n \r); the Exec line puts one more layer of quoting inside that.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        out += next == 's' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::string escapeValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The program of an Exec line: its first argument, quoted or bare, with "%%" as a literal '%'.
std::string programOfExec(const std::string& exec) {
    size_t i = exec.find_first_not_of(' ');
    if (i == std::string::npos) return {};
    std::string program;
    if (exec[i] == '"') {
        for (++i; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            program += exec[i];
        }
        if (i == exec.size()) return {};  // unclosed quote: not a valid line
    } else {
        program = exec.substr(i, exec.find(' ', i) - i);
    }
    std::string literal;
    for (size_t k = 0; k < program.size(); ++k) {
        literal += program[k];
        if (program[k] == '%' && k + 1 < program.size() && program[k + 1] == '%') ++k;
    }
    return literal;
}

std::string quotedForExec(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + '"';
}

// The program an entry file starts; empty when it has no readable Exec line in its main group.
std::string programOfEntry(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    bool mainGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            mainGroup = line.compare(0, 15, "[Desktop Entry]") == 0;
            continue;
        }
        if (!mainGroup) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        key.erase(key.find_last_not_of(' ') + 1);
        if (key != "Exec") continue;
        const size_t start = line.find_first_not_of(' ', equals + 1);
        return start == std::string::npos ? std::string() : programOfExec(unescapeValue(line.substr(start)));
    }
    return {};
}

bool endsWithSuffix(const std::string& name) {
    return name.size() > kSuffix.size() &&
           name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

std::vector<std::shared_ptr<LoginItem>> readItems(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (endsWithSuffix(entry->d_name)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::shared_ptr<LoginItem>> items;
    for (const std::string& name : names) {
        const std::string file = folder + "/" + name;
        const std::string program = programOfEntry(file);
        if (!program.empty())
            items.push_back(std::make_shared<LoginItem>(LoginItem{file, fileUrlFromPath(program)}));
    }
    return items;
}

std::string entryBaseName(const std::string& name, const std::string& path) {
    if (isPlainFileName(name)) return name;
    std::string program = path.substr(path.rfind('/') + 1);
    const size_t dot = program.rfind('.');
    if (dot != std::string::npos && dot > 0) program.erase(dot);
    return isPlainFileName(program) ? program : "login-item";
}

// Creates the entry file without following or replacing anything already at its name: an
// existing entry of the same name gets a numbered sibling instead.
int createEntryFile(const std::string& folder, const std::string& base, std::string& file) {
    for (int number = 1; number <= 1000; ++number) {
        file = folder + "/" + base + (number == 1 ? "" : "-" + std::to_string(number)) + kSuffix;
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

LoginItemList* loginItemsOpen() {
    if (g_unavailable) return nullptr;
    const std::string config = userConfigFolder();
    if (config.empty()) return nullptr;
    auto* list = new LoginItemList;
    list->folder = config + "/autostart";
    list->items = readItems(list->folder);
    return list;
}

void loginItemsRelease(LoginItemList* list) {
    delete list;
}

const std::vector<std::shared_ptr<LoginItem>>& loginItems(const LoginItemList* list) {
    return list->items;
}

bool loginItemsInsertFirst(LoginItemList* list, const std::string& name, const std::string& path) {
    if (path.empty() || path[0] != '/' || hasControlByte(path)) return false;
    // The configuration folder may be missing on a fresh account; the desktop makes both
    // folders private to the user.
    mkdir(list->folder.substr(0, list->folder.rfind('/')).c_str(), 0700);
    if (mkdir(list->folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string base = entryBaseName(name, path);
    std::string file;
    const int fd = createEntryFile(list->folder, base, file);
    if (fd < 0) return false;
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + escapeValue(base) +
                             "\nExec=" + escapeValue(quotedForExec(path)) + "\n";
    const bool written = writeAll(fd, text);
    if (close(fd) != 0 || !written) {
        unlink(file.c_str());
        return false;
    }
    list->items.insert(list->items.begin(), std::make_shared<LoginItem>(LoginItem{file, fileUrlFromPath(path)}));
    return true;
}

bool loginItemsRemove(LoginItemList* list, const LoginItem& item) {
    if (unlink(item.entryFile.c_str()) != 0 && errno != ENOENT) return false;
    auto& items = list->items;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const std::shared_ptr<LoginItem>& held) { return held->entryFile == item.entryFile; }),
                items.end());
    return true;
}

void setLoginItemsUnavailableForTesting(bool unavailable) {
    g_unavailable = unavailable;
}

}  // namespace qxplatform
