// libFuzzer target over the profile files (settings and board configuration files):
// on top of any existing file content, two keys written to a section must read back
// exactly as written, case-insensitively, and a batch write must leave the same
// values; texts the format cannot hold (line ends, "=" in a key, "]" in a section,
// blanks around names) are left out.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Profile.h"

namespace {

bool Trimmed(const std::string& s) { return !s.empty() && s.front() != ' ' && s.back() != ' '; }
bool Has(const std::string& s, const char* chars) { return s.find_first_of(chars, 0, 3) != std::string::npos; }

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

bool NameOk(const std::string& s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0' || c == '\t') return false;
    return Trimmed(s);
}

void Expect(const std::string& section, const std::string& key, const std::string& value, const std::string& file,
            const char* when) {
    const std::string got = bh::GetPrivateProfileString(section, key, "\x01missing", file);
    if (got != value)
        bhfuzz::Fail(std::string(when) + ": [" + bhfuzz::Show(section) + "] " + bhfuzz::Show(key) + " reads " +
                     bhfuzz::Show(got) + ", written " + bhfuzz::Show(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bhfuzz::Input in{data, size};
    const std::string section = in.Text(24);
    const std::string key1 = in.Text(24);
    const std::string value1 = in.Text(48);
    const std::string key2 = in.Text(24);
    const std::string value2 = in.Text(48);
    const std::string before = in.Rest();
    if (!NameOk(section) || !NameOk(key1) || !NameOk(key2) || Has(section, "]\0\0") || Has(key1, "=\0\0") ||
        Has(key2, "=\0\0") || key1.front() == '[' || key2.front() == '[' || key1.front() == ';' ||
        key2.front() == ';' || Lower(key1) == Lower(key2))
        return 0;
    for (const std::string* v : {&value1, &value2})
        if (Has(*v, "\r\n\0") || v->find('\0') != std::string::npos) return 0;

    const std::string file = bhfuzz::ScratchPath("profile", ".ini");
    bhfuzz::WriteAll(file, before.data(), before.size());
    if (!bh::WritePrivateProfileString(section, key1, value1, file)) bhfuzz::Fail("write 1: " + bh::ProfileWriteError());
    Expect(section, key1, value1, file, "after write 1");
    if (!bh::WritePrivateProfileString(Lower(section), key2, value2, file))
        bhfuzz::Fail("write 2: " + bh::ProfileWriteError());
    Expect(section, key2, value2, file, "after write 2");
    Expect(section, Lower(key1), value1, file, "key 1 after write 2");

    // The same two keys swapped in one batch write, then one removed.
    if (!bh::WritePrivateProfileKeys(section, {{key1, value2}, {key2, value1}}, file))
        bhfuzz::Fail("batch: " + bh::ProfileWriteError());
    Expect(section, key1, value2, file, "batch key 1");
    Expect(section, key2, value1, file, "batch key 2");
    std::vector<std::pair<std::string, std::string>> keys;
    if (!bh::ReadPrivateProfileSection(section, file, keys)) bhfuzz::Fail("section not readable");
    bool seen1 = false, seen2 = false;
    for (const auto& [k, v] : keys) {
        if (!seen1 && Lower(k) == Lower(key1)) {
            seen1 = true;
            if (v != value2) bhfuzz::Fail("section read of key 1 gives " + bhfuzz::Show(v));
        }
        if (!seen2 && Lower(k) == Lower(key2)) {
            seen2 = true;
            if (v != value1) bhfuzz::Fail("section read of key 2 gives " + bhfuzz::Show(v));
        }
    }
    if (!seen1 || !seen2) bhfuzz::Fail("section read misses a key");
    if (!bh::WritePrivateProfileKeys(section, {{key2, std::nullopt}}, file)) bhfuzz::Fail("removal failed");
    Expect(section, key1, value2, file, "key 1 after removing key 2");
    return 0;
}
