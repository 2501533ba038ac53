/*
 * Prepares a target for a flash run and chooses the routine file it runs. SetupChip first checks
 * the chosen parts, the form's numbers, the run description and the run area without touching the
 * target. It then opens the link, initialises the interface (one device or a scan chain), checks
 * the driver and sends the CPU's option commands. After that it resets, halts and stops the CPU,
 * sets up the flash probe and the board registers, tests the RAM, runs the flash reset and
 * unprotect sequences, downloads the routine file and runs its self-test. The steps share
 * MainState, whose status and error fields hold the last reply, and the first step that fails ends
 * the set-up with false.
 */
#include "app/Setup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/CpuSelect.h"
#include "app/FlashSequences.h"
#include "app/Launchers.h"
#include "app/MainLogic.h"
#include "app/PageEditors.h"
#include "app/ScanChain.h"
#include "files/IOUtil.h"
#include "files/IniValues.h"
#include "files/LargeIniFile.h"
#include "files/ReadS19.h"
#include "files/SectorTable.h"
#include "operations/RunDescription.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/Driver.h"
#include "target/Probe.h"
#include "target/RoutineLimits.h"
#include "target/TargtCom.h"

namespace bh {
namespace {

// Linear membership test over a short literal list of CPU types.
bool In(int32_t v, std::initializer_list<int32_t> set) { return std::find(set.begin(), set.end(), v) != set.end(); }
// CPU types 60 to 63 inclusive.
bool IsXScale(int32_t t) { return t >= 60 && t <= 63; }
// The routine file runs from RAM only on an XScale that programs from RAM; the flag
// means nothing to another CPU (its cpu.ini section names no LoadFileRAM file).
bool RoutineFromRam(const MainState& state) {
    return state.target.XScaleUseRAM && state.CpuType() >= 60 && state.CpuType() <= 64;
}

void PutBE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    // Appends the most significant byte first: PutBE(p, 0x1234, 2) appends 0x12 then 0x34.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::string Hex(uint64_t value, int digits) {
    char buf[32];
    // Upper-case hex zero-padded to at least `digits` places: Hex(0xAB, 4) gives "00AB". Longer
    // values are not cut.
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

// Fails the set-up with `text`.
bool Fail(const std::string& text) {
    // Always returns false, so callers can write `return Fail(...)`.
    ShowMessage(text);
    return false;
}

// Statuses the interface reports when it cannot reach the CPU at all.
constexpr uint8_t kUnreachable = BDM_STATUS_POWER_FAILED | BDM_STATUS_CABLE_DISCONNECTED | BDM_STATUS_NOT_INITIALIZED;

// After an accepted reply: a status that says the target cannot be reached is
// reported by its own text (the link lets the cable and not-initialised bits pass).
bool Reachable(TTargetComm& comm, MainState& state) {
    uint8_t error = 0;
    const uint8_t status = comm.ReplyStatus(error);
    // Saved into the state so later steps and callers see the last reply's status and error.
    state.status = status;
    state.error = error;
    // A busy reply passes whatever its bits say; any other reply with a power, cable or
    // not-initialised bit fails.
    if (status != BDM_REPLY_BUSY && (status & kUnreachable) != 0) {
        comm.DisplayBDMStatus(status);
        return false;
    }
    return true;
}

// A reply check followed by the reachability check.
bool Check(TTargetComm& comm, MainState& state) { return comm.WaitForCommAndReport() && Reachable(comm, state); }

// One target-specific command through TargetSpecificBuffer.
bool SendTargetSpecific(MainState& state, TTargetComm& comm, const std::vector<uint8_t>& payload,
                        const std::string& failure) {
    // The payload goes to the start of the shared buffer and must fit in it; only its size in
    // bytes is sent.
    std::copy(payload.begin(), payload.end(), state.TargetSpecificBuffer.begin());
    comm.TargetSpecific(static_cast<uint32_t>(payload.size()), state.TargetSpecificBuffer.data());
    if (!comm.WaitForCommAndReport()) return Fail(failure);
    return true;
}

// Interface initialisation for one device or the scan chain; sets the target index.
bool InitializeInterface(MainState& state, TTargetComm& comm, uint16_t divisor, int32_t cpu_type,
                         const std::vector<uint32_t>& codes, bool define_unknown) {
    // With fewer than two chain devices, the single target is addressed at index 0.
    if (state.ScanChainCount < 2) {
        comm.SetTargetIndex(0);
        comm.InitializeTarget(divisor, static_cast<uint32_t>(cpu_type));
        return Check(comm, state);
    }
    // `codes` always holds SCAN_CHAIN_TABLE_SIZE entries, and ScanChainCount says how many of them
    // are used.
    comm.InitializeTargetChain(divisor, static_cast<uint16_t>(state.ScanChainCount), codes.data());
    if (!Check(comm, state)) return false;
    // Chain devices named "Unknown" are described to the interface by their IR and bypass lengths.
    // The second clock pass passes false and skips this.
    if (define_unknown) {
        for (int i = 0; i < state.ScanChainCount; ++i) {
            const TScanChainEntry& d = state.ScanChain[static_cast<size_t>(i)];
            if (d.Cpu != "Unknown") continue;
            comm.DefineChainDevice(static_cast<uint16_t>(i), static_cast<uint16_t>(d.IRLength), 0xFFFFFFFFu,
                                   static_cast<uint16_t>(d.BypassLength));
            if (!Check(comm, state)) return false;
        }
    }
    // The active device is selected only after the chain set-up and every define have succeeded.
    comm.SetTargetIndex(static_cast<uint8_t>(state.ScanChainActiveCpu));
    return true;
}

// Interface type and driver version (the checksummed driver packets).
bool CheckDriver(const MainState& state, int32_t cpu_type, uint8_t target_index) {
    const std::string& method = state.link.CommMethod;
    // These two link methods with CPU types 0 or 2 skip the driver query entirely.
    if ((method == "Tamblet Parallel" || method == "Osprel Parallel") && (cpu_type == 0 || cpu_type == 2))
        return true;
    Driver::GetInterfaceType(target_index);  // the first answer is not used
    // A high nibble of 0 on the second answer calls for the version check. Otherwise a third
    // answer is taken, and only a high nibble of 6 calls for it; any other type passes without a
    // version check.
    uint8_t type = Driver::GetInterfaceType(target_index);
    bool ask_version = (type >> 4) == 0;
    if (!ask_version) {
        type = Driver::GetInterfaceType(target_index);
        ask_version = (type >> 4) == 6;
    }
    if (!ask_version) return true;
    uint16_t version = 0;
    if (!Driver::GetDriverVersion(target_index, version)) return false;  // reported
    // Drivers older than kMinDriverVersion stop the set-up.
    if (version < kMinDriverVersion)
        return Fail("You are using an outdated version of our drivers. You must update before you will be able "
                    "to use this software.");
    return true;
}

// The write-after-reset value in the target's byte order.
std::vector<uint8_t> WriteAfterResetBytes(const TWriteAfterReset& w, bool little) {
    // The width in bytes is capped at 8: 16 bits give 2 bytes and 72 bits give 8. A width under 8
    // bits gives no bytes.
    std::vector<uint8_t> out(std::min<uint32_t>(w.WidthBits / 8, 8));
    TFlashProbe::TargetBytes(static_cast<uint64_t>(w.Value), static_cast<uint32_t>(out.size()), little, out.data());
    return out;
}

// RAM test: a pattern at the first and the last word of the RAM the runs take
// (`runRam`): the 2 KB buffer, more where the descriptions let a run take 4 KB.
bool TestTargetRam(MainState& state, TTargetComm& comm, uint64_t ram_start, uint32_t runRam) {
    // With 8-byte addresses the test word is 8 bytes: the 32-bit pattern repeated twice.
    const bool wide = state.AddressBytes == 8;
    const uint32_t n = wide ? 8 : 4;
    // The address of the last word. For example, ram_start 0x1000, n 4 and a runRam of 4096 above
    // the buffer size give 0x1000 + 4096 - 4 = 0x1FFC.
    const uint64_t end = ram_start + std::max<uint64_t>(kTargetRamBufferBytes, runRam) - n;
    auto pattern = [&](uint32_t word) {
        std::vector<uint8_t> p;
        for (uint32_t i = 0; i < n / 4; ++i) PutBE(p, word, 4);
        return p;
    };
    // The two ends get different patterns, so if both addresses reach the same RAM, the second
    // write overwrites the first and the first read-back fails.
    const std::vector<uint8_t> first = pattern(0x12345678u), last = pattern(0xABCDEF01u);

    // Both writes happen before either read, which is what exposes such aliasing.
    for (auto [address, bytes] : {std::pair{ram_start, &first}, std::pair{end, &last}}) {
        comm.WriteMemory(address, static_cast<uint8_t>(n), 0, n, bytes->data());
        if (!comm.WaitForCommAndReport()) return Fail("Target Ram Write Failed, Check Address");
    }
    for (auto [address, bytes] : {std::pair{ram_start, &first}, std::pair{end, &last}}) {
        comm.ReadMemory(address, static_cast<uint8_t>(n), n);
        if (!comm.WaitForCommAndReport()) return Fail("Target Ram Read Failed, Check Address");
        // Zeroed first so a short reply cannot match leftover bytes from an earlier read.
        state.reply_data.fill(0);
        const size_t got = comm.ReplyData(state.reply_data);
        // A reply shorter than one word fails as well. The start's message repeats the edit's text
        // as typed, while the end's message gives the computed address.
        if (got < n || !std::equal(bytes->begin(), bytes->end(), state.reply_data.begin())) {
            if (address == ram_start)
                return Fail("Unable to Write to Target RAM at " + state.form.TargetRamStartEdit + ", Check Address");
            return Fail("Unable to Write to the End of Target RAM at " + Hex(end, wide ? 16 : 8) + ", Check address");
        }
    }
    return true;
}

// Number entry of an address edit that must hold a valid address.
bool ReadAddressEdit(const std::string& text, const std::string& what, uint64_t max_address, uint64_t& out) {
    // The rule of the address entries: an entry they refuse never reaches the target
    // (a negative or too large address would put the routine elsewhere).
    std::string unused;
    // Only the parsed value is used; the third output is ignored.
    const std::optional<uint64_t> v = ReadAddressEntry(text, max_address, unused);
    if (!v) return Fail(what + " is not a valid address: " + text);
    out = *v;
    return true;
}

// Downloads the routine file; the file is closed on every way out.
bool DownloadRoutine(MainState& state, SetupPorts& ports, const std::string& path, uint64_t ram_start,
                     int32_t cpu_type) {
    TObjectReader& reader = ports.reader;
    TTargetComm& comm = ports.comm;
    // The destructor closes the object file on every return, including the ones through the catch.
    struct Closer {
        TObjectReader& r;
        ~Closer() { r.CloseObjectFile(); }
    } closer{reader};
    if (!reader.OpenObjectFile(path, 1)) return Fail("Unable to Open S19 Chip File");

    // The block buffer is reused by every call on the same thread; only its first `length` bytes
    // are read after each fetch.
    static thread_local TBuffer block;
    uint32_t address = 0;
    uint16_t length = 0;
    try {
        // Without RAM, an IsXScale type takes one block of at most kXScaleHandlerBytes and sends
        // it as a target-specific command instead of a memory write.
        if (IsXScale(cpu_type) && !state.target.XScaleUseRAM) {
            if (reader.NewGetBuffer(kXScaleHandlerBytes, address, block, length)) {
                // The sum is taken in 64 bits so a large block address cannot wrap below the
                // limit.
                if (uint64_t{address} + length > kTargetRamBufferBytes)
                    return Fail("Routine file " + path + " holds data outside the 2 KB target RAM buffer");
                // The fifth byte gives the block's length in 32-byte units, rounded up: 100 bytes
                // give (100 + 31) / 32 = 4.
                std::vector<uint8_t> payload{0, 0, 0, 7, static_cast<uint8_t>((length + 31) / 32), 0, 0, 0};
                payload.insert(payload.end(), block.begin(), block.begin() + length);
                if (!SendTargetSpecific(state, comm, payload, "Xscale Image Download Failed")) return false;
            }
        } else {
            // The listed CPU types write the routine with access size 4; all others use 1.
            const uint8_t access = In(cpu_type, {21, 22, 23, 24, 25, 26, 86, 90, 93, 94, 95, 98, 135, 140, 142, 143, 144})
                                       ? 4 : 1;
            // The loop ends both at the end of the file and on a read failure; ReadFailed tells
            // the two apart after the loop.
            while (reader.NewGetBuffer(kRoutineBlockBytes, address, block, length)) {
                // The routine's code and data stay below the step table at +976.
                if (uint64_t{address} + length > kRoutineCodeLimit)
                    return Fail("Routine file " + path + " holds data at offset " + Hex(address, 4) +
                                " that would overlap the flash command steps at offset 03D0");
                // For CPU type 40, the block at offset 0 is relocated in place to the real RAM
                // start before it is written. The relocate_x86 port, when set, takes the place of
                // the probe's relocation.
                if (cpu_type == 40 && address == 0 && ram_start != 0) {
                    const auto start = static_cast<uint32_t>(ram_start);
                    const bool placed = ports.relocate_x86 ? ports.relocate_x86(start, block.data(), length)
                                                           : ports.probe.RelocateX86Code(start, block.data(), length);
                    if (!placed) return false;  // reported where it failed
                }
                // Each block lands at the RAM start plus its offset in the file.
                comm.WriteBigMemory(ram_start + address, access, 1, 0, length, block.data());
                if (!comm.WaitForCommAndReport()) return false;
            }
        }
    } catch (const EConvertError& e) {
        // Conversion errors raised while reading the file end the download with their own text.
        return Fail(e.what());
    }
    if (reader.ReadFailed()) return false;  // reported by the reader
    return true;
}

// Self-test: start it, give it at least 50 ms, then poll until the CPU has stopped.
bool RunSelfTest(MainState& state, SetupPorts& ports) {
    TTargetComm& comm = ports.comm;
    // Test starts the downloaded routine.
    if (!ports.probe.Test()) return Fail("Unable to Load Target Resident Code");
    Sleep(kSelfTestPauseMs);
    bool stopped = false;
    // Polls at most kSelfTestPolls times, comparing the whole status with BDM_STATUS_STOPPED and
    // sleeping kSelfTestPollMs between tries.
    for (int i = 0; i < kSelfTestPolls && !stopped; ++i) {
        comm.VerifyConnection();
        if (!comm.WaitForCommAndReport()) return Fail("Unable to Run Target Resident Code");
        uint8_t error = 0;
        state.status = comm.ReplyStatus(error);
        stopped = state.status == BDM_STATUS_STOPPED;
        if (!stopped) Sleep(kSelfTestPollMs);
    }
    if (!stopped) {
        // The routine never came back: bring the CPU under control to read its registers.
        comm.StopTarget();
        // The result is ignored; TestReply decides the outcome either way.
        comm.WaitForCommAndReport();
    }
    if (!ports.probe.TestReply()) return Fail("Unable to Run Target Resident Code");
    return true;
}

}  // namespace

// Only the exact text "LITTLE" means little-endian; anything else is taken as big-endian.
bool CpuIsLittleEndian(const MainState& state) { return state.form.CpuEndianComboBox == "LITTLE"; }

RoutineChoice ChooseRoutineFile(const MainState& state, bool buffered, bool program_erase) {
    const std::string suffix = CpuIsLittleEndian(state) ? "LE" : "BE";
    const std::string cpu = state.CpuChipName();
    auto cpu_key = [&](const std::string& key) {
        return state.cpu_iniFile ? state.cpu_iniFile->ReadString(cpu, key + suffix, "") : std::string();
    };
    // Order of preference: flash.ini's ProgramEraseLoadFile, with no endian suffix; then cpu.ini's
    // BuffProgLoadFile; then cpu.ini's ProgramEraseLoadFile; and last LoadFile or LoadFileRAM. The
    // cpu.ini keys get "LE" or "BE", so a little-endian buffered run reads "BuffProgLoadFileLE".
    // from_buffered is set only on the buffered match.
    RoutineChoice c;
    if (program_erase && state.flash_iniFile) {
        c.name = state.flash_iniFile->ReadString(state.FlashCommandType(), "ProgramEraseLoadFile", "");
        if (!c.name.empty()) return c;
    }
    if (buffered) {
        c.name = cpu_key("BuffProgLoadFile");
        if (!c.name.empty()) {
            c.from_buffered = true;
            return c;
        }
    }
    if (program_erase) {
        c.name = cpu_key("ProgramEraseLoadFile");
        if (!c.name.empty()) return c;
    }
    // May return an empty name, for example with no cpu.ini; SetupChip reports that as a missing
    // key.
    c.name = cpu_key(RoutineFromRam(state) ? "LoadFileRAM" : "LoadFile");
    return c;
}

std::string MCSFilename(const MainState& state, bool buffered, bool program_erase) {
    return ChooseRoutineFile(state, buffered, program_erase).name;
}

// A '*' in the base name is replaced, together with everything after it, by a suffix for the bus
// width. For example, "flash*.mcs" at 16 bits gives "flash_half.mcs". Widths other than 8, 16 and
// 32 keep the name with its star.
std::string RoutineFilePath(const std::string& home_directory, const std::string& load_file, int bus_bits) {
    std::string dir = home_directory;
    // Makes sure one '/' follows the directory; an empty home directory gives a name under "/".
    if (dir.empty() || dir.back() != '/') dir += '/';
    std::string name = load_file;
    const size_t base = name.find_last_of('/');
    const size_t star = name.find('*', base == std::string::npos ? 0 : base + 1);
    if (star != std::string::npos) {
        const char* suffix = bus_bits == 8 ? "_byte.mcs" : bus_bits == 16 ? "_half.mcs" : bus_bits == 32 ? "_long.mcs"
                                                                                                        : nullptr;
        if (suffix) name = name.substr(0, star) + suffix;
    }
    return dir + name;
}

uint32_t XScaleMonitorAddress(const MainState& state, uint64_t flash_start) {
    // An explicit monitor address is used unless it is -1.
    if (state.target.XmonAddress != -1) return static_cast<uint32_t>(state.target.XmonAddress);
    // A flash starting below 0x1000 puts the monitor at the first 4 KB boundary above the flash
    // end. For example, an end of 0x3FFFFF gives (0x3FF + 1) << 12 = 0x400000. SetupChip refuses
    // the case where this exceeds 32 bits.
    if (flash_start < 0x1000) return static_cast<uint32_t>(((state.flash_end_address >> 12) + 1) << 12);
    return 0;
}

std::vector<TargetSpecificCommand> CpuOptionCommands(const MainState& state, int32_t t, uint64_t flash_start) {
    const TargetSettings& ts = state.target;
    std::vector<TargetSpecificCommand> out;
    // SetupChip sends these commands in the order they are listed here. For type 40, the command
    // is 12 bytes starting with 4. For the BootLow types, the command is sent only when BootLow is
    // set, and never for type 84 with SetPPC32.
    if (t == 40) {
        std::vector<uint8_t> p{4};
        p.resize(12, 0);
        out.push_back({p, "SC520 TargetSpecific Command Failed"});
    } else if (In(t, {8, 9, 84, 85, 88}) && ts.BootLow && !(ts.SetPPC32 != 0 && t == 84)) {
        out.push_back({{1, 1}, "Unable to Set BootLow"});
    }
    // Any nonzero reset or settle length calls for a length command.
    const bool lengths = ts.ArmResetLength != 0 || ts.ArmSettleLength != 0;
    if (In(t, {90, 94, 98, 142, 143, 144}) && lengths) {
        std::vector<uint8_t> p{0, 0, 0, 0xD0};
        // For this group, each length is cut to a 16-bit field.
        PutBE(p, static_cast<uint16_t>(ts.ArmResetLength), 2);
        PutBE(p, static_cast<uint16_t>(ts.ArmSettleLength), 2);
        out.push_back({p, "Unable to Set Length of Reset/Settle"});
    }
    // For the other group, the fields are 32 bits and a zero length is sent as 2: reset 0 and
    // settle 5 send 2 and 5.
    auto len32 = [](int32_t v) { return static_cast<uint32_t>(v == 0 ? 2 : v); };
    if (In(t, {21, 22, 24})) {
        out.push_back({{0, 0, 0, static_cast<uint8_t>(ts.ArmHardReset ? 3 : 2)}, "Unable to Change to Hard Resets"});
    } else if (In(t, {12, 130})) {
        std::vector<uint8_t> p{static_cast<uint8_t>(ts.ArmHardReset ? 1 : 0)};
        p.resize(8, 0);
        out.push_back({p, "Unable to Change to Hard Resets"});
    }
    if (In(t, {21, 22, 24, 12, 130}) && lengths) {
        // The two groups use different 4-byte headers before the same two fields.
        std::vector<uint8_t> p = In(t, {12, 130}) ? std::vector<uint8_t>{3, 0, 0, 0} : std::vector<uint8_t>{0, 0, 0, 4};
        PutBE(p, len32(ts.ArmResetLength), 4);
        PutBE(p, len32(ts.ArmSettleLength), 4);
        out.push_back({p, "Unable to Set Length of Reset/Settle"});
    }
    if (IsXScale(t)) {
        std::vector<uint8_t> p;
        // An IsXScale type gets one 4-byte big-endian monitor address, which may be 0.
        PutBE(p, XScaleMonitorAddress(state, flash_start), 4);
        out.push_back({p, "Unable to Move Xscale miniICache Monitor"});
    }
    return out;
}

std::vector<uint32_t> ScanChainCodes(const MainState& state) {
    // The table always has SCAN_CHAIN_TABLE_SIZE entries, and unused slots stay 0.
    std::vector<uint32_t> codes(SCAN_CHAIN_TABLE_SIZE, 0);
    for (int i = 0; i < state.ScanChainCount && i < SCAN_CHAIN_TABLE_SIZE; ++i) {
        const std::string& text = state.ScanChain[static_cast<size_t>(i)].Cpu;
        const size_t colon = text.find(':');
        const std::string vendor = colon == std::string::npos ? "" : text.substr(0, colon);
        // Entries read "vendor:chip", with the chip part cut to 20 characters. No colon,
        // "Unknown", or a chip missing from the device list all give code 255.
        const std::string chip = colon == std::string::npos ? "Unknown" : text.substr(colon + 1, 20);
        uint32_t code = 255;
        if (chip != "Unknown") {
            if (auto pos = state.cpu_device_list.Find(vendor, chip))
                code = static_cast<uint32_t>(state.cpu_device_list.CpuType(pos->vendor, pos->chip));
        }
        codes[static_cast<size_t>(i)] = code;
    }
    return codes;
}

bool InitializeTargetInterface(MainState& state, TTargetComm& comm, uint16_t divisor) {
    // Uses the link's divisor as it is, with no after-reset clock, and defines the unknown chain
    // devices.
    return InitializeInterface(state, comm, divisor, state.CpuType(), ScanChainCodes(state), true);
}

bool CheckRunDescription(const MainState& state, int32_t bits, int32_t chips, uint64_t flash_start) {
    // The run description is built from the state plus the width and chip count chosen on the
    // form, so a value flash.ini gets wrong is found before the target is touched.
    TRunFlash flash;
    flash.ini = state.flash_iniFile.get();
    flash.vendor = state.FlashVendorName();
    flash.chip = state.FlashChipName();
    flash.commandType = state.FlashCommandType();
    flash.chipBytes = static_cast<uint32_t>(bits / 8);
    flash.chips = static_cast<uint16_t>(chips);
    flash.flashStart = flash_start;
    flash.maxAddress = state.MaxAddress;
    flash.homeDirectory = state.home_directory;
    flash.buffered = BufferedProgrammingChosen(state);
    try {
        // A sector table that cannot be built throws, and the exception's text becomes the
        // message.
        flash.sectors = BuildSectorTable(*flash.ini, flash.chip, flash.chips, flash_start, state.MaxAddress);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    flash.range = flash.sectors.range;
    return bh_ops::CheckRunDescription(flash);
}

bool SetupChip(MainState& state, SetupPorts& ports, bool unprotect, const std::string& load_file,
               uint64_t put_probe_at, TOperationKind operation) {
    TTargetComm& comm = ports.comm;
    TFlashProbe& probe = ports.probe;

    // The chosen parts and the board's numbers, checked before the target is touched.
    if (!state.HasCpu() || !state.HasFlash() || !state.flash_iniFile || !state.cpu_iniFile)
        return Fail("Choose a CPU and a flash device first");
    if (!CheckActiveChainDevice(state)) return false;
    int32_t bits = 0, chips = 0;
    // A chip that lists no width leaves the Flash page without one: flash.ini misses its key.
    if (state.form.FlashWidthComboBox.empty())
        return Fail(IniMissingText(state.flash_iniFile->FileName(), state.FlashChipName(), "ChipWidthCount",
                                   "the number of chip widths the chip offers (ChipWidth1, ...), 1 to 16"));
    // Non-numeric width or chip text throws EConvertError, whose text is shown.
    try {
        bits = StrToInt(state.form.FlashWidthComboBox);
        chips = StrToInt(state.form.FlashChipsPerSectorEdit);
    } catch (const EConvertError& e) {
        return Fail(e.what());
    }
    uint64_t ram_start = 0, flash_start = 0;
    // The RAM start is checked first, and a bad value stops before the flash start is read; both
    // are bound by MaxAddress.
    if (!ReadAddressEdit(state.form.TargetRamStartEdit, "Target RAM start", state.MaxAddress, ram_start) ||
        !ReadAddressEdit(state.form.FlashStartAddressEdit, "Flash start", state.MaxAddress, flash_start))
        return false;
    // The XScale debug monitor's default place is just above the flash; a flash that
    // reaches the top of the address space would put it at 0, onto the flash.
    if (IsXScale(state.CpuType()) && state.target.XmonAddress == -1 && flash_start < 0x1000 &&
        (state.flash_end_address >> 12) + 1 > 0xFFFFFu)
        return Fail(kNoRoomForXScaleMonitor);

    // The routine file's name: without it the CPU's section of cpu.ini misses its key.
    if (load_file.empty()) {
        // Names the LoadFile or LoadFileRAM key with its endian suffix in the missing-key message.
        const std::string key = std::string(RoutineFromRam(state) ? "LoadFileRAM" : "LoadFile") +
                                (CpuIsLittleEndian(state) ? "LE" : "BE");
        return Fail(IniMissingText(state.cpu_iniFile->FileName(), state.CpuChipName(), key,
                                   "the name of the CPU's routine file, in the program's data folder"));
    }

    // 1. Widths: a bus the routines cannot drive is refused before the target is touched,
    // and so is a target RAM the descriptions give too small for the runs, or a value
    // of them the runs read that is no number.
    if (!CheckFlashBus(bits, chips)) return false;
    // The run RAM size comes from the described target RAM size and the command type's stack, and
    // either lookup may throw on a non-numeric value.
    uint32_t runRam = 0;
    try {
        const uint32_t stack = RunStackBytes(state.FlashCommandType());
        runRam = RunRamBytes(TargetRamSize(state.flash_iniFile.get(), state.FlashChipName(), state.cpu_iniFile.get(),
                                           state.CpuChipName(), stack),
                             stack);
    } catch (const EConvertError& e) {
        return Fail(e.what());
    }
    // Every value of flash.ini a run of the chip reads (steps, counts, waits, banks,
    // the IAP clock, driver images), whatever the operation: what one refuses, all do.
    if (!CheckRunDescription(state, bits, chips, flash_start)) return false;
    // The run area (the RAM test, the routine, its table, the runs' data and the family's
    // own places, and a scrub) lies below the top of the address space: a write past it
    // would wrap round to address 0. Without the RAM (an XScale run from the mini
    // instruction cache) nothing is written there.
    if (!IsXScale(state.CpuType()) || state.target.XScaleUseRAM) {
        // When scrubbing is on, the area to check is at least the scrub size. Both the RAM start
        // and the probe's place are checked, the first labelled with the form's text and the
        // second with the formatted number.
        uint32_t area = RunAreaBytes(runRam, state.CpuType(), state.FlashCommandType());
        if (state.target.RAMScrub && state.target.RAMScrubBytes > 0)
            area = std::max(area, static_cast<uint32_t>(state.target.RAMScrubBytes));
        for (uint64_t start : {ram_start, put_probe_at}) {
            const std::string past = RunAreaPastTopText(
                start == ram_start ? state.form.TargetRamStartEdit
                                   : TIOUtils::NumberToString(static_cast<int64_t>(start), state.AddressDigits()),
                start, area, state.MaxAddress, state.AddressDigits());
            if (!past.empty()) return Fail(past);
        }
    }
    // For example, 16-bit chips give 2 bytes per chip, and two of them give a 4-byte bus.
    const int32_t bytes_per_chip = bits / 8;
    const int32_t bus_width = chips * bytes_per_chip;

    // 2.-3. Connection and routine path.
    if (!OpenTargetConnection(state, comm)) return false;
    // The routine's suffix follows the whole bus: 2 chips of 16 bits give 32 and "_long.mcs".
    std::string path = RoutineFilePath(state.home_directory, load_file, bits * chips);

    // 4.-5. Interface, at the slower of the two clocks.
    const TargetSettings& ts = state.target;
    const uint16_t divisor = state.link.DebugClockDivisor;
    // The larger of the two values is taken as the slower clock: divisor 1 and an after-reset
    // speed of 4 start at 4.
    const uint16_t first_clock = (ts.AfterResetJtagSpeed != 0 && ts.AfterResetJtagSpeed > divisor)
                                     ? static_cast<uint16_t>(ts.AfterResetJtagSpeed) : divisor;
    const std::vector<uint32_t> codes = ScanChainCodes(state);
    if (!InitializeInterface(state, comm, first_clock, state.CpuType(), codes, true)) return false;
    // The same index InitializeInterface selected, passed to the driver queries.
    const uint8_t target_index = state.ScanChainCount < 2 ? 0 : static_cast<uint8_t>(state.ScanChainActiveCpu);

    // 6. Driver.
    if (!CheckDriver(state, state.CpuType(), target_index)) return false;

    // 7. CPU-specific interface options.
    for (const auto& cmd : CpuOptionCommands(state, state.CpuType(), flash_start))
        if (!SendTargetSpecific(state, comm, cmd.payload, cmd.failure)) return false;

    // 8.-9.
    comm.SetControlFlags(0x8000);
    if (!Check(comm, state)) return false;
    // CPU type 86 needs one more target-specific command before the reset.
    if (state.CpuType() == 86 &&
        !SendTargetSpecific(state, comm, {0, 0, 0, 3, 0, 0, 0, 1}, "MPC8540/8560 TargetSpecific Command Failed"))
        return false;

    // 10.-12. Reset and halt, the write after reset, the reset delay.
    comm.ResetAndHaltTarget();
    // With a reset delay set, a failed reply to the reset is not fatal here; the reachability
    // check just after still runs.
    if (ts.reset_delay_time > 0) {
        comm.WaitForCommAndReport();
    } else if (!comm.WaitForCommAndReport()) {
        return Fail("Unable to Reset & Halt Target");
    }
    if (!Reachable(comm, state)) return false;
    // A write after reset is done only when its width is set, at its 32-bit address.
    if (ts.WriteAfterReset.WidthBits != 0) {
        const auto data = WriteAfterResetBytes(ts.WriteAfterReset, CpuIsLittleEndian(state));
        comm.WriteMemory(ts.WriteAfterReset.Address32, static_cast<uint8_t>(data.size()), 0,
                         static_cast<uint32_t>(data.size()), data.data());
        if (!Check(comm, state)) return false;
    }
    // The delay follows the write after reset.
    if (ts.reset_delay_time > 0) Sleep(static_cast<uint32_t>(ts.reset_delay_time));

    // 13. Stop the CPU.
    for (int i = 0; i < kStopAttempts; ++i) {
        // Each attempt reads the status first. An unreachable target ends the set-up, a set
        // stopped bit ends the loop, and otherwise a stop is sent and the loop pauses.
        state.status = comm.ReplyStatus(state.error);
        if (state.status != BDM_REPLY_BUSY && (state.status & kUnreachable) != 0) {
            comm.DisplayBDMStatus(state.status);
            return false;
        }
        if (state.status & BDM_STATUS_STOPPED) break;
        comm.StopTarget();
        if (!comm.WaitForCommAndReport()) return Fail("Error During Stop Target");
        Sleep(kStopPauseMs);
    }
    // Read once more, since the last stop sent in the loop has not been checked yet.
    state.status = comm.ReplyStatus(state.error);
    if (!(state.status & BDM_STATUS_STOPPED)) return Fail("Unable to Stop Target");

    // 14. The MC68360 needs one step before it answers.
    if (state.CpuChipName() == "MC68360") {
        comm.SingleStep();
        if (!Check(comm, state)) return false;
    }

    // 15. Connection check (waiting for the reply).
    comm.VerifyConnection();
    // A failed reply has already been reported by the link, so no second message is shown.
    if (!comm.WaitForCommAndReport()) return false;
    {
        uint8_t error = 0;
        const uint8_t status = comm.ReplyStatus(error);
        // Stricter than Reachable: any error byte fails, and the busy reply gets no exception.
        if ((status & (BDM_STATUS_CABLE_DISCONNECTED | BDM_STATUS_NOT_INITIALIZED)) != 0 || error != 0)
            return Fail("Unable to Connect to Target");
    }

    // 16.-17. The flash engine.
    const bool little = CpuIsLittleEndian(state);
    const int32_t probe_type = state.CpuType() == 3 ? 100 : state.CpuType();
    // The probe gets both byte orders, the flash's and the CPU's, and the TLB table only when it
    // has entries.
    probe.Initialize(state.FlashVendorName(), state.FlashChipName(), put_probe_at, state.FlashCommandType(),
                     state.flash_iniFile.get(), state.flash_is_little_endian, little,
                     static_cast<uint8_t>(probe_type), state.CpuChipName(), ram_start, flash_start,
                     static_cast<uint16_t>(chips), static_cast<uint32_t>(bits * 8),
                     static_cast<uint32_t>(state.AddressBytes * 8), DescribedRegisterBase(state),
                     ts.XScaleUseRAM, state.home_directory, static_cast<uint32_t>(state.TlbEntries.size()),
                     state.TlbEntries.empty() ? nullptr : state.TlbEntries.data());
    // Both calls report their own failures.
    if (!probe.InitializeRegisters() || !probe.VerifyRegisterAccess()) return false;

    // 18. CPU byte order register.
    const std::string end_reg = state.cpu_iniFile->ReadString(state.CpuChipName(), "EndReg", "$FFFF");
    const std::string end_msk = state.cpu_iniFile->ReadString(state.CpuChipName(), "EndMsk", "$FFFF");
    if (end_reg != "$FFFF") {
        try {
            // Either text may fail to convert, which throws EConvertError; the register number is
            // cut to 16 bits.
            probe.SetTargetEndian(little, static_cast<uint16_t>(TIOUtils::StringToNumber(end_reg)),
                                  TIOUtils::StringToNumber(end_msk), static_cast<uint32_t>(ram_start));
        } catch (const EConvertError& e) {
            return Fail(e.what());
        }
    }

    // 19. MPC555 part checks.
    const std::string& command_type = state.FlashCommandType();
    // For the CMF command types, register 638 is read. Its top byte is the part and its next byte
    // is the mask: 0x04200000 gives part 4 and mask 0x20, an old mask accepted for "MOTOROLA:CMF"
    // and refused for "MOTOROLA:K2CMF".
    if (command_type == "MOTOROLA:CMF" || command_type == "MOTOROLA:K2CMF") {
        const uint32_t immr = static_cast<uint32_t>(comm.ReadRegisterValue(638));
        const uint32_t part = immr >> 24, mask = (immr >> 16) & 0xFF;
        const bool old_mask = mask == 0 || mask == 0x10 || mask == 0x20;
        if (part != 4 && part != 0x30)
            return Fail("Target Processor IMMR:PARTNUM was : " + Hex(part, 2) + ". This is NOT a valid MPC555 Part Number");
        if (command_type == "MOTOROLA:CMF" && !old_mask)
            return Fail("Target Processor IMMR:MASKNUM was : " + Hex(mask, 2) +
                        ".  Select MPC555-K2 flash device and try again");
        if (command_type == "MOTOROLA:K2CMF" && old_mask)
            return Fail("Target Processor IMMR:MASKNUM was : " + Hex(mask, 2) +
                        ". Select MPC555 flash device and try again");
    }

    // 20. Board description.
    WriteToSimRegisters(state, comm, probe, operation);

    // 21. Second clock setting.
    if (ts.AfterResetJtagSpeed != 0 && ts.AfterResetJtagSpeed != divisor) {
        // A single device goes back to the link's divisor, while a chain takes the after-reset
        // speed. After the interface is set up again, the registers and the board description are
        // repeated.
        const uint16_t second = state.ScanChainCount < 2 ? divisor : static_cast<uint16_t>(ts.AfterResetJtagSpeed);
        if (!InitializeInterface(state, comm, second, state.CpuType(), codes, false)) return false;
        if (!probe.InitializeRegisters() || !probe.VerifyRegisterAccess()) return false;
        WriteToSimRegisters(state, comm, probe, operation);
    }

    // 22. RAM scrub and RAM test.
    if (!IsXScale(state.CpuType()) || ts.XScaleUseRAM) {
        // The scrub's reply is not checked; the RAM test that follows still runs.
        if (ts.RAMScrub && ts.RAMScrubBytes > 0) {
            comm.ScrubTargetRam(static_cast<uint32_t>(ram_start), 0, ts.RAMScrubBytes, 4);
            comm.WaitForCommAndReport();
        }
        if (!TestTargetRam(state, comm, ram_start, runRam)) return false;
    }

    // 23. Register buffer of the ARM parts.
    if (In(state.CpuType(), {12, 21, 22, 24, 130})) {
        // For these CPU types the register buffer is placed at the RAM start.
        comm.SetRegisterBufferAddress(static_cast<uint32_t>(ram_start));
        if (!comm.WaitForCommAndReport()) return Fail("Set Register Buffer Address Failed");
    }

    // 24.-25. Flash reset, unprotect and read-array.
    int32_t reset_count = -1, unprotect_count = 0, read_count = 0;
    try {
        // ResetSequence is required, and its -1 default marks the key as missing. The other two
        // counts are read only when unprotecting.
        reset_count = state.flash_iniFile->ReadInteger(command_type, "ResetSequence", -1);
        if (unprotect) {
            unprotect_count = state.flash_iniFile->ReadInteger(command_type, "UnprotectSequence", 0);
            read_count = state.flash_iniFile->ReadInteger(command_type, "ReadSequence", 0);
        }
    } catch (const EConvertError& e) {
        return Fail(e.what());
    }
    if (reset_count == -1) return Fail("Invalid Flash INI file : ResetSequence");
    if (!FlashResetSequence(state, comm, probe, reset_count, bus_width, bytes_per_chip)) return false;
    // The read sequence runs only after an unprotect sequence, and only with a positive count.
    if (unprotect && unprotect_count != 0) {
        if (!FlashUnProtectSequence(state, comm, probe, flash_start, unprotect_count, bytes_per_chip)) return false;
        if (read_count > 0 && !FlashReadSequence(state, comm, probe, read_count, bus_width, bytes_per_chip))
            return false;
    }

    // 26.-27. The routine file.
    std::error_code ec;
    // The routine file is checked only now, after the target set-up; a filesystem error reads as
    // "does not exist".
    if (!std::filesystem::is_regular_file(path, ec)) return Fail(path + " does not exist");
    if (!DownloadRoutine(state, ports, path, ram_start, state.CpuType())) return false;

    // 28. Self-test.
    return RunSelfTest(state, ports);
}

bool OpenTargetConnection(MainState& state, TTargetComm& comm) {
    // The state keeps 1 or 0, not the bool.
    state.connected = comm.OpenConnection() ? 1 : 0;
    if (state.connected) return true;
    // An unbound link fails without a message.
    if (!comm.Unbound()) ShowMessage("Open port failed");
    return false;
}

}  // namespace bh
