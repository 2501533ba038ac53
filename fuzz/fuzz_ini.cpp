// libFuzzer target over the description-file reader: the input (after one byte that
// picks the header scanner) is a cpu.ini/flash.ini text; every section and key the
// reference model finds, and some near misses, are looked up in the reader and must
// give what the rules give, ReadInteger included (value, default or conversion error).
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RefRules.h"
#include "files/LargeIniFile.h"
#include "platform/Convert.h"

namespace {

void CheckInteger(const TLargeIniFile& ini, const std::string& path, const std::string& section,
                  const std::string& key, const std::optional<std::string>& value) {
    std::optional<uint64_t> expected;
    bool raises = false;
    if (!value || value->empty()) expected = static_cast<uint32_t>(-7);
    else if (auto v = bhref::Convert(*value, 32)) expected = *v;
    else raises = true;
    try {
        const int32_t got = ini.ReadInteger(section, key, -7);
        if (raises) bhfuzz::Fail("ReadInteger " + bhfuzz::Show(*value) + " gave a value, the rules refuse it");
        if (static_cast<uint32_t>(got) != static_cast<uint32_t>(*expected))
            bhfuzz::Fail("ReadInteger " + bhfuzz::Show(value ? *value : "") + " gave " + std::to_string(got));
    } catch (const bh::EConvertError& e) {
        if (!raises) bhfuzz::Fail("ReadInteger " + bhfuzz::Show(*value) + " raised " + e.what());
        // The file, the section and the key as asked, then the conversion's own text;
        // what() is a C string: a name or value holding a NUL byte ends the text there.
        const std::string text = path + ", section [" + section + "], key " + key + ": '" + *value +
                                 "' is not a valid integer value";
        if (std::string(e.what()) != text.substr(0, text.find('\0')))
            bhfuzz::Fail(std::string("conversion error text ") + bhfuzz::Show(e.what()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bhfuzz::Sink sink;
    static bh::ScopedMessageSink scoped(sink);
    if (size == 0) return 0;
    LargeIniFileScannerForTest(data[0] % 4);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = bhfuzz::ScratchPath("ini", ".ini");
    bhfuzz::WriteAll(path, text.data(), text.size());
    TLargeIniFile ini(path);
    if (ini.Failed()) bhfuzz::Fail("a readable file was reported unreadable");

    const std::vector<bhref::Line> lines = bhref::IniLines(text);
    std::vector<std::pair<std::string, std::string>> queries;
    std::string section;
    bool inSection = false;
    for (const bhref::Line& l : lines) {
        if (queries.size() > 200) break;
        if (l.header) {
            section = l.key;
            inSection = true;
            queries.push_back({section, ""});
            continue;
        }
        queries.push_back({inSection ? section : l.key, l.key});
        queries.push_back({section, l.key + " "});
        std::string upper = l.key;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        queries.push_back({section, upper});
    }
    for (const auto& [s, k] : queries) {
        const std::optional<std::string> want = bhref::IniLookup(lines, s, k);
        const std::string got = ini.ReadString(s, k, "\x01missing");
        const std::string expected = want ? *want : "\x01missing";
        if (got != expected)
            bhfuzz::Fail("ReadString [" + bhfuzz::Show(s) + "] " + bhfuzz::Show(k) + " gave " + bhfuzz::Show(got) +
                         ", the rules give " + bhfuzz::Show(expected));
        CheckInteger(ini, path, s, k, want);
    }
    return 0;
}
