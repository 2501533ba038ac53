#pragma once
// The main window's state, kept apart from its widgets so that the set-up, the
// launchers and the tests work on it without a window.
//
// `MainState::form` mirrors the texts and choices of the window's edits, combo boxes,
// check boxes and buttons (named after the widgets). The window writes a user's edit
// into it at once and shows it again after the logic has changed it; the logic reads
// and writes only the state.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/DeviceTables.h"
#include "files/SectorTable.h"
#include "app/SimRegister.h"
#include "files/LargeIniFile.h"

namespace bh {

// One device of the JTAG scan chain.
struct TScanChainEntry {
    std::string Cpu;           // "<vendor>:<chip>", or "Unknown"
    int32_t IRLength = 0;      // unknown devices only
    int32_t BypassLength = 0;  // unknown devices only
};

// One TLB field descriptor of the chosen CPU (cpu.ini TLB<k>).
struct TTLBDescriptor {
    std::string Name;
    int64_t First = 0;
    int64_t Second = 0;
};

using TTlbEntry = std::array<int32_t, 11>;

// Memory write made right after the target is reset (board file "WriteAfterReset").
struct TWriteAfterReset {
    uint32_t Address32 = 0;
    uint64_t Address64 = 0;
    uint32_t Value = 0;
    uint32_t WidthBits = 0;  // 0: none
};

// Link settings (settings file, communications dialog).
struct LinkSettings {
    std::string CommMethod = "USB";
    uint8_t CommPortId = 48;
    std::string IPAddress;
    std::string IPPort;
    std::string BaudRate = "115200";
    uint16_t DebugClockDivisor = 1;
    bool operator==(const LinkSettings&) const = default;
};

// Target-specific settings (board file, target-specific settings dialog).
struct TargetSettings {
    int32_t reset_delay_time = 0;     // ms
    int32_t AfterResetJtagSpeed = 0;
    int32_t UnlockDelayTime = 0;      // ms
    TWriteAfterReset WriteAfterReset;
    int32_t ArmHardReset = 0;
    int32_t ArmResetLength = 0;
    int32_t ArmSettleLength = 0;
    int32_t SetPPC32 = 0;
    bool RAMScrub = false;
    uint32_t RAMScrubBytes = 0;
    int32_t ResetConfigWordISB = 0;
    bool BootLow = false;
    bool XScaleUseRAM = false;
    int32_t XmonAddress = -1;         // -1: none
};

// The operation buttons and the other enable states the logic decides.
struct ButtonStates {
    bool ProgramFlashBtn = true;  // as designed: Program enabled, Verify disabled
    bool VerifyBtn = false;
    bool EraseFlashBtn = true;
    bool ChecksumBtn = true;
    bool BlankCheckBtn = true;
    bool FillBtn = true;
    bool TargetMemoryBtn = true;
    bool ResetTargetBtn = true;
    bool UploadFlashBtn = true;
    bool FlashIDsBtn = true;
    bool ProtectBtn = false;
    // Why a tool button does not serve the chosen flash (its tooltip); empty when it does.
    std::string FillWhyNot, FlashIDsWhyNot, ProtectWhyNot;
    bool operator==(const ButtonStates&) const = default;
};

// The scan-chain page's device editor ("Device Properties").
struct ChainEditorFields {
    bool ManufacturerEnabled = false;
    std::string Manufacturer;           // text of cbManufacturer ("Unknown" or a vendor)
    bool ChipEnabled = false;
    std::vector<std::string> ChipItems;
    std::string Chip;                   // text of cbChip
    bool LengthsEnabled = false;
    std::string IRLength;               // edIRLength
    std::string Bypass;                 // edBypass
    bool ProgramEnabled = false;
    bool Program = false;               // xbProgram, "Use To Program Flash"
    bool RemoveEnabled = false;         // btnRemove
};

// Texts and choices of the window's controls that the logic reads or sets.
struct FormFields {
    // Program page (read-only summaries and the two address edits).
    std::string CPUTypeEdit;
    std::string FlashDeviceEdit;
    std::string TargetRamStartEdit;
    std::string FlashStartAddressEdit;
    std::string FlashWidthEdit;
    std::string FlashChipsPerSectorEdit;
    std::string CurrentConfigGroupBox;  // full path of the board file last read or saved
    // Flash page.
    std::string FlashStartsAtEdit;
    std::vector<std::string> FlashWidthItems;
    std::string FlashWidthComboBox;  // text (the selected item, or empty)
    std::vector<std::string> FlashChipsPerSectorItems{"1", "2", "4", "8"};
    std::string FlashChipsPerSectorComboBox = "1";
    bool LittleEndianCheckBoxEnabled = false;
    bool LittleEndianCheckBox = false;  // "Endian Changed"
    // CPU page.
    std::vector<std::string> CpuEndianItems;
    std::string CpuEndianComboBox;
    std::string CpuPageSimLabel;
    bool xbMultiTargetEnabled = true;
    bool xbMultiTarget = false;
    std::string edMiniIcache;
    bool MiniIcacheVisible = false;
    bool TargetRamStartVisible = true;
    // Pages shown (the Scan Chain and TLB pages are hidden at start).
    bool tsTLBVisible = false;
    bool tsMultiTargetVisible = false;
    std::string WindowCaption = "Burnhaven";
    // Menu: the hexadecimal prefix items ("$" checked, or "0x" checked as designed).
    bool DollarHexPrefixChecked = false;
    bool N0x1Checked = true;
    ButtonStates buttons;
    ChainEditorFields chain;
};

// Grid rows: each row a vector of cell texts, header row not included.
using GridRows = std::vector<std::vector<std::string>>;

// A cell of the CPU page's or the TLB page's grids (row and column from 0).
enum class GridId { None, Registers, Memory, TlbSet };
struct GridCell {
    GridId grid = GridId::None;
    int row = -1;
    int column = -1;
    bool operator==(const GridCell&) const = default;
};

struct MainState {
    // Device description readers (kept for the whole run) and their tables.
    std::unique_ptr<TLargeIniFile> cpu_iniFile;
    std::unique_ptr<TLargeIniFile> flash_iniFile;
    TVendorList cpu_device_list;
    TVendorList flash_device_list;
    std::vector<std::string> manufacturers;  // scan-chain manufacturer list ("Unknown", ...)
    int flash_invalid_chips = 0;             // chips left out of the flash table

    // Selection (1-based). `cpu_chosen`/`flash_chosen` are set once a lookup succeeded.
    int cpu_vendor = 1;
    int cpu_chip = 1;
    int flash_vendor = 1;
    int flash_chip = 1;
    bool cpu_chosen = false;
    bool flash_chosen = false;

    // CPU and flash parameters. Until a CPU is chosen the address space is 32 bits.
    int AddressBytes = 4;
    int DataBusBytes = 4;
    uint64_t MaxAddress = 0xFFFFFFFFull;
    uint64_t flash_end_address = 0;
    bool flash_is_little_endian = false;
    SectorTable sectors;  // the Flash page's sector grid

    // Board description.
    std::vector<TSimRegister> sim_register;  // sim_register[i - 1] is Sim<i>
    uint32_t sim_start_address_mask = 0x80000001u;
    int32_t SimStartRegisterShift = 0;
    uint64_t sim_start_address = 0;
    std::vector<TSimRegister> memory;        // memory-write rows, memory[i - 1] is row i

    // TLB.
    int TlbFieldCount = 0;
    std::vector<TTLBDescriptor> TlbDescriptors;
    std::vector<TTlbEntry> TlbEntries;         // entries to set; TlbEntryCount = size()
    std::vector<TTlbEntry> CurrentTlbEntries;  // entries read from the target
    int CurrentTlbCount = 0;

    // Scan chain.
    std::vector<TScanChainEntry> ScanChain = std::vector<TScanChainEntry>(201);
    int ScanChainCount = 0;
    int ScanChainActiveCpu = 0;
    int SelectedChainDevice = -1;
    bool ChainAdding = false;
    bool ChainInserting = false;
    bool ChainProgramChoice = false;

    TargetSettings target;
    LinkSettings link;

    // Last reply.
    int connected = 0;
    int32_t reply_status = 0;
    uint8_t status = 0;
    uint8_t error = 0;
    std::array<uint8_t, 1000> reply_data{};
    std::vector<uint8_t> TargetSpecificBuffer = std::vector<uint8_t>(16501);

    // Busy flags of the operation dialogs (set by the dialogs, read by the timer).
    uint8_t ProgramBusy = 0;
    uint8_t VerifyBusy = 0;
    uint8_t UploadBusy = 0;
    uint8_t EraseBusy = 0;
    uint8_t BlankCheckBusy = 0;
    uint8_t FillBusy = 0;
    uint8_t ChecksumBusy = 0;

    // The last accepted texts of the address entries, put back when an entry is refused
    // (empty: none accepted yet).
    std::string ram_start_kept;
    std::string flash_base_kept;
    std::string flash_chips_kept;
    std::string flash_width_kept;  // the width last accepted on the Flash page

    // Remembered edits: Program's, as it was closed. LastProgramStart was given for the
    // image in LastStartFile starting at LastLoadStart (CarriedStartFor).
    std::string LastLoadStart;
    std::string LastLoadEnd;
    std::string LastProgramStart;
    std::string LastStartFile;
    uint8_t ProgramDefaults = 0;
    uint8_t VerifyDefaults = 0;

    // Files.
    std::string home_directory;     // the program's files (DataDirectory), ending with "/"
    std::string cpu_ini_path;
    std::string flash_ini_path;
    std::string settings_path;      // burnhaven.ini
    std::string settings_folder;    // the folder the program makes for it ("" beside the program)
    std::string help_path;          // kvr_flsh.hlp
    std::string config_file_name;   // board file last read (starts the lookup messages)
    // While the board file of the last session is read at the start: a chip the
    // description files left out has just been reported with its reason, and the read
    // refuses it without a second message.
    bool reading_at_start = false;

    FormFields form;
    GridRows sector_grid;           // FlashSectorGrid rows: "Sector", "Size", "Starts At"
    GridRows cpu_register_grid;     // CPURegistersGrid rows: "Register", "Default", "Value"
    GridRows memory_grid;           // WriteToMemoryGrid rows: "Address", "Value", "Size", "Write(0) / Read(1)"
    GridRows tlb_set_grid;          // sgSetTLB rows (up to 64, 5 columns)
    GridRows tlb_current_grid;      // sgTLBEntries rows
    // The cell a refused check named; the window makes it the grid's current cell and
    // clears this.
    GridCell wrong_cell;
    std::vector<std::string> tlb_headers;  // column headers of both TLB grids (5)

    // SequenceTimer: enabled only while an operation dialog is shown; 10 ms until a
    // known interface code has set it.
    bool SequenceTimerEnabled = false;
    int SequenceTimerInterval = 10;

    // --- Selection helpers (empty text / 0 when nothing valid is selected) ---
    bool HasCpu() const { return cpu_device_list.Valid(cpu_vendor, cpu_chip); }
    bool HasFlash() const { return flash_device_list.Valid(flash_vendor, flash_chip); }
    int32_t CpuType() const { return cpu_device_list.CpuType(cpu_vendor, cpu_chip); }
    const std::string& CpuVendorName() const { return cpu_device_list.VendorName(cpu_vendor); }
    const std::string& CpuChipName() const { return cpu_device_list.ChipName(cpu_vendor, cpu_chip); }
    const std::string& FlashVendorName() const { return flash_device_list.VendorName(flash_vendor); }
    const std::string& FlashChipName() const { return flash_device_list.ChipName(flash_vendor, flash_chip); }
    const std::string& FlashCommandType() const {
        return flash_device_list.CommandType(flash_vendor, flash_chip);
    }
    int AddressDigits() const { return 2 * AddressBytes; }
    size_t TlbEntryCount() const { return TlbEntries.size(); }
};

}  // namespace bh
