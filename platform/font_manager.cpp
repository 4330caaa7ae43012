#include "platform/font_manager.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <set>

namespace qxplatform {

namespace {

// The few entry points of fontconfig's stable C interface the lookup needs, with its objects
// kept opaque. A listed font set begins with its count of fonts.
struct FontSetHead {
    int count;
};
struct Fontconfig {
    void* (*patternCreate)();
    int (*patternAddString)(void*, const char*, const unsigned char*);
    void (*patternDestroy)(void*);
    void* (*objectSetCreate)();
    int (*objectSetAdd)(void*, const char*);
    void (*objectSetDestroy)(void*);
    FontSetHead* (*fontList)(void*, void*, void*);
    void (*fontSetDestroy)(FontSetHead*);
};

template <typename F>
bool bind(void* library, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

// Loaded once; null when the library or one of its entry points is missing.
const Fontconfig* fontconfig() {
    static const Fontconfig* loaded = [] () -> const Fontconfig* {
        void* library = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        static Fontconfig fc;
        if (bind(library, "FcPatternCreate", fc.patternCreate) &&
            bind(library, "FcPatternAddString", fc.patternAddString) &&
            bind(library, "FcPatternDestroy", fc.patternDestroy) &&
            bind(library, "FcObjectSetCreate", fc.objectSetCreate) &&
            bind(library, "FcObjectSetAdd", fc.objectSetAdd) &&
            bind(library, "FcObjectSetDestroy", fc.objectSetDestroy) &&
            bind(library, "FcFontList", fc.fontList) &&
            bind(library, "FcFontSetDestroy", fc.fontSetDestroy))
            return &fc;
        dlclose(library);
        return nullptr;
    }();
    return loaded;
}

// Whether some installed font has name as the value of the property.
bool listsFont(const Fontconfig& fc, const char* property, const std::string& name) {
    void* pattern = fc.patternCreate();
    void* objects = fc.objectSetCreate();
    bool found = false;
    if (pattern && objects && fc.objectSetAdd(objects, "family") &&
        fc.patternAddString(pattern, property, reinterpret_cast<const unsigned char*>(name.c_str()))) {
        FontSetHead* fonts = fc.fontList(nullptr, pattern, objects);  // the current configuration
        if (fonts) {
            found = fonts->count > 0;
            fc.fontSetDestroy(fonts);
        }
    }
    if (objects) fc.objectSetDestroy(objects);
    if (pattern) fc.patternDestroy(pattern);
    return found;
}

std::mutex g_lock;
std::set<std::string> g_testFonts;  // guarded by g_lock
std::atomic<int> g_queries{0};

}  // namespace

bool fontManagerHasFont(const std::string& name) {
    g_queries.fetch_add(1);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_testFonts.count(name)) return true;
    }
    const Fontconfig* fc = fontconfig();
    if (!fc) return false;
    for (const char* property : {"family", "fullname", "postscriptname"})
        if (listsFont(*fc, property, name)) return true;
    return false;
}

void addFontForTesting(const std::string& name) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_testFonts.insert(name);
}

void clearFontsForTesting() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_testFonts.clear();
}

int fontManagerQueries() {
    return g_queries.load();
}

}  // namespace qxplatform
