/*
 * Reads, applies and writes the keys of a board file's section. ParseBoardKeys puts the key/value
 * pairs into a case-blind KeyTable and lets Parser turn them into a BoardDescription, checking
 * each key against the loaded CPU and flash description tables. The first bad key throws a Refusal
 * whose message is shown, and then no description is returned. ApplyBoardDescription moves a
 * description into MainState and the form in a fixed order: the CPU is selected, then the flash,
 * then the CPU again. SaveConfigFile runs the other way: it checks and commits the pages, turns
 * the state into key edits with BoardFileEdits, and writes only text that ParseBoardKeys accepts
 * back.
 */
#include "app/BoardFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "app/CpuSelect.h"
#include "app/DeviceTables.h"
#include "app/MainLogic.h"
#include "app/PageEditors.h"
#include "app/ScanChain.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"
#include "target/TargtCom.h"

namespace bh {
namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only CPU types 60 to 63 count here. They decide whether XmonAddress and XScaleUseRAM are read
// and written.
bool IsXScale(int32_t cpu_type) { return cpu_type >= 60 && cpu_type <= 63; }

// "$" + upper-case hexadecimal, at least `digits` digits (the file's own form,
// whatever prefix the window shows).
std::string DollarHex(uint64_t value, int digits) {
    // Digits are prepended from the low nibble up and then zero-padded. DollarHex(0x1F, 4) gives
    // "$001F", and 0 with 2 digits gives "$00". A wider value is never cut.
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (static_cast<int>(out.size()) < digits) out.insert(out.begin(), '0');
    return "$" + out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    // Empty pieces are kept, so parts[0] always exists. "$1000:$FF:8:" gives four parts with the
    // last one empty, and an empty text gives one empty part.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

struct ChainCode {
    int code;
    const char* vendor;
    const char* chip;
};
// ChainCpuForCode uses this table to turn numeric ScanChainCpu<n> values into "vendor:chip" names.
// A code that is not listed is refused.
constexpr std::array<ChainCode, 33> kChainCodes = {{
    {0, "Motorola", "CPU32"},          {2, "Motorola", "MPC860"},
    {7, "Motorola", "MPC603"},         {8, "Motorola", "MPC8260"},
    {9, "Motorola", "MPC8240"},        {12, "Arm", "ARM7TMDI"},
    {21, "Arm", "ARM920T"},            {22, "Sharp", "Sharp ARM9"},
    {23, "Arm", "ARM1136"},            {24, "NetSilicon", "NS9750"},
    {25, "Arm", "CortexM3"},           {26, "Arm", "CortexM3_2WIRE"},
    {40, "AdvancedMicroDevices", "SC520"}, {60, "Intel", "80321"},
    {61, "Intel", "IXP425"},           {62, "Intel", "IQ80315"},
    {64, "Intel", "Xscale-Core3"},     {71, "Marvell", "PXA3xx"},
    {76, "Inovasic", "FidoA"},         {82, "Motorola", "MPC740"},
    {83, "Motorola", "MPC745"},        {84, "Motorola", "MPC8245"},
    {86, "Motorola", "MPC8540"},       {87, "Motorola", "MPC5554"},
    {90, "MIPS", "MIPS32_4KC"},        {93, "MIPS", "MIPS32364"},
    {98, "MIPS", "MIPS32_4KE"},        {99, "Phillips", "PR1900"},
    {100, "IBM", "401Gx"},             {130, "NetSilicon", "NET+ARM15"},
    {135, "Alchemy/AMD", "AU1000"},    {143, "MIPS", "MIPS32_14K"},
    {144, "MIPS", "MIPS32_24K"},
}};

// The [SETUP] keys of one file, looked up without regard to case.
class KeyTable {
public:
    explicit KeyTable(const std::vector<std::pair<std::string, std::string>>& keys) {
        // Keys are stored lower-cased. When two keys differ only in case, emplace keeps the first.
        for (const auto& [k, v] : keys) values_.emplace(Lower(k), v);
    }
    bool Has(const std::string& key) const { return values_.count(Lower(key)) != 0; }
    // The fallback applies only to an absent key. A key that is present with an empty value
    // returns the empty text.
    std::string Get(const std::string& key, const std::string& fallback = "") const {
        auto it = values_.find(Lower(key));
        return it == values_.end() ? fallback : it->second;
    }

private:
    std::map<std::string, std::string> values_;
};

// Raised inside the parser with the message to show.
struct Refusal {
    // An empty message means the failure was already shown, so ParseBoardKeys adds nothing.
    std::string message;
};

class Parser {
public:
    // Only references are kept, so the state, the path and the table must outlive Run.
    Parser(const MainState& s, const std::string& path, const KeyTable& keys) : s_(s), path_(path), keys_(keys) {}

    BoardDescription Run();

private:
    // Being noreturn lets Integer and Number end in Refuse without a return value.
    [[noreturn]] void Refuse(const std::string& key) const { throw Refusal{NotValidConfigText(path_, key)}; }

    // An integer of the table: absent or blank reads as `fallback`; anything that is
    // not an integer is refused.
    int32_t Integer(const std::string& key, int32_t fallback = 0) const {
        const std::string text = keys_.Get(key);
        // Blank means nothing but spaces and tabs. "  " reads as the fallback, while "12x" makes
        // StrToInt throw and the key is refused.
        if (text.find_first_not_of(" \t") == std::string::npos) return fallback;
        try {
            return StrToInt(text);
        } catch (const EConvertError&) {
            Refuse(key);
        }
    }
    uint64_t Number(const std::string& key, int bits) const {
        // There is no fallback here. An absent key is passed on as empty text, and any text that
        // ParseNumberField rejects at `bits` bits refuses the key.
        const std::optional<uint64_t> v = ParseNumberField(keys_.Get(key), bits);
        if (!v) Refuse(key);
        return *v;
    }

    // The lookup of a chip by name, its failure shown; a chip the description files
    // left out, read at the start, was reported with its reason a moment ago.
    LookupResult Lookup(const TVendorList& list, DeviceTableKind kind, const std::string& vendor,
                        const std::string& chip) const {
        const LookupResult found = LookupDevice(list, kind, vendor, chip, path_, false);
        // A chip left out of the description files was already reported while reading at start.
        // Only that case skips ReportLookupFailure.
        if (!(s_.reading_at_start && !found.left_out.empty())) ReportLookupFailure(found, kind, path_);
        return found;
    }

    void ReadChain(BoardDescription& d) const;
    void ReadTarget(BoardDescription& d, int32_t cpu_type, int address_bytes) const;
    void ReadMemoryRows(BoardDescription& d, int address_bytes) const;

    const MainState& s_;
    const std::string& path_;
    const KeyTable& keys_;
};

void Parser::ReadChain(BoardDescription& d) const {
    // The chain count must be 0 to kMaxChainDevices. ActiveCpu must index a device whenever there
    // is one; with no chain it is set to 0, whatever the file holds.
    const int32_t count = Integer("ScanChainCount");
    if (count < 0 || count > kMaxChainDevices) Refuse("ScanChainCount");
    d.ActiveCpu = Integer("ScanChainActiveCpu");
    if (count > 0 && (d.ActiveCpu < 0 || d.ActiveCpu >= count)) Refuse("ScanChainActiveCpu");
    if (count == 0) d.ActiveCpu = 0;
    for (int n = 0; n < count; ++n) {
        const std::string key = "ScanChainCpu" + std::to_string(n);
        const std::string text = keys_.Get(key);
        TScanChainEntry entry;
        if (text.empty()) Refuse(key);
        // A device of unknown kind, given as Unknown or as code 255, needs an IR length and a
        // bypass length, each 1 to 65535.
        if (text == "Unknown" || text == "255") {
            const std::string ir = "ScanChainIRLength" + std::to_string(n);
            const std::string bypass = "ScanChainBypassLength" + std::to_string(n);
            entry.Cpu = "Unknown";
            entry.IRLength = Integer(ir);
            if (entry.IRLength <= 0 || entry.IRLength > 0xFFFF) Refuse("ScanChainIrLength" + std::to_string(n));
            entry.BypassLength = Integer(bypass);
            if (entry.BypassLength <= 0 || entry.BypassLength > 0xFFFF)
                Refuse("ScanChainBypassLength" + std::to_string(n));
        } else {
            std::string name = text;
            // Text without a colon must be a numeric code from kChainCodes: "40" becomes
            // "AdvancedMicroDevices:SC520". Text with a colon is taken as vendor:chip.
            if (text.find(':') == std::string::npos) {
                int32_t code = -1;
                try {
                    code = StrToInt(text);
                } catch (const EConvertError&) {
                    Refuse(key);
                }
                const std::optional<std::string> known = ChainCpuForCode(code);
                if (!known) Refuse(key);
                name = *known;
            }
            // The name holds a colon on both paths, so it splits into the vendor before the colon
            // and the chip after it.
            const size_t colon = name.find(':');
            // A device the set-up could not name to the interface is no chain device.
            if (!s_.cpu_device_list.Find(name.substr(0, colon), name.substr(colon + 1))) Refuse(key);
            entry.Cpu = name;
        }
        // Devices are pushed in chain order. After the loop, with two or more devices, the active
        // one must be a known CPU rather than Unknown.
        d.Chain.push_back(entry);
    }
    // The programmed device must be a CPU this program knows.
    if (count >= 2 && d.Chain[static_cast<size_t>(d.ActiveCpu)].Cpu == "Unknown") Refuse("ScanChainActiveCpu");
}

void Parser::ReadTarget(BoardDescription& d, int32_t cpu_type, int address_bytes) const {
    TargetSettings& t = d.Target;
    // Absent or blank keys read 0, which leaves each of these settings at its off value.
    t.reset_delay_time = Integer("ResetDelayTime");
    t.UnlockDelayTime = Integer("UnlockDelayTime");
    t.AfterResetJtagSpeed = Integer("AfterResetJtagSpeed");
    t.ArmHardReset = Integer("ArmHardReset");
    t.ArmResetLength = Integer("ArmResetLength");
    t.ArmSettleLength = Integer("ArmSettleLength");
    t.ResetConfigWordISB = Integer("ResetConfigWordISB");
    t.SetPPC32 = Integer("SetPPC32");
    // A positive RAMScrub is the number of bytes to scrub; zero or a negative value turns
    // scrubbing off.
    const int32_t scrub = Integer("RAMScrub");
    t.RAMScrub = scrub > 0;
    t.RAMScrubBytes = t.RAMScrub ? static_cast<uint32_t>(scrub) : 0;
    t.BootLow = Integer("BootLow") > 0;
    t.XScaleUseRAM = Integer("XScaleUseRAM") > 0;

    // "NONE", an empty value or an absent key leaves WriteAfterReset unset.
    const std::string war = keys_.Get("WriteAfterReset", "NONE");
    if (war != "NONE" && !war.empty()) {
        // "<address>:<value>:<size in bits>:"
        const std::vector<std::string> parts = Split(war, ':');
        // There must be exactly four parts with the last one empty, so the text must end in a
        // colon. "$1000:$FF:8:" passes and "$1000:$FF:8" is refused.
        if (parts.size() != 4 || !parts[3].empty()) Refuse("WriteAfterReset");
        // The address is parsed at 64 bits only for CPUs with 8-byte addresses. Both address
        // fields are kept, the 32-bit one holding the low half.
        const std::optional<uint64_t> address = ParseNumberField(parts[0], address_bytes == 8 ? 64 : 32);
        const std::optional<uint64_t> value = ParseNumberField(parts[1], 32);
        const std::optional<uint64_t> size = ParseNumberField(parts[2], 32);
        if (!address || !value || !size || (*size != 8 && *size != 16 && *size != 32 && *size != 64))
            Refuse("WriteAfterReset");
        t.WriteAfterReset.Address64 = *address;
        t.WriteAfterReset.Address32 = static_cast<uint32_t>(*address);
        t.WriteAfterReset.Value = static_cast<uint32_t>(*value);
        t.WriteAfterReset.WidthBits = static_cast<uint32_t>(*size);
    }

    // The XScale debug monitor's address, unless the routine runs from RAM; an empty
    // one is worked out from the flash when the CPU is applied.
    t.XmonAddress = -1;
    // -1 stands for no monitor address. The key is read only for XScale CPUs that do not run the
    // routine from RAM, and text of nothing but spaces leaves -1.
    if (IsXScale(cpu_type) && !t.XScaleUseRAM) {
        const std::string text = keys_.Get("XmonAddress");
        if (text.find_first_not_of(' ') != std::string::npos)
            t.XmonAddress = static_cast<int32_t>(static_cast<uint32_t>(Number("XmonAddress", 32)));
    }
}

void Parser::ReadMemoryRows(BoardDescription& d, int address_bytes) const {
    // Rows are numbered from Mem1 to Mem<MemoryCount>, and a missing row refuses its key.
    const int32_t count = Integer("MemoryCount");
    if (count < 0 || count > kMaxMemoryRows) Refuse("MemoryCount");
    for (int i = 1; i <= count; ++i) {
        const std::string key = "Mem" + std::to_string(i);
        if (!keys_.Has(key)) Refuse(key);
        const std::vector<std::string> parts = Split(keys_.Get(key), ':');
        std::vector<std::string> cells;
        const std::string& head = parts[0];
        // WAIT:<n> becomes the four cells WAIT, n, 8 and 0 for ParseMemoryRow.
        if (head == "WAIT") {
            if (parts.size() != 2) Refuse(key);
            cells = {"WAIT", parts[1], "8", "0"};
        } else {
            if (parts.size() != 3 && parts.size() != 4) Refuse(key);
            std::string address = head;
            // DCR registers are numbered from 1024 on: the number after DCR is added to 1024, so
            // one that parses as 16 gives R1040. SPR numbers are taken as they stand, so "SPR268"
            // gives R268.
            if (head.find("DCR") != std::string::npos) {
                const std::optional<uint64_t> n = ParseNumberField(head.substr(head.find("DCR") + 3), 32);
                if (!n) Refuse(key);
                address = "R" + std::to_string(*n + 1024);
            } else if (head.rfind("SPR", 0) == 0) {
                address = "R" + head.substr(3);
            } else if (head.find("SPR") != std::string::npos) {
                address = "R" + head.substr(head.find("SPR") + 3);
            }
            // The flag: empty or 0 writes, any other integer reads.
            std::string flag = "0";
            // Empty or 0 writes and any other integer reads. Text that is not an integer refuses
            // the row.
            if (parts.size() == 4 && parts[3].find_first_not_of(" \t") != std::string::npos) {
                try {
                    flag = StrToInt(parts[3]) != 0 ? "1" : "0";
                } catch (const EConvertError&) {
                    Refuse(key);
                }
            }
            cells = {address, parts[1], parts[2], flag};
        }
        std::string message;
        // ParseMemoryRow's message is not shown; the refusal names only the key.
        const std::optional<TSimRegister> row = ParseMemoryRow(cells, address_bytes, message);
        if (!row) Refuse(key);
        d.Memory.push_back(*row);
    }
}

BoardDescription Parser::Run() {
    // Order matters here. The CPU's parameters supply the address width, CPU type, registers and
    // TLB field count that the later keys are checked against.
    BoardDescription d;
    ReadChain(d);

    // CPU.
    d.CpuVendor = keys_.Get("CpuVendor");
    d.CpuChip = keys_.Get("CpuChip");
    // Description files without a usable chip are their own fault, not the board file's.
    if (s_.cpu_iniFile && s_.cpu_device_list.UsableChipCount() == 0)
        throw Refusal{UnusableFileText(*s_.cpu_iniFile, "CPU")};
    if (s_.flash_iniFile && s_.flash_device_list.UsableChipCount() == 0)
        throw Refusal{UnusableFileText(*s_.flash_iniFile, "flash")};
    // Both description files were checked for usable chips before this lookup, so a file with no
    // usable chip is blamed rather than the board file.
    const LookupResult cpu = Lookup(s_.cpu_device_list, DeviceTableKind::Cpu, d.CpuVendor, d.CpuChip);
    // The Refusal is empty because Lookup has already shown why.
    if (!cpu.ok() || !s_.cpu_iniFile) throw Refusal{};  // the lookup has spoken
    CpuParameters params;
    if (!ReadCpuParameters(*s_.cpu_iniFile, s_.cpu_device_list.ChipName(cpu.position.vendor, cpu.position.chip),
                           params))
        throw Refusal{};
    const int32_t cpu_type = s_.cpu_device_list.CpuType(cpu.position.vendor, cpu.position.chip);
    d.CpuEndian = keys_.Get("CpuEndian");
    if (!d.CpuEndian.empty()) {
        // An empty CpuEndian is not checked. A CPU set to "BOTH" accepts BIG or LITTLE; any other
        // CPU setting must be matched exactly.
        const bool allowed = params.Endian == "BOTH" ? (d.CpuEndian == "BIG" || d.CpuEndian == "LITTLE")
                                                     : d.CpuEndian == params.Endian;
        if (!allowed) Refuse("CpuEndian");
    }
    // With 4 address bytes, FlashAddress and RamAddress are 32-bit addresses.
    const int bits = 8 * params.AddressBytes;

    // Flash.
    d.FlashVendor = keys_.Get("FlashVendor");
    d.FlashChip = keys_.Get("FlashChip");
    const LookupResult flash = Lookup(s_.flash_device_list, DeviceTableKind::Flash, d.FlashVendor, d.FlashChip);
    if (!flash.ok() || !s_.flash_iniFile) throw Refusal{};
    d.FlashAddress = Number("FlashAddress", bits);
    d.RamAddress = Number("RamAddress", bits);
    // The RAM must start on a 16-byte boundary: $20010 passes and $20008 is refused.
    if ((d.RamAddress & 0xF) != 0) Refuse("RamAddress");
    d.FlashWidth = keys_.Get("FlashWidth", "8");
    // FlashWidth is one to three decimal digits, and "8" when absent.
    if (d.FlashWidth.empty() || d.FlashWidth.size() > 3 || d.FlashWidth.find_first_not_of("0123456789") != std::string::npos)
        Refuse("FlashWidth");
    {
        const std::string& section = s_.flash_device_list.ChipName(flash.position.vendor, flash.position.chip);
        std::vector<std::string> widths;
        int32_t width_count = 0;
        try {
            // When the chip's section lists ChipWidth1 to ChipWidth<count>, the width must match
            // one of those texts. An unreadable or absent count leaves the list empty, and then
            // any width passes.
            width_count = s_.flash_iniFile->ReadInteger(section, "ChipWidthCount", 0);
        } catch (const EConvertError&) {
            width_count = 0;
        }
        for (int32_t k = 1; k <= width_count; ++k)
            widths.push_back(s_.flash_iniFile->ReadString(section, "ChipWidth" + std::to_string(k), ""));
        if (!widths.empty() && std::find(widths.begin(), widths.end(), d.FlashWidth) == widths.end())
            Refuse("FlashWidth");
    }
    // Chips per sector defaults to 1 and must be 1, 2, 4 or 8.
    d.FlashChipsPerSector = keys_.Get("FlashChipsPerSector", "1");
    if (d.FlashChipsPerSector != "1" && d.FlashChipsPerSector != "2" && d.FlashChipsPerSector != "4" &&
        d.FlashChipsPerSector != "8")
        Refuse("FlashChipsPerSector");
    // Width and chips must make a bus the routines drive.
    if (!FlashBusDrivable(StrToInt(d.FlashWidth), StrToInt(d.FlashChipsPerSector))) Refuse("FlashChipsPerSector");
    // Only exactly 1 sets little-endian flash.
    d.LittleEndian = Integer("LittleEndian") == 1;

    ReadTarget(d, cpu_type, params.AddressBytes);

    // Configuration registers that differ from their reset values.
    const int32_t sim_count = Integer("SimCount");
    if (sim_count < 0 || sim_count > kMaxSimRegisters) Refuse("SimCount");
    // Each Sim<k> is NAME:value. The name must match one of the CPU's registers exactly, case
    // included; an unknown name gets its own message.
    for (int k = 1; k <= sim_count; ++k) {
        const std::string key = "Sim" + std::to_string(k);
        const std::string line = keys_.Get(key);
        const size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        auto reg = std::find_if(params.Registers.begin(), params.Registers.end(),
                                [&](const TSimRegister& r) { return r.Name == name; });
        if (reg == params.Registers.end()) throw Refusal{path_ + " contains invalid register name : " + name};
        std::string message;
        // A line without a colon passes an empty value to ParseRegisterCell.
        const std::optional<uint64_t> value =
            ParseRegisterCell(*reg, colon == std::string::npos ? std::string() : line.substr(colon + 1), message);
        if (!value) Refuse(key);
        // Registers that give an offset base are kept in their base-register form, using the CPU's
        // start mask and shift.
        const uint64_t kept = GivesOffsetBase(*reg)
                                  ? BaseRegisterForm(*value, params.SimStartRegisterMask, params.SimStartRegisterShift)
                                  : *value;
        // The register is kept by its index in the CPU's register list. ApplyBoardDescription uses
        // that index for s.sim_register, so both lists must be in the same order.
        d.SimValues.emplace_back(static_cast<size_t>(reg - params.Registers.begin()), kept);
    }

    ReadMemoryRows(d, params.AddressBytes);

    // TLB entries to set.
    const int32_t tlb_count = Integer("TLBCount");
    // TLB rows are refused outright for a CPU whose description has no TLB fields.
    if (tlb_count < 0 || tlb_count > kMaxTlbEntries || (tlb_count > 0 && params.TlbFieldCount == 0))
        Refuse("TLBCount");
    for (int i = 1; i <= tlb_count; ++i) {
        const std::string key = "TLB" + std::to_string(i);
        if (!keys_.Has(key)) Refuse(key);
        const std::vector<std::string> cells = Split(keys_.Get(key), ':');
        // Each row needs exactly as many cells as the CPU has TLB fields.
        if (static_cast<int>(cells.size()) != params.TlbFieldCount) Refuse(key);
        std::string message;
        const std::optional<TTlbEntry> entry = ParseTlbRow(cells, params.TlbFieldCount, message);
        if (!entry) Refuse(key);
        d.Tlb.push_back(*entry);
    }
    return d;
}

std::string FileNameOf(const std::string& path) {
    // Either kind of slash ends the folder: C:\boards\a.ini gives a.ini.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Numbered keys of the writer (Sim<k>, Mem<i>, ...): a stale one must not survive a save.
bool IsNumberedWriterKey(const std::string& key) {
    // A key matches only as a stem followed by one or more digits. "Mem12" matches, while "Mem",
    // "MemoryCount" and "SimCount" do not, so the count keys are never dropped.
    static const char* kStems[] = {"sim", "mem", "tlb", "scanchaincpu", "scanchainirlength",
                                   "scanchainbypasslength"};
    const std::string k = Lower(key);
    for (const char* stem : kStems) {
        const std::string st = stem;
        if (k.size() > st.size() && k.compare(0, st.size(), st) == 0 &&
            k.find_first_not_of("0123456789", st.size()) == std::string::npos)
            return true;
    }
    return false;
}

// The register, memory-write and TLB grids from the tables.
void ShowCommittedTables(MainState& s) {
    // The grids are rebuilt from the committed tables, and each TLB row is padded or cut to
    // kMaxTlbFields cells.
    s.cpu_register_grid = CpuRegisterGridRows(s);
    s.memory_grid.clear();
    for (const TSimRegister& row : s.memory) s.memory_grid.push_back(MemoryRowCells(row, s.AddressBytes));
    s.tlb_set_grid.clear();
    for (const TTlbEntry& e : s.TlbEntries) {
        std::vector<std::string> cells = TlbRowCells(e, s.TlbFieldCount);
        cells.resize(kMaxTlbFields);
        s.tlb_set_grid.push_back(cells);
    }
}

}  // namespace

std::string NotValidConfigText(const std::string& file, const std::string& key) {
    return file + " is not a valid configuration file: " + key;
}

std::optional<std::string> ChainCpuForCode(int code) {
    // The first entry with the code wins, and codes not in the table give nullopt.
    for (const ChainCode& c : kChainCodes)
        if (c.code == code) return std::string(c.vendor) + ":" + c.chip;
    return std::nullopt;
}

std::optional<BoardDescription> ParseBoardFile(const MainState& s, const std::string& path) {
    // The profile reader takes only a regular file of at most kMaxProfileBytes, and
    // opens nothing else: a FIFO, a device or a file of megabytes is refused by name.
    std::vector<std::pair<std::string, std::string>> keys;
    // ProfileReadProblem names why the file could not be read. When it has nothing to name, the
    // generic invalid-file message is shown.
    if (!ReadPrivateProfileSection(kBoardSection, path, keys)) {
        const std::string problem = ProfileReadProblem(path);
        if (problem.empty())
            ShowMessage("Invalid configuration file.");
        else
            ShowMessage("Unable to read the board file: " + problem);
        return std::nullopt;
    }
    return ParseBoardKeys(s, path, keys);
}

std::optional<BoardDescription> ParseBoardKeys(const MainState& s, const std::string& path,
                                               const std::vector<std::pair<std::string, std::string>>& keys) {
    const KeyTable table(keys);
    try {
        // A Refusal shows its message unless the message is empty. An EConvertError that escapes
        // the parser gets the generic message. Either way no description comes back.
        return Parser(s, path, table).Run();
    } catch (const Refusal& r) {
        if (!r.message.empty()) ShowMessage(r.message);
        return std::nullopt;
    } catch (const EConvertError&) {
        ShowMessage("Invalid configuration file.");
        return std::nullopt;
    }
}

void ApplyBoardDescription(MainState& s, TTargetComm& comm, const BoardDescription& d, const std::string& path) {
    FormFields& f = s.form;
    s.config_file_name = path;

    // Target-specific settings first: the CPU choice reads XScaleUseRAM.
    s.target = d.Target;
    // The file's monitor address is held back while the CPU is first selected. It is put back
    // after the flash is set, just before NewCpu.
    s.target.XmonAddress = -1;

    // Scan chain.
    s.ScanChain.assign(kMaxChainDevices, TScanChainEntry{});
    std::copy(d.Chain.begin(), d.Chain.end(), s.ScanChain.begin());
    s.ScanChainCount = static_cast<int>(d.Chain.size());
    s.ScanChainActiveCpu = d.ActiveCpu;
    s.SelectedChainDevice = d.Chain.empty() ? -1 : d.ActiveCpu;
    s.ChainAdding = s.ChainInserting = s.ChainProgramChoice = false;
    f.tsMultiTargetVisible = s.ScanChainCount >= 2;

    // CPU, then the flash with the file's base, width and chips.
    CPUOutlineClick(s, comm, d.CpuVendor, d.CpuChip);  // its notes once; NewCpu below says nothing again
    const int digits = s.AddressDigits();
    f.TargetRamStartEdit = TIOUtils::NumberToString(static_cast<int64_t>(d.RamAddress), digits);
    s.ram_start_kept = f.TargetRamStartEdit;  // what a refused entry goes back to
    f.FlashStartAddressEdit = f.FlashStartsAtEdit =
        TIOUtils::NumberToString(static_cast<int64_t>(d.FlashAddress), digits);
    f.FlashWidthComboBox = f.FlashWidthEdit = d.FlashWidth;
    f.FlashChipsPerSectorComboBox = f.FlashChipsPerSectorEdit = d.FlashChipsPerSector;
    FlashOutlineClick(s, d.FlashVendor, d.FlashChip);
    // Little-endian flash applies only to widths over 8. With width 16 the file's flag is kept;
    // with width 8 the box is disabled and cleared, whatever the file holds.
    const bool wide = StrToInt(d.FlashWidth) > 8;
    f.LittleEndianCheckBoxEnabled = wide;
    f.LittleEndianCheckBox = wide && d.LittleEndian;
    s.flash_is_little_endian = f.LittleEndianCheckBox;

    // The CPU once more, now that the flash is known (the XScale monitor lies above it).
    s.target.XmonAddress = d.Target.XmonAddress;
    NewCpu(s, comm, false);
    if (!d.CpuEndian.empty()) f.CpuEndianComboBox = d.CpuEndian;

    // Each index comes from the parser's register list for the same CPU that NewCpu has just set
    // up.
    for (const auto& [index, value] : d.SimValues) s.sim_register[index].Value = value;
    s.memory = d.Memory;
    s.TlbEntries = d.Tlb;
    ShowCommittedTables(s);

    f.xbMultiTarget = s.ScanChainCount > 1;
    f.chain = ChainEditorFields{};
    // The chain editor is loaded with the active device only when there is a chain, and removing a
    // device stays off for a single device.
    if (s.ScanChainCount > 0) LoadChainEntryEditor(s, s.ScanChainActiveCpu);
    f.chain.RemoveEnabled = s.ScanChainCount > 1;
    f.CurrentConfigGroupBox = path;
    f.WindowCaption = kBoardCaption + FileNameOf(path);
    ApplyButtonRule(s);
    s.ProgramDefaults = 1;
    s.VerifyDefaults = 1;
}

bool ReadConfigFile(MainState& s, TTargetComm& comm, const std::string& path) {
    std::error_code ec;
    // The error_code overload does not throw, and a check that fails reads as a missing file.
    if (!std::filesystem::exists(path, ec)) {
        ShowMessage(path + " does not exist, open aborted");
        return false;
    }
    const std::optional<BoardDescription> d = ParseBoardFile(s, path);
    if (!d) return false;
    ApplyBoardDescription(s, comm, *d, path);
    return true;
}

bool OpenConfigFile(MainState& s, TTargetComm& comm, SettingsFile& settings, const std::string& path) {
    if (path.empty()) return false;
    // The path is recorded in the settings only after a successful read.
    if (!ReadConfigFile(s, comm, path)) return false;
    settings.WriteConfigurationFile(path);
    return true;
}

std::string ConfigFileInitialDirectory(const MainState& s, const SettingsFile& settings) {
    // The result is the folder of the last recorded file, trailing slash kept:
    // /home/u/boards/a.ini gives /home/u/boards/. An empty or folderless record falls back to the
    // home directory.
    const std::string recorded = settings.ReadConfigurationFile(s.home_directory);
    const size_t slash = recorded.find_last_of("/\\");
    if (recorded.empty() || slash == std::string::npos) return s.home_directory;
    return recorded.substr(0, slash + 1);
}

std::vector<ProfileKeyEdit> BoardFileEdits(const MainState& s,
                                           const std::vector<std::pair<std::string, std::string>>& existing) {
    const FormFields& f = s.form;
    const TargetSettings& t = s.target;
    const bool xscale = IsXScale(s.CpuType());
    std::vector<ProfileKeyEdit> edits;
    std::set<std::string> written;
    // Every written key is noted in lower case so that stale numbered keys can be found at the
    // end. drop emits an edit with no value, which deletes the key.
    auto put = [&](const std::string& key, const std::string& value) {
        edits.push_back({key, value});
        written.insert(Lower(key));
    };
    auto drop = [&](const std::string& key) { edits.push_back({key, std::nullopt}); };
    auto put_if = [&](bool on, const std::string& key, const std::string& value) {
        if (on)
            put(key, value);
        else
            drop(key);
    };

    put("CpuVendor", s.CpuVendorName());
    put("CpuChip", s.CpuChipName());
    put("CpuEndian", f.CpuEndianComboBox);
    put("FlashVendor", s.FlashVendorName());
    put("FlashChip", s.FlashChipName());
    put("RamAddress", f.TargetRamStartEdit);
    put("FlashAddress", f.FlashStartAddressEdit);
    put("FlashWidth", f.FlashWidthComboBox);
    put("FlashChipsPerSector", f.FlashChipsPerSectorComboBox);
    // The value is "1" only when the box is both enabled and checked.
    put("LittleEndian", f.LittleEndianCheckBoxEnabled && f.LittleEndianCheckBox ? "1" : "0");
    // For XScale CPUs the monitor address comes from the edMiniIcache field; other CPUs lose the
    // key.
    put_if(xscale, "XmonAddress", f.edMiniIcache);

    int sim = 0;
    for (const TSimRegister& r : s.sim_register)
        if (r.Value != r.ResetValue) put("Sim" + std::to_string(++sim), r.Name + ":" + DollarHex(r.Value, 2 * r.Size));
    put("SimCount", std::to_string(sim));

    put("MemoryCount", std::to_string(s.memory.size()));
    for (size_t i = 0; i < s.memory.size(); ++i) {
        const TSimRegister& row = s.memory[i];
        std::string line;
        if (row.Name == "WAIT") {
            line = "WAIT:" + std::to_string(row.Value);
        } else {
            // This mirrors what ReadMemoryRows reads: REG rows as R<n>, other rows by address, the
            // value with one digit per four bits of size, and read rows with value 0. A 16-bit
            // write of $1234 at $FFF00000 with 8 address digits gives "$FFF00000:$1234:16:0".
            line = (row.Name == "REG" ? "R" + std::to_string(row.Address) : DollarHex(row.Address, s.AddressDigits())) +
                   ":" + DollarHex(row.ReadFlag ? 0 : row.Value, row.Size / 4) + ":" + std::to_string(row.Size) +
                   ":" + (row.ReadFlag ? "1" : "0");
        }
        put("Mem" + std::to_string(i + 1), line);
    }

    put("TLBCount", std::to_string(s.TlbEntries.size()));
    for (size_t i = 0; i < s.TlbEntries.size(); ++i) {
        std::string line;
        for (int j = 0; j < s.TlbFieldCount; ++j) {
            if (j) line += ":";
            // Each TLB cell takes at least four digits, from the value's low 32 bits.
            line += DollarHex(static_cast<uint32_t>(s.TlbEntries[i][static_cast<size_t>(j)]), 4);
        }
        put("TLB" + std::to_string(i + 1), line);
    }

    const bool chain = s.ScanChainCount >= 2;
    // A single device is saved as no chain, with count 0 and ActiveCpu removed. The reader then
    // sets ActiveCpu to 0.
    put("ScanChainCount", std::to_string(chain ? s.ScanChainCount : 0));
    put_if(chain, "ScanChainActiveCpu", std::to_string(s.ScanChainActiveCpu));
    if (chain) {
        for (int n = 0; n < s.ScanChainCount; ++n) {
            const TScanChainEntry& e = s.ScanChain[static_cast<size_t>(n)];
            put("ScanChainCpu" + std::to_string(n), e.Cpu);
            if (e.Cpu == "Unknown") {
                put("ScanChainIRLength" + std::to_string(n), std::to_string(e.IRLength));
                put("ScanChainBypassLength" + std::to_string(n), std::to_string(e.BypassLength));
            }
        }
    }

    // Each of these keys is written only when its setting is on and is deleted otherwise. The
    // reader takes an absent key as 0.
    put_if(t.AfterResetJtagSpeed > 1, "AfterResetJTAGSpeed", std::to_string(t.AfterResetJtagSpeed));
    put_if(t.reset_delay_time > 0, "ResetDelayTime", std::to_string(t.reset_delay_time));
    put_if(t.ArmHardReset > 0, "ArmHardReset", std::to_string(t.ArmHardReset));
    put_if(t.ArmResetLength > 0, "ArmResetLength", std::to_string(t.ArmResetLength));
    put_if(t.ArmSettleLength > 0, "ArmSettleLength", std::to_string(t.ArmSettleLength));
    put_if(t.RAMScrub, "RAMScrub", std::to_string(t.RAMScrubBytes));
    put_if(t.ResetConfigWordISB != 0, "ResetConfigWordISB", std::to_string(t.ResetConfigWordISB));
    put_if(t.BootLow, "BootLow", "1");
    put_if(xscale, "XScaleUseRAM", t.XScaleUseRAM ? "1" : "0");
    put_if(t.UnlockDelayTime > 0, "UnlockDelayTime", std::to_string(t.UnlockDelayTime));
    // Read from older files and kept with the description, so that a copy saved
    // elsewhere holds them too.
    const TWriteAfterReset& w = t.WriteAfterReset;
    // The trailing colon gives the reader the empty fourth part it requires.
    put_if(w.WidthBits != 0, "WriteAfterReset",
           DollarHex(s.AddressBytes == 8 ? w.Address64 : w.Address32, s.AddressDigits()) + ":" +
               DollarHex(w.Value, 8) + ":" + std::to_string(w.WidthBits) + ":");
    put_if(t.SetPPC32 != 0, "SetPPC32", std::to_string(t.SetPPC32));

    for (const auto& [key, value] : existing)
        if (IsNumberedWriterKey(key) && !written.count(Lower(key))) drop(key);
    return edits;
}

bool SaveConfigFile(MainState& s, TTargetComm& comm, SettingsFile& settings, const std::string& path) {
    if (path.empty()) return false;
    if (!s.cpu_chosen || !s.flash_chosen || !s.HasCpu() || !s.HasFlash()) {
        ShowMessage("Select a CPU and a flash device before saving a configuration file");
        return false;
    }
    // Every page is checked before anything is committed or written. A wrong cell or
    // entry saves nothing: the message names the file, the cell and what is wrong, and
    // the cell keeps what the user typed.
    const auto not_saved = [&](const std::string& why) {
        ShowMessage("Unable to save " + path + ": " + why);
        return false;
    };
    // The CPU page is checked before the TLB page. The first problem marks its cell and stops the
    // save.
    for (const std::optional<PageProblem>& problem : {CpuPageProblem(s), TlbPageProblem(s)}) {
        if (!problem) continue;
        s.wrong_cell = problem->cell;
        return not_saved(problem->message);
    }
    const int bits = 8 * s.AddressBytes;
    const std::pair<const std::string*, const char*> entries[] = {{&s.form.TargetRamStartEdit, "Target RAM Starts at"},
                                                                  {&s.form.FlashStartsAtEdit, "Flash Starts at"}};
    // Both addresses must parse at the CPU's address width before anything is committed.
    for (const auto& [text, label] : entries)
        if (!ParseNumberField(*text, bits)) return not_saved(std::string(label) + ": " + CellNumberMessage(*text, bits));
    if (IsXScale(s.CpuType()) && !ParseNumberField(s.form.edMiniIcache, 32))
        return not_saved("MiniIcache Address: " + CellNumberMessage(s.form.edMiniIcache, 32));
    TargetRamStartEditExit(s);  // a RAM start not on 16 bytes is reported and rounded down
    // These page exits commit the checked entries into the state. The address rewrite and
    // ShowCommittedTables below then show what was committed, in the program's number form.
    CPUPageExit(s);
    TLBPageExit(s);
    FlashEEPROMPageExit(s);

    // The pages show what was committed, as reading the file back shows it.
    for (std::string* text : {&s.form.TargetRamStartEdit, &s.form.FlashStartsAtEdit})
        *text = TIOUtils::NumberToString(static_cast<int64_t>(*ParseNumberField(*text, bits)), s.AddressDigits());
    ShowCommittedTables(s);

    std::vector<std::pair<std::string, std::string>> existing;
    // The result is not needed: the list holds whatever keys were read, and none for a new file.
    ReadPrivateProfileSection(kBoardSection, path, existing);  // a new file has none
    // The new text must read back: checked by the reader itself before anything is
    // written. What the reader would say is kept for the message.
    RecordingSink refusal;
    const auto reads_back = [&](const std::string& text) {
        // While the check runs, messages go to `refusal` instead of the screen, so the message
        // reported is the reader's own.
        ScopedMessageSink quiet(refusal);
        // The bound of every profile reader: a file the reader would refuse is not written.
        if (text.size() > kMaxProfileBytes) {
            ShowMessage("the file would be longer than " + SizeText(kMaxProfileBytes));
            return false;
        }
        std::vector<std::pair<std::string, std::string>> keys;
        ReadPrivateProfileSectionText(kBoardSection, text, keys);
        // The same ParseBoardKeys that opening a file uses must accept the new text.
        if (ParseBoardKeys(s, path, keys)) return true;
        if (refusal.Count() == 0) ShowMessage("it would not read back");
        return false;
    };
    // BoardFileEdits reads the existing keys to drop stale numbered ones, and the writer calls
    // reads_back before it writes.
    if (!WritePrivateProfileKeys(kBoardSection, BoardFileEdits(s, existing), path, reads_back)) {
        // The reader's last message explains a refusal; otherwise the writer's own error is shown.
        if (refusal.Count() > 0)
            ShowMessage("Unable to save " + path + ": " + refusal.Last());
        else
            ShowMessage("Unable to save " + path + ": " + ProfileWriteError());
        return false;
    }
    s.form.CurrentConfigGroupBox = path;
    s.form.WindowCaption = kBoardCaption + FileNameOf(path);
    s.config_file_name = path;
    // The interface is pointed at the active chain device only when there is a chain.
    if (s.ScanChainCount >= 2) comm.SetTargetIndex(static_cast<uint8_t>(s.ScanChainActiveCpu));
    settings.WriteConfigurationFile(path);
    return true;
}

}  // namespace bh
