/*
 * Implements the shared test helpers: a temporary directory unique to process and instance and
 * removed on destruction, whole-file binary writes and reads, and build-time directories.
 */
#include "test_support.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace bhtest {

TempDir::TempDir() {
    // The pid separates processes and the counter separates the TempDirs of one process; any
    // leftover of the same name is cleared first.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("bhtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string BinDir() { return BH_BIN_DIR; }
std::string SourceDir() { return BH_SOURCE_DIR; }

}  // namespace bhtest
