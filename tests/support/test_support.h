#pragma once
// Shared helpers for the tests: temporary directories and file I/O.
#include <filesystem>
#include <string>

namespace bhtest {

// A fresh directory removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Directory holding the built program, the simulated board and the data files.
std::string BinDir();
std::string SourceDir();

}  // namespace bhtest
