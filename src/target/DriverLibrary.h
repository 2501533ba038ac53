#pragma once
// The driver-library loader seam: libtamblets.so is loaded with dlopen from the
// program's directory (the directory of /proc/self/exe) and stays resident for the
// rest of the process: unbinding the link forgets the entry but never unloads the
// library, so the simulated board keeps its state and a thread still inside it is safe.
// Tests point the loader at another directory or install a loader of their own.
#include <string>
#include <vector>

#include "target/ParCom.h"

namespace bh {

// File name of the driver library.
inline constexpr const char* kDriverLibraryName = "libtamblets.so";

class DriverLoader {
public:
    virtual ~DriverLoader() = default;
    // Loads the library, or finds it already loaded; null when it cannot be loaded.
    virtual void* Load() = 0;
    // Address of an exported symbol of a loaded library, or null.
    virtual void* Lookup(void* handle, const char* name) = 0;
    // Why the last Load failed (where the library was looked for, or the system's
    // reason); "" when the loader cannot say.
    virtual std::string LastFailure() const { return {}; }
};

// The loader in force (the dlopen loader by default).
DriverLoader& TheDriverLoader();
// Installs a loader (nullptr restores the dlopen loader); returns the previous one.
DriverLoader* SetDriverLoader(DriverLoader* loader);

class ScopedDriverLoader {
public:
    explicit ScopedDriverLoader(DriverLoader& loader) : previous_(SetDriverLoader(&loader)) {}
    ~ScopedDriverLoader() { SetDriverLoader(previous_); }
    ScopedDriverLoader(const ScopedDriverLoader&) = delete;
    ScopedDriverLoader& operator=(const ScopedDriverLoader&) = delete;

private:
    DriverLoader* previous_;
};

// The program's directory: the directory of /proc/self/exe, with a trailing "/".
std::string ProgramDirectory();
// Directory the dlopen loader takes the library from ("" = the program's own rule,
// DriverLibraryPathFor). Each distinct path is loaded once and kept.
void SetDriverLibraryDirectory(const std::string& dir);
std::string DriverLibraryPath();
// Every place the library is looked for, in order (DriverLibraryPath is the first that
// exists, else the first).
std::vector<std::string> DriverLibraryCandidates();

// The message of a driver library that could not be used: "Unable to Load
// libtamblets.so", then what the loader says (the places it looked, or why the file
// found there does not load).
std::string DriverLoadFailureText();
// The same for a library that loaded but does not export `entry`.
std::string DriverEntryMissingText(const char* entry);
// Where a program in `program_dir` takes the driver library from: beside itself (a
// build or a portable copy), else, when only that exists, from the installed layout
// <program_dir>/../lib/burnhaven/ (bin/burnhaven with lib/burnhaven/libtamblets.so).
std::string DriverLibraryPathFor(std::string program_dir);

// Convenience for code and tests that need one symbol of the driver library (for
// example the simulated board's sim_ functions): loads through the loader in force
// and looks the name up; null when either fails.
void* DriverSymbol(const char* name);

// A loader that hands out one function as "do_command" (a fake driver library), or
// fails to load when `loadable` is false. Other names resolve to null
// (loads counts the lookups of "do_command").
class FakeDriverLoader : public DriverLoader {
public:
    explicit FakeDriverLoader(TDoCommand entry = nullptr, bool loadable = true)
        : entry(entry), loadable(loadable) {}
    void* Load() override { return loadable ? static_cast<void*>(this) : nullptr; }
    void* Lookup(void* handle, const char* name) override;

    TDoCommand entry;
    bool loadable;
    int loads = 0;  // counted by Lookup of "do_command"
};

}  // namespace bh
