#include "app/ScanChain.h"

#include <optional>
#include <utility>

#include "app/BoardFile.h"
#include "app/CpuSelect.h"
#include "app/DeviceTables.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace bh {
namespace {

std::vector<std::string> ChipsOf(const MainState& s, const std::string& vendor) {
    std::vector<std::string> chips;
    if (auto v = s.cpu_device_list.FindVendor(vendor))
        for (int c = 1; c <= s.cpu_device_list.ChipCount(*v); ++c) chips.push_back(s.cpu_device_list.ChipName(*v, c));
    return chips;
}

bool IsCpu(const TScanChainEntry& entry) { return entry.Cpu != "Unknown"; }

// The first CPU device of the chain other than device n, or -1.
int FirstCpuOtherThan(const MainState& s, int n) {
    for (int i = 0; i < s.ScanChainCount; ++i)
        if (i != n && IsCpu(s.ScanChain[static_cast<size_t>(i)])) return i;
    return -1;
}

// The vendor and chip of the active device's CPU ("<vendor>:<chip>"); nullopt when no
// device is active or the active one is no CPU.
std::optional<std::pair<std::string, std::string>> ActiveChainCpu(const MainState& s) {
    if (s.ScanChainActiveCpu < 0 || s.ScanChainActiveCpu >= s.ScanChainCount) return std::nullopt;
    const TScanChainEntry& entry = s.ScanChain[static_cast<size_t>(s.ScanChainActiveCpu)];
    const size_t colon = entry.Cpu.find(':');
    if (!IsCpu(entry) || colon == std::string::npos) return std::nullopt;
    return std::pair{entry.Cpu.substr(0, colon), entry.Cpu.substr(colon + 1)};
}

// Whether an unknown device stored at n would take the check mark: chosen to program,
// or stored over the active device. The mark moves from the active device only to
// another CPU through "Use To Program Flash" on a device that stays a CPU; the active
// device itself never turns into a pass-through device (the mark would land on a
// device the user did not choose, and the CPU page would still name the old CPU).
bool UnknownWouldBeActive(const MainState& s, int n) {
    const bool stored_over_active = n == s.ScanChainActiveCpu && !s.ChainAdding && !s.ChainInserting;
    return (s.ChainProgramChoice && s.form.chain.Program) || stored_over_active;
}

// The device the editor describes, checked; nullopt after a message.
std::optional<TScanChainEntry> EditorEntry(const MainState& s, int n) {
    const ChainEditorFields& e = s.form.chain;
    TScanChainEntry entry;
    if (e.Manufacturer != "Unknown") {
        if (!s.cpu_device_list.Find(e.Manufacturer, e.Chip)) {
            ShowMessage("Please select a manufacturer and a chip for the device and try again.");
            return std::nullopt;
        }
        entry.Cpu = e.Manufacturer + ":" + e.Chip;
        return entry;
    }
    entry.Cpu = "Unknown";
    try {
        entry.IRLength = StrToInt(e.IRLength);
        entry.BypassLength = StrToInt(e.Bypass);
    } catch (const EConvertError& error) {
        ShowMessage(error.what());
        return std::nullopt;
    }
    if (entry.IRLength <= 0 || entry.IRLength > 0xFFFF || entry.BypassLength <= 0 || entry.BypassLength > 0xFFFF) {
        ShowMessage("IR Length and Bypass Length of an unknown device must lie between 1 and 65535");
        return std::nullopt;
    }
    if (UnknownWouldBeActive(s, n)) {
        ShowMessage(kUnknownCannotProgramText);
        return std::nullopt;
    }
    return entry;
}

// The program choice of StoreChainEntry: true when the check marks must be redone.
bool ApplyProgramChoice(MainState& s, int n) {
    if (!s.ChainProgramChoice) return false;
    if (s.form.chain.Program) {
        s.ScanChainActiveCpu = n;
        return true;
    }
    if (n != s.ScanChainActiveCpu) return false;
    // The first other CPU takes over; without one the device stays active (EditorEntry
    // has made sure it is a CPU).
    if (!s.ChainAdding && !s.ChainInserting) {
        const int other = FirstCpuOtherThan(s, n);
        if (other >= 0) s.ScanChainActiveCpu = other;
    }
    return true;
}

// Item n shown and selected; a device chosen to program makes its CPU the CPU page's.
void ShowChainEntry(MainState& s, TTargetComm& comm, bool redo, int n) {
    s.SelectedChainDevice = n;
    const TScanChainEntry& entry = s.ScanChain[static_cast<size_t>(n)];
    if (!redo || !s.form.chain.Program || entry.Cpu == "Unknown") return;
    const size_t colon = entry.Cpu.find(':');
    CPUOutlineClick(s, comm, entry.Cpu.substr(0, colon), entry.Cpu.substr(colon + 1));
}

void FinishStore(MainState& s, TTargetComm& comm, bool redo, int n) {
    ShowChainEntry(s, comm, redo, n);
    if (redo) FollowActiveChainCpu(s, comm);
    LoadChainEntryEditor(s, n);
    s.form.chain.RemoveEnabled = s.ScanChainCount > 1;
}

}  // namespace

std::string ChainItemText(const TScanChainEntry& entry) {
    if (entry.Cpu == "Unknown")
        return "Unknown CPU " + std::to_string(entry.IRLength) + "/" + std::to_string(entry.BypassLength);
    const size_t colon = entry.Cpu.find(':');
    if (colon == std::string::npos) return entry.Cpu;
    return entry.Cpu.substr(0, colon) + " - " + entry.Cpu.substr(colon + 1);
}

std::vector<std::string> ChainItems(const MainState& s) {
    std::vector<std::string> items;
    for (int i = 0; i < s.ScanChainCount; ++i) items.push_back(ChainItemText(s.ScanChain[static_cast<size_t>(i)]));
    return items;
}

void LoadChainEntryEditor(MainState& s, int n) {
    ChainEditorFields& e = s.form.chain;
    if (n < 0 || n >= s.ScanChainCount) return;
    const TScanChainEntry& entry = s.ScanChain[static_cast<size_t>(n)];
    e.ManufacturerEnabled = true;
    if (entry.Cpu == "Unknown") {
        e.Manufacturer = "Unknown";
        e.Chip.clear();
        e.ChipItems.clear();
        e.ChipEnabled = false;
        e.LengthsEnabled = true;
        e.IRLength = std::to_string(entry.IRLength);
        e.Bypass = std::to_string(entry.BypassLength);
    } else {
        const size_t colon = entry.Cpu.find(':');
        e.Manufacturer = entry.Cpu.substr(0, colon);
        e.Chip = colon == std::string::npos ? std::string() : entry.Cpu.substr(colon + 1);
        e.ChipItems = ChipsOf(s, e.Manufacturer);
        e.ChipEnabled = true;
        e.LengthsEnabled = false;
        e.IRLength.clear();
        e.Bypass.clear();
    }
    e.ProgramEnabled = true;
    e.Program = n == s.ScanChainActiveCpu;
}

bool ChainAddClick(MainState& s, TTargetComm& comm) {
    s.ChainAdding = true;
    s.ChainProgramChoice = true;
    const int n = s.ScanChainCount;
    if (n >= kMaxChainDevices) {
        ShowMessage("The scan chain holds at most " + std::to_string(kMaxChainDevices) + " devices.");
        return false;
    }
    const std::optional<TScanChainEntry> entry = EditorEntry(s, n);
    if (!entry) return false;
    s.ScanChain[static_cast<size_t>(n)] = *entry;
    s.ScanChainCount = n + 1;
    const bool redo = ApplyProgramChoice(s, n);
    FinishStore(s, comm, redo, n);
    return true;
}

bool ChainInsertClick(MainState& s, TTargetComm& comm) {
    const int n = s.SelectedChainDevice;
    if (n < 0 || n >= s.ScanChainCount) return false;
    s.ChainInserting = true;
    s.ChainProgramChoice = true;
    if (s.ScanChainCount >= kMaxChainDevices) {
        ShowMessage("The scan chain holds at most " + std::to_string(kMaxChainDevices) + " devices.");
        return false;
    }
    const std::optional<TScanChainEntry> entry = EditorEntry(s, n);
    if (!entry) return false;
    for (int i = s.ScanChainCount; i > n; --i)
        s.ScanChain[static_cast<size_t>(i)] = s.ScanChain[static_cast<size_t>(i - 1)];
    s.ScanChain[static_cast<size_t>(n)] = *entry;
    ++s.ScanChainCount;
    // The active device keeps its check mark: its index moves with it.
    if (s.ScanChainActiveCpu >= n) ++s.ScanChainActiveCpu;
    const bool redo = ApplyProgramChoice(s, n);
    FinishStore(s, comm, redo, n);
    return true;
}

bool ChainModifyClick(MainState& s, TTargetComm& comm) {
    const int n = s.SelectedChainDevice;
    if (n < 0 || n >= s.ScanChainCount) return false;
    // Modify stores over the selected device: an Add or Insert before it is done.
    s.ChainAdding = s.ChainInserting = false;
    const std::optional<TScanChainEntry> entry = EditorEntry(s, n);
    if (!entry) return false;
    s.ScanChain[static_cast<size_t>(n)] = *entry;
    const bool redo = ApplyProgramChoice(s, n);
    FinishStore(s, comm, redo, n);
    // A new chip for the checked device is a new CPU for the CPU page, whether or not
    // "Use To Program Flash" was touched.
    if (!redo) FollowActiveChainCpu(s, comm);
    return true;
}

void ChainRemoveClick(MainState& s) {
    const int count = s.ScanChainCount;
    if (count <= 1) {
        ShowMessage(count == 1 ? "Can not remove primary scan chain target this way. Please use the CPU page to make "
                                 "a new target type selection."
                               : "No target to remove.");
        s.form.chain.RemoveEnabled = false;
        return;
    }
    const int n = s.SelectedChainDevice;
    if (n < 0 || n >= count) return;
    // The flash is programmed through a CPU, never through a pass-through device.
    const int other = FirstCpuOtherThan(s, n);
    if (other < 0) {
        ShowMessage(kLastChainCpuText);
        return;
    }
    if (n == s.ScanChainActiveCpu) {
        s.ScanChainActiveCpu = other;
        s.form.chain.Program = false;
    }
    if (n < s.ScanChainActiveCpu) --s.ScanChainActiveCpu;  // the index follows the active device
    for (int i = n; i + 1 < count; ++i) s.ScanChain[static_cast<size_t>(i)] = s.ScanChain[static_cast<size_t>(i + 1)];
    s.ScanChain[static_cast<size_t>(count - 1)] = TScanChainEntry{};
    s.ScanChainCount = count - 1;
    s.SelectedChainDevice = 0;
    LoadChainEntryEditor(s, 0);
    s.form.chain.RemoveEnabled = s.ScanChainCount >= 2;
}

bool FollowActiveChainCpu(MainState& s, TTargetComm& comm) {
    const std::optional<std::pair<std::string, std::string>> cpu = ActiveChainCpu(s);
    if (!cpu) return false;
    const auto& [vendor, chip] = *cpu;
    if (s.cpu_chosen && s.HasCpu() && vendor == s.CpuVendorName() && chip == s.CpuChipName()) return false;
    return CPUOutlineClick(s, comm, vendor, chip);
}

bool CheckActiveChainDevice(const MainState& s) {
    if (s.ScanChainCount < 2) return true;
    const std::optional<std::pair<std::string, std::string>> cpu = ActiveChainCpu(s);
    if (cpu && s.cpu_device_list.Find(cpu->first, cpu->second)) return true;
    ShowMessage(kUnknownCannotProgramText);
    return false;
}

void ChainManufacturerChange(MainState& s) {
    ChainEditorFields& e = s.form.chain;
    e.ChipItems.clear();
    if (e.Manufacturer != "Unknown") {
        e.ChipEnabled = true;
        e.ChipItems = ChipsOf(s, e.Manufacturer);
        e.Chip = e.ChipItems.empty() ? std::string() : e.ChipItems.front();
        e.IRLength.clear();
        e.Bypass.clear();
        e.LengthsEnabled = false;
    } else {
        e.ChipEnabled = false;
        e.Chip.clear();
        e.LengthsEnabled = true;
        // An unknown device never programs the flash: the choice goes with it, as if
        // the user had unticked "Use To Program Flash".
        ChainProgramClick(s, false);
    }
}

void ChainListClick(MainState& s, int n) {
    if (n >= 0 && n < s.ScanChainCount) {
        LoadChainEntryEditor(s, n);
        s.SelectedChainDevice = n;
    } else {
        s.SelectedChainDevice = -1;
    }
    s.ChainAdding = s.ChainInserting = s.ChainProgramChoice = false;
}

void ChainProgramClick(MainState& s, bool checked) {
    s.form.chain.Program = checked;
    s.ChainProgramChoice = true;
}

void MultiTargetClick(MainState& s, bool checked) {
    FormFields& f = s.form;
    f.xbMultiTarget = checked;
    if (!s.cpu_chosen || !s.HasCpu()) {
        ShowMessage("Please select a target type for your primary target on the scan chain and try again.");
        f.xbMultiTarget = false;
        return;
    }
    const std::string vendor = s.CpuVendorName();
    const std::string chip = s.CpuChipName();
    if (checked && IsSingleTargetVendor(vendor)) {
        f.tsMultiTargetVisible = false;
        return;
    }
    if (!checked) return;
    f.tsMultiTargetVisible = true;
    if (s.ScanChainCount >= 2) {
        s.SelectedChainDevice = s.ScanChainActiveCpu;
        LoadChainEntryEditor(s, s.ScanChainActiveCpu);
        f.chain.RemoveEnabled = true;
        return;
    }
    s.ScanChainCount = 1;
    s.ScanChainActiveCpu = 0;
    s.ScanChain[0] = TScanChainEntry{vendor + ":" + chip, 0, 0};
    s.SelectedChainDevice = 0;
    LoadChainEntryEditor(s, 0);
    f.chain.RemoveEnabled = false;
}

}  // namespace bh
