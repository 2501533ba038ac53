/*
 * Turns board file text into a BoardConfig in two passes. Parse first splits the text into
 * IniSection key/value tables, keeping every section and key in file order. It then reads typed
 * fields from [Board], [Cpu], [Chain] and [Ram...]. The IniSection number getters throw
 * std::invalid_argument, which Parse catches and turns into its `error` string. Load reads a file
 * and hands it to Parse, and Default parses a fixed built-in text.
 */
#include "BoardConfig.h"

#include "CpuFamilies.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {
namespace {

// Works from both ends toward the middle. The cast to unsigned char keeps std::isspace defined for
// bytes above 127.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IEquals(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

}  // namespace

// Example traces: "$1F" gives 31, "128K" gives 131072, and "2M" gives 2097152. "$", "K" and ""
// each give nullopt, because no digit is left to read.
std::optional<uint64_t> ParseBoardNumber(const std::string& raw) {
    std::string t = Trim(raw);
    if (t.empty()) return std::nullopt;
    uint64_t scale = 1;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
    bool hex = false;
    size_t i = 0;
    if (t[0] == '$') {
        hex = true;
        i = 1;
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        i = 2;
    }
    // The K/M suffix applies only to decimal, since `last` is checked before any prefix is skipped
    // and hex values never take a scale.
    if (!hex && (last == 'K' || last == 'M')) {
        scale = last == 'K' ? 1024 : 1024 * 1024;
        t.pop_back();
    }
    if (i >= t.size()) return std::nullopt;
    uint64_t v = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        const uint64_t base = hex ? 16 : 10;
        // Tests v * base + d <= 2^64 - 1 without overflowing. For example, in decimal, v =
        // 1844674407370955161 with d = 6 is rejected.
        if (v > (~0ull - static_cast<uint64_t>(d)) / base) return std::nullopt;
        v = v * base + static_cast<uint64_t>(d);
    }
    return v * scale;
}

bool IniSection::Has(const std::string& key) const {
    for (const auto& [k, v] : entries)
        if (IEquals(k, key)) return true;
    return false;
}

std::string IniSection::Get(const std::string& key, const std::string& def) const {
    for (const auto& [k, v] : entries)
        if (IEquals(k, key)) return v;
    return def;
}

// Only an absent key yields `def`. A key that is present but empty, such as "Size=", fails to
// parse and throws.
uint64_t IniSection::GetNumber(const std::string& key, uint64_t def) const {
    if (!Has(key)) return def;
    const std::string text = Get(key);
    auto v = ParseBoardNumber(text);
    if (!v) throw std::invalid_argument("[" + name + "] " + key + "=" + text + " is not a number");
    return *v;
}

// Each comma-separated item must be a number, so "4K,,8K" throws on its empty middle item.
std::vector<uint64_t> IniSection::GetNumberList(const std::string& key) const {
    std::vector<uint64_t> out;
    if (!Has(key)) return out;
    std::stringstream ss(Get(key));
    std::string item;
    while (std::getline(ss, item, ',')) {
        auto v = ParseBoardNumber(item);
        if (!v) throw std::invalid_argument("[" + name + "] " + key + ": '" + Trim(item) + "' is not a number");
        out.push_back(*v);
    }
    return out;
}

// Returns the first section with a matching name when names repeat. The pointer refers into
// `sections`, so the next Parse, which replaces `sections`, leaves it dangling.
const IniSection* BoardConfig::Find(const std::string& n) const {
    for (const auto& s : sections)
        if (IEquals(s.name, n)) return &s;
    return nullptr;
}

// rfind(p, 0) == 0 is a prefix test. For example, "Ram", "Ram2" and "RAMfast" all match "ram".
std::vector<const IniSection*> BoardConfig::SectionsStartingWith(const std::string& prefix) const {
    std::vector<const IniSection*> out;
    const std::string p = Lower(prefix);
    for (const auto& s : sections)
        if (Lower(s.name).rfind(p, 0) == 0) out.push_back(&s);
    return out;
}

// Per-device keys are numbered by position from 0. With "Devices=12, unknown, 4", device 1 needs
// IRLength1 and BypassLength1. Without a [Chain] section the chain stays empty. With the section
// but no Devices key, the list is empty and the call fails.
bool BoardConfig::ParseChain(std::string& error) {
    const IniSection* section = Find("Chain");
    if (!section) return true;
    std::stringstream ss(section->Get("Devices"));
    std::string item;
    while (std::getline(ss, item, ',')) {
        ChainDevice d;
        const std::string name = Trim(item);
        const size_t n = chain.size();
        // An unknown device may be written as "unknown" or "255". Every other code must parse as 0
        // to 254.
        if (Lower(name) == "unknown" || name == "255") {
            d.code = 255;
            const uint64_t ir = section->GetNumber("IRLength" + std::to_string(n), 0);
            const uint64_t bypass = section->GetNumber("BypassLength" + std::to_string(n), 0);
            if (ir < 1 || ir > 0xFFFF || bypass < 1 || bypass > 0xFFFF) {
                error = "[Chain] device " + std::to_string(n) + " needs IRLength and BypassLength of 1 to 65535";
                return false;
            }
            d.irLength = static_cast<int>(ir);
            d.bypassLength = static_cast<int>(bypass);
        } else {
            auto code = ParseBoardNumber(name);
            if (!code || *code > 254) {
                error = "[Chain] Devices: '" + name + "' is not a CPU type code";
                return false;
            }
            d.code = static_cast<int>(*code);
        }
        chain.push_back(d);
    }
    if (chain.empty() || chain.size() > 201) {
        error = "[Chain] Devices must list 1 to 201 devices";
        return false;
    }
    // This relies on Parse having already set chainIndex and cpuType. A cpuType of -1 accepts any
    // code at the CPU's position.
    if (static_cast<size_t>(chainIndex) >= chain.size() ||
        (cpuType >= 0 && chain[static_cast<size_t>(chainIndex)].code != cpuType)) {
        error = "[Chain] the device at ChainIndex must be the board's CPU";
        return false;
    }
    return true;
}

// A failed parse returns with the fields read so far already replaced, since the object is reset
// before the first line is read.
bool BoardConfig::Parse(const std::string& text, std::string& error) {
    *this = BoardConfig();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Removes the carriage return of CRLF lines, which Load keeps by reading in binary mode.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t[0] == '[') {
            const size_t close = t.find(']');
            if (close == std::string::npos) {
                error = "line " + std::to_string(lineNo) + ": section header without ']'";
                return false;
            }
            // Takes the name from between '[' and the first ']' and ignores text after the ']'.
            // Repeated section names each get their own entry.
            sections.push_back(IniSection{Trim(t.substr(1, close - 1)), {}});
            continue;
        }
        const size_t eq = t.find('=');
        if (eq == std::string::npos) {
            error = "line " + std::to_string(lineNo) + ": expected key=value";
            return false;
        }
        if (sections.empty()) {
            error = "line " + std::to_string(lineNo) + ": key outside a section";
            return false;
        }
        std::string value = Trim(t.substr(eq + 1));
        // A comment may follow the value after " ;".
        const size_t comment = value.find(" ;");
        // A comment needs a space before the ';', so "a;b" keeps the whole value.
        if (comment != std::string::npos) value = Trim(value.substr(0, comment));
        // Duplicate keys are all kept, but Get and Has only ever see the first one.
        sections.back().entries.emplace_back(Trim(t.substr(0, eq)), value);
    }

    // Every GetNumber call below, including those inside ParseChain, can throw. This block turns
    // that into the returned error.
    try {
        if (const IniSection* b = Find("Board")) {
            name = b->Get("Name");
            latencyUs = static_cast<uint32_t>(b->GetNumber("Latency", 0));
            resetPolls = static_cast<unsigned>(b->GetNumber("ResetPolls", 0));
            interfaceType = static_cast<uint8_t>(b->GetNumber("InterfaceType", interfaceType));
            interfaceVersion = static_cast<uint16_t>(b->GetNumber("InterfaceVersion", interfaceVersion));
            driverVersion = static_cast<uint16_t>(b->GetNumber("DriverVersion", driverVersion));
            if (driverVersion > 510) {
                error = "[Board] DriverVersion must be at most 510";
                return false;
            }
        }
        const IniSection* c = Find("Cpu");
        if (!c) {
            error = "missing [Cpu] section";
            return false;
        }
        // The built-in family names are matched before the registry, so a registered family with
        // one of these names is never looked up.
        const std::string fam = Lower(c->Get("Family", "CPU32"));
        if (fam == "cpu32") family = CpuFamily::Cpu32;
        else if (fam == "coldfire") family = CpuFamily::ColdFire;
        else if (fam == "fidoa") family = CpuFamily::FidoA;
        else if (fam == "generic") family = CpuFamily::Generic;
        else if (fam == "powerpc") family = CpuFamily::PowerPC;
        else if (fam == "arm") family = CpuFamily::Arm;
        else if ((familyDef = FindCpuFamily(fam))) family = CpuFamily::Registered;
        else {
            error = "[Cpu] Family=" + c->Get("Family") + " is not CPU32, ColdFire, FidoA, PowerPC, ARM or Generic";
            return false;
        }
        const std::string typeText = c->Get("CpuType", "");
        // With no CpuType, the family's default is used: CPU32 gives 0, FidoA 76, ColdFire 4, ARM
        // 12, and a registered family its defaultCpuType. Generic and PowerPC get -1, and "any"
        // gives -1 for every family.
        if (typeText.empty() || Lower(typeText) == "any") {
            cpuType = typeText.empty() && family == CpuFamily::Cpu32 ? 0
                      : typeText.empty() && family == CpuFamily::FidoA ? 76
                      : typeText.empty() && family == CpuFamily::ColdFire ? 4
                      : typeText.empty() && family == CpuFamily::Arm ? 12
                      : typeText.empty() && familyDef ? familyDef->defaultCpuType
                                                                          : -1;
        } else {
            cpuType = static_cast<int>(c->GetNumber("CpuType", 0));
        }
        const uint64_t bits = c->GetNumber("AddressBits", 32);
        if (bits != 32 && bits != 64) {
            error = "[Cpu] AddressBits must be 32 or 64";
            return false;
        }
        addressBytes = static_cast<int>(bits / 8);
        // BusBits defaults to AddressBits. BusBits=24, for example, gives a mask of $FFFFFF.
        const uint64_t busBits = c->GetNumber("BusBits", bits);
        if (busBits < 8 || busBits > 64) {
            error = "[Cpu] BusBits must lie between 8 and 64";
            return false;
        }
        // Handles 64 on its own because shifting 1ull by 64 is undefined.
        addressMask = busBits >= 64 ? ~0ull : ((1ull << busBits) - 1);
        const std::string order = Lower(c->Get("ByteOrder", "Big"));
        if (order != "big" && order != "little") {
            error = "[Cpu] ByteOrder must be Big or Little";
            return false;
        }
        bigEndian = order == "big";
        const uint64_t index = c->GetNumber("ChainIndex", 0);
        // The 200 limit matches the 201-device upper bound that ParseChain enforces.
        if (index > 200) {
            error = "[Cpu] ChainIndex must lie between 0 and 200";
            return false;
        }
        chainIndex = static_cast<int>(index);
        if (!ParseChain(error)) return false;
        if (family == CpuFamily::Generic || family == CpuFamily::Arm) {
            std::stringstream ss(c->Get("Registers"));
            std::string item;
            while (std::getline(ss, item, ',')) {
                // Each item is one number or an inclusive range. For example, "0-15,32" yields
                // (0,15) and (32,32).
                const size_t dash = item.find('-');
                auto lo = ParseBoardNumber(dash == std::string::npos ? item : item.substr(0, dash));
                auto hi = dash == std::string::npos ? lo : ParseBoardNumber(item.substr(dash + 1));
                if (!lo || !hi || *hi < *lo || *hi > 0xFFFF) {
                    error = "[Cpu] Registers: '" + Trim(item) + "' is not a register range";
                    return false;
                }
                registerRanges.emplace_back(static_cast<uint32_t>(*lo), static_cast<uint32_t>(*hi));
            }
            if (family == CpuFamily::Arm) {
                // The ARM PC number is fixed, and Registers only adds registers beyond the core's
                // own.
                pcRegister = 16;  // R15
            } else if (registerRanges.empty() || !c->Has("PcRegister")) {
                error = "[Cpu] a Generic CPU needs Registers and PcRegister";
                return false;
            } else {
                pcRegister = static_cast<uint32_t>(c->GetNumber("PcRegister", 0));
            }
        }
        // Picks up every section whose name starts with "Ram", such as [Ram] and [Ram2], in file
        // order.
        for (const IniSection* r : SectionsStartingWith("Ram")) {
            if (!r->Has("Base") || !r->Has("Size")) {
                error = "[" + r->name + "] needs Base and Size";
                return false;
            }
            RamRegion region{r->name, r->GetNumber("Base", 0), r->GetNumber("Size", 0)};
            if (region.size == 0 || region.size > (256ull << 20)) {
                error = "[" + r->name + "] Size must lie between 1 byte and 256 MB";
                return false;
            }
            // The sum wraps past 2^64 when the region runs off the end. For example, base
            // $FFFFFFFFFFFFFFF0 with size $20 gives an end below the base.
            if (region.base + region.size - 1 < region.base) {
                error = "[" + r->name + "] reaches past the end of the address space";
                return false;
            }
            ram.push_back(region);
        }
    } catch (const std::invalid_argument& e) {
        error = e.what();
        return false;
    }
    return true;
}

bool BoardConfig::Load(const std::string& file, std::string& error) {
    // Binary mode keeps the bytes as they are in the file, and Parse strips the CRs itself.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read board file " + file;
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!Parse(ss.str(), error)) {
        error = file + ": " + error;
        return false;
    }
    // `path` is set only after a successful parse, so text parsed by Parse alone keeps it empty.
    path = file;
    return true;
}

// The text gives 128 KB ($20000) of RAM at $00100000. Every field the text does not name keeps its
// class default.
BoardConfig BoardConfig::Default() {
    BoardConfig c;
    std::string error;
    c.Parse("[Board]\nName=Default CPU32 board\n[Cpu]\nFamily=CPU32\nCpuType=0\nAddressBits=32\n"
            "ByteOrder=Big\n[Ram]\nBase=$00100000\nSize=$20000\n",
            error);
    return c;
}

}  // namespace sim
