// Feeds arbitrary text to the master as its command line: split into arguments, stored, then
// parsed and executed by a master that is initialised but not started, as the front end's own
// parse is. The split must give no empty argument and no quote character, parsing must leave
// the stored list as it was, must not throw before the start and must end with the executed
// flag set. Files the commands write (alias settings, login items) go to a private folder: an
// input that names a settings file of its own is skipped, as that file could lie anywhere.
// The master prints its messages (one for nearly every input) on standard output, which goes to
// /dev/null (libFuzzer reports on standard error); the private folder is in memory when
// /dev/shm exists, as the alias settings are saved with fsync after most inputs.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/QXMaster.h"
#include "system/Utils.h"

namespace {

std::string fuzzFolder;

void removeFuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(fuzzFolder, ignored);
}

Tr::TQXMaster* fuzzedMaster() {
    static Tr::TQXMaster* master = nullptr;
    if (!master) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0)
            std::abort();
        close(quiet);
        fuzzFolder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        fuzzFolder += "/qx_fuzz_cmd_XXXXXX";
        char* folder = mkdtemp(&fuzzFolder[0]);
        if (!folder)
            std::abort();
        std::atexit(removeFuzzFolder);
        setenv("XDG_CONFIG_HOME", folder, 1);
        setenv("XDG_STATE_HOME", folder, 1);
        Vesk::setCurrentApplicationPath(std::string(folder).append("/Vesk Zintra Plus").c_str());
        master = new Tr::TQXMaster;
        master->Create();
        master->SetSettingsFilename(std::string(folder).append("/settings.vqxs").c_str());
        master->Init();
    }
    return master;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Vesk::VString text(bytes.c_str());
    Tr::TQXMaster* master = fuzzedMaster();
    master->SetCommandlineArgs(text);
    const Vesk::VStringList args = master->getCommandLineArgs();
    for (int i = 0; i < args.getCount(); ++i) {
        if (args[i].isEmpty() || args[i].contains('"'))
            std::abort();
        if (args[i].sameAs("-settings", 1) || args[i].sameAs("/settings", 1))
            return 0;
    }
    // Aliases the inputs create would pile up over a run.
    static int inputs = 0;
    if (inputs++ % 256 == 0)
        Tr::MIDIAliasManager::instance()->removeAll();
    try {
        master->ParseCommandlineArgs();
    } catch (...) {
        std::abort();  // only a started master opens projects, the one thing that throws
    }
    if (!master->getCommandLineArgs().equals(args))
        std::abort();
    if (args.getCount() > 0 && !master->AreCommandLineParamsExecuted())
        std::abort();
    return 0;
}
