#include "target/DriverLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace bh {
namespace {

std::mutex g_mutex;
std::string g_directory;                  // override; "" = the program's directory
std::map<std::string, void*> g_loaded;    // path -> handle, kept for the whole run

class DlopenLoader : public DriverLoader {
public:
    void* Load() override {
        const std::string path = DriverLibraryPath();
        std::lock_guard lock(g_mutex);
        auto it = g_loaded.find(path);
        if (it != g_loaded.end()) return it->second;
        // RTLD_NODELETE: the library is never unmapped, whatever holds on to it.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle) g_loaded[path] = handle;
        return handle;
    }
    void* Lookup(void* handle, const char* name) override {
        return handle ? ::dlsym(handle, name) : nullptr;
    }
};

DlopenLoader g_dlopen_loader;
std::atomic<DriverLoader*> g_loader{nullptr};

}  // namespace

DriverLoader& TheDriverLoader() {
    DriverLoader* l = g_loader.load();
    return l ? *l : g_dlopen_loader;
}

DriverLoader* SetDriverLoader(DriverLoader* loader) { return g_loader.exchange(loader); }

std::string ProgramDirectory() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void SetDriverLibraryDirectory(const std::string& dir) {
    std::lock_guard lock(g_mutex);
    g_directory = dir;
}

std::string DriverLibraryPathFor(std::string program_dir) {
    if (program_dir.empty()) program_dir = "./";
    if (program_dir.back() != '/') program_dir += '/';
    const std::string beside = program_dir + kDriverLibraryName;
    const std::string installed = program_dir + "../lib/burnhaven/" + kDriverLibraryName;
    if (::access(beside.c_str(), F_OK) != 0 && ::access(installed.c_str(), F_OK) == 0) return installed;
    return beside;
}

std::string DriverLibraryPath() {
    std::string dir;
    {
        std::lock_guard lock(g_mutex);
        dir = g_directory;
    }
    if (dir.empty()) return DriverLibraryPathFor(ProgramDirectory());
    if (dir.back() != '/') dir += '/';
    return dir + kDriverLibraryName;
}

void* DriverSymbol(const char* name) {
    void* handle = TheDriverLoader().Load();
    return handle ? TheDriverLoader().Lookup(handle, name) : nullptr;
}

void* FakeDriverLoader::Lookup(void* handle, const char* name) {
    if (!handle || std::strcmp(name, "do_command") != 0) return nullptr;
    ++loads;
    return reinterpret_cast<void*>(entry);
}

}  // namespace bh
