#pragma once
// What every fuzz target shares: a quiet message sink, a per-process scratch file, and
// the abort that tells libFuzzer an invariant broke.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Messages.h"

namespace bhfuzz {

// Records the messages a run shows (the last one and how many).
class Sink : public bh::MessageSink {
public:
    void Show(bh::MessageKind, const std::string& text) override {
        last = text;
        ++count;
    }
    bool Confirm(const std::string&, const bh::QuestionBox&) override { return true; }
    void Clear() {
        last.clear();
        count = 0;
    }
    std::string last;
    int count = 0;
};

// A scratch file of this process, named after the target.
inline std::string ScratchPath(const char* target, const char* suffix = "") {
    return "/tmp/bh-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()) + suffix;
}

inline void WriteAll(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

[[noreturn]] inline void Fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

// Printable form of a text for failure reports.
inline std::string Show(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Reads the input front to back; past the end every read gives zero.
struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // A text of up to `max` bytes, its length from the next byte.
    std::string Text(size_t max) {
        size_t len = Byte() % (max + 1);
        if (len > n) len = n;
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
    std::string Rest() {
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        n = 0;
        return s;
    }
};

}  // namespace bhfuzz
