/*
 * Locates libtamblets.so, loads it with dlopen once per path and lets a test install another
 * DriverLoader in its place. DriverLibraryCandidates gives either the override directory or the
 * two places around the program's own directory. FirstPresent picks the first of those that
 * exists. DlopenLoader::Load caches each handle in g_loaded and records in g_last_failure why a
 * load failed, which DriverLoadFailureText reports. g_mutex guards the directory, the handle map
 * and the failure text, while the loader pointer is an atomic swapped by SetDriverLoader.
 */
#include "target/DriverLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cstring>
#include <map>
#include <mutex>

namespace bh {
namespace {

std::mutex g_mutex;
std::string g_directory;                  // override; "" = the program's directory
std::map<std::string, void*> g_loaded;    // path -> handle, kept for the whole run
std::string g_last_failure;               // why the last dlopen failed

std::string Readable(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// Beside the program (a build or a portable copy), then the installed layout
// <program_dir>/../lib/burnhaven/.
std::vector<std::string> CandidatesFor(std::string program_dir) {
    // Example: an empty directory gives "./libtamblets.so" and
    // "./../lib/burnhaven/libtamblets.so".
    if (program_dir.empty()) program_dir = "./";
    if (program_dir.back() != '/') program_dir += '/';
    return {program_dir + kDriverLibraryName, program_dir + "../lib/burnhaven/" + kDriverLibraryName};
}

// The first of the places that exists, else the first.
std::string FirstPresent(const std::vector<std::string>& candidates) {
    for (const std::string& path : candidates)
        if (::access(path.c_str(), F_OK) == 0) return path;
    // When nothing exists, the first path is returned so that dlopen fails on it and Load takes
    // its not-there branch, listing every place.
    return candidates.front();
}

class DlopenLoader : public DriverLoader {
public:
    void* Load() override {
        const std::vector<std::string> candidates = DriverLibraryCandidates();
        const std::string path = FirstPresent(candidates);
        // The candidates are computed before locking because DriverLibraryCandidates takes g_mutex
        // itself, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(g_mutex);
        // Only successes are cached, so a failed load is retried on the next call, for example
        // after the file appears.
        auto it = g_loaded.find(path);
        if (it != g_loaded.end()) return it->second;
        // RTLD_NODELETE: the library is never unmapped, whatever holds on to it.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle) {
            g_loaded[path] = handle;
            g_last_failure.clear();
        } else if (::access(path.c_str(), F_OK) == 0) {
            const char* why = ::dlerror();
            g_last_failure = why ? why : Readable(path) + " does not load";
        } else {
            // Not there: every place it was looked for.
            std::string places;
            for (size_t i = 0; i < candidates.size(); ++i)
                places += (i == 0 ? "" : i + 1 == candidates.size() ? " and " : ", ") + Readable(candidates[i]);
            g_last_failure = "looked for " + places;
        }
        return handle;
    }
    void* Lookup(void* handle, const char* name) override {
        return handle ? ::dlsym(handle, name) : nullptr;
    }
    std::string LastFailure() const override {
        std::lock_guard lock(g_mutex);
        return g_last_failure;
    }
};

DlopenLoader g_dlopen_loader;
std::atomic<DriverLoader*> g_loader{nullptr};

}  // namespace

DriverLoader& TheDriverLoader() {
    DriverLoader* l = g_loader.load();
    // Null means no loader was installed, so the static dlopen loader serves.
    return l ? *l : g_dlopen_loader;
}

DriverLoader* SetDriverLoader(DriverLoader* loader) { return g_loader.exchange(loader); }

std::string ProgramDirectory() {
    char buf[4096];
    // readlink does not NUL-terminate, so the string is built from the returned length. A failure
    // or an empty result gives "./".
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // The trailing slash is kept: "/opt/x/bin/burnhaven" gives "/opt/x/bin/".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

void SetDriverLibraryDirectory(const std::string& dir) {
    std::lock_guard lock(g_mutex);
    g_directory = dir;
}

std::string DriverLibraryPathFor(std::string program_dir) {
    return FirstPresent(CandidatesFor(std::move(program_dir)));
}

std::vector<std::string> DriverLibraryCandidates() {
    std::string dir;
    {
        std::lock_guard lock(g_mutex);
        dir = g_directory;
    }
    // An override yields exactly one candidate, with no installed-layout fallback.
    if (dir.empty()) return CandidatesFor(ProgramDirectory());
    if (dir.back() != '/') dir += '/';
    return {dir + kDriverLibraryName};
}

// The result may name a file that does not exist when no candidate is present.
std::string DriverLibraryPath() { return FirstPresent(DriverLibraryCandidates()); }

std::string DriverLoadFailureText() {
    std::string text = "Unable to Load libtamblets.so";
    const std::string why = TheDriverLoader().LastFailure();
    // A loader that cannot say why, such as FakeDriverLoader, leaves the bare text with no colon.
    if (!why.empty()) text += ": " + why;
    return text;
}

std::string DriverEntryMissingText(const char* entry) {
    return "Unable to Load libtamblets.so: " + Readable(DriverLibraryPath()) + " has no " + entry + " entry";
}

void* DriverSymbol(const char* name) {
    void* handle = TheDriverLoader().Load();
    return handle ? TheDriverLoader().Lookup(handle, name) : nullptr;
}

void* FakeDriverLoader::Lookup(void* handle, const char* name) {
    // The handle is null only when Load refused (loadable false), so an unloadable fake never
    // resolves the entry or counts.
    if (!handle || std::strcmp(name, "do_command") != 0) return nullptr;
    ++loads;
    return reinterpret_cast<void*>(entry);
}

}  // namespace bh
