#pragma once
// Shared helpers for the tests: temporary directories and file I/O.
#include <filesystem>
#include <string>
#include <vector>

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

// Whether `texts` is the one message of a description-file key: it names the section
// and the key as written ("..., section [<section>], key <key>: ..." or "...,
// section [<section>]: the key <key> is missing ...").
inline bool NamesIniKey(const std::vector<std::string>& texts, const std::string& section, const std::string& key) {
    if (texts.size() != 1) return false;
    const std::string& t = texts[0];
    return t.find(", section [" + section + "], key " + key + ": ") != std::string::npos ||
           t.find(", section [" + section + "]: the key " + key + " is missing") != std::string::npos;
}

}  // namespace bhtest
