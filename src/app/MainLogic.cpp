/*
 * Holds the main window's logic as functions over MainState: start-up, choosing a flash chip and
 * building its sector table, the button rules, the hex prefix change and the link's timer
 * interval. A flash choice or rebuild works out every value before it changes any state, so a
 * refused entry leaves the window as it was. The fields flash_base_kept, flash_chips_kept and
 * flash_width_kept record the last accepted texts, and a refusal restores the form from them.
 * ApplyButtonRule, ApplyToolRule and ApplyProtectRule recompute the button flags and their reason
 * texts from the current state each time they run.
 */
#include "app/MainLogic.h"

#include <filesystem>

#include "app/PageEditors.h"
#include "files/IOUtil.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"
#include "target/Probe.h"

namespace bh {

namespace {

// An exact, case-sensitive match on the three vendor names.
bool IsCmfVendor(const std::string& vendor) {
    return vendor == "MotCMF" || vendor == "MotC3F" || vendor == "MotCMFI";
}

// Examples: "bin" becomes "bin/", "" becomes "./", and a text already ending in '/' or '\\' is
// returned unchanged.
std::string WithTrailingSeparator(std::string dir) {
    if (dir.empty()) return "./";
    if (dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
}

// Re-displays an address or value text with the current prefix; blank or invalid
// texts stay as typed.
void Redisplay(std::string& text, int digits) {
    // The text is parsed with ParseEntryQuiet and written back through NumberToString, so it takes
    // whichever hex prefix is currently set.
    if (auto v = ParseEntryQuiet(text)) text = TIOUtils::NumberToString(static_cast<int64_t>(*v), digits);
}

}  // namespace

std::string MissingFileText(const std::string& path) {
    return path + " does not exist. Application will be terminated.";
}

// Returns at the first missing description file, with only the defaults and paths set; no device
// table, link or settings is touched then.
StartupOutcome StartUp(MainState& s, const std::string& program_dir, LinkBinder& link) {
    StartupOutcome outcome;

    // Pages shown only when the CPU or the scan chain needs them.
    s.form.tsMultiTargetVisible = false;
    s.form.tsTLBVisible = false;
    s.ChainAdding = s.ChainInserting = s.ChainProgramChoice = false;
    s.ProgramDefaults = 0;
    s.VerifyDefaults = 0;
    s.ProgramBusy = 0;
    s.SequenceTimerEnabled = false;
    s.flash_vendor = s.flash_chip = s.cpu_vendor = s.cpu_chip = 1;
    s.cpu_chosen = s.flash_chosen = false;
    s.ScanChainCount = 0;
    s.ScanChainActiveCpu = 0;
    s.CurrentTlbCount = 0;
    s.target.XmonAddress = -1;
    s.LastLoadStart.clear();
    s.LastLoadEnd.clear();
    s.LastProgramStart.clear();
    s.LastStartFile.clear();
    // No CPU yet: a flash chosen first is laid out in a 32-bit address space.
    s.AddressBytes = 4;
    s.MaxAddress = MaxAddressFor(4);

    // A build or portable copy keeps its files beside the program, an installed one in
    // share/burnhaven; the settings file lies where it can be written.
    s.home_directory = DataDirectory(WithTrailingSeparator(program_dir));
    s.cpu_ini_path = s.home_directory + "cpu.ini";
    s.flash_ini_path = s.home_directory + "flash.ini";
    s.settings_path = SettingsFilePath(WithTrailingSeparator(program_dir));
    s.settings_folder = SettingsFolder(WithTrailingSeparator(program_dir), s.settings_path);
    s.help_path = s.home_directory + "kvr_flsh.hlp";

    // cpu.ini is checked before flash.ini, so when both are missing only cpu.ini is reported.
    for (const std::string* path : {&s.cpu_ini_path, &s.flash_ini_path}) {
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec)) {
            ShowError(MissingFileText(*path));
            outcome.result = StartupResult::MissingFile;
            outcome.missing_path = *path;
            return outcome;
        }
    }

    s.cpu_iniFile = std::make_unique<TLargeIniFile>(s.cpu_ini_path);
    s.cpu_device_list = BuildCpuDeviceList(*s.cpu_iniFile, &s.manufacturers);
    s.flash_iniFile = std::make_unique<TLargeIniFile>(s.flash_ini_path);
    s.flash_device_list = BuildFlashDeviceList(*s.flash_iniFile, &s.flash_invalid_chips);

    SettingsFile settings(s.settings_path, s.settings_folder);
    // A settings folder that cannot be made is said once (each later save names the
    // cause again) and holds no file to read; a settings file that is a FIFO, a device
    // or huge is named: the defaults, and start-up goes on.
    if (!settings.ReportUnsavable()) settings.ReportUnreadable();
    s.link = settings.ReadLinkSettings();
    link.ConnectToDll(s.link.CommPortId, s.link.IPAddress, s.link.IPPort, s.link.BaudRate);
    outcome.configuration_file = settings.ReadConfigurationFile(s.home_directory);
    // Description files without a usable chip have said so: no board file is read on them.
    if (s.cpu_device_list.UsableChipCount() == 0 || s.flash_device_list.UsableChipCount() == 0)
        outcome.configuration_file.clear();
    // An interface code with no known interval leaves SequenceTimerInterval at its prior value.
    SetSequenceTimerInterval(s, s.link.CommPortId);

    // Input is read as decimal by default; only the display prefix comes from the settings.
    TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
    if (settings.ReadHexPrefixIsDollar()) {
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        s.form.DollarHexPrefixChecked = true;
        s.form.N0x1Checked = false;
    } else {
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
    }
    // All three address fields start at zero with the current digit count, and the kept copies
    // match them so a refusal can restore them.
    s.form.TargetRamStartEdit = TIOUtils::NumberToString(0, s.AddressDigits());
    s.form.FlashStartAddressEdit = TIOUtils::NumberToString(0, s.AddressDigits());
    s.form.FlashStartsAtEdit = TIOUtils::NumberToString(0, s.AddressDigits());
    s.ram_start_kept = s.form.TargetRamStartEdit;
    s.flash_base_kept = s.form.FlashStartsAtEdit;

    ApplyButtonRule(s);
    return outcome;
}

// Example: items {"8","16","8"} with "8" remembered gives 2; with "32" remembered it also gives 2,
// the last item; an empty list gives -1.
int ChooseWidthIndex(const std::vector<std::string>& items, const std::string& remembered) {
    int chosen = -1;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == remembered) chosen = static_cast<int>(i);
    if (chosen < 0) chosen = static_cast<int>(items.size()) - 1;
    return chosen;
}

// Sector numbers start at 1, and starts are padded to `address_digits`.
GridRows SectorGridRows(const SectorTable& table, int address_digits) {
    GridRows rows;
    rows.reserve(table.sectors.size());
    for (size_t n = 0; n < table.sectors.size(); ++n) {
        const FlashSector& sector = table.sectors[n];
        rows.push_back({std::to_string(n + 1), SectorSizeText(sector.size),
                        TIOUtils::NumberToString(static_cast<int64_t>(sector.start), address_digits)});
    }
    return rows;
}

// A click with no chip only refreshes Protect and returns false.
bool FlashOutlineClick(MainState& s, const std::string& vendor, const std::string& chip) {
    if (chip.empty()) {
        ApplyProtectRule(s);
        return false;
    }
    LookupResult found =
        LookupDevice(s.flash_device_list, DeviceTableKind::Flash, vendor, chip, s.config_file_name);
    if (!found.ok()) return false;  // the previous selection stays, nothing on screen changes

    const TLargeIniFile& ini = *s.flash_iniFile;
    const std::string& section = s.flash_device_list.ChipName(found.position.vendor, found.position.chip);

    // Everything is worked out before anything is changed, so a value that does not
    // convert leaves the window as it was.
    std::string message;
    const std::optional<uint64_t> entered = ReadAddressEntry(s.form.FlashStartsAtEdit, s.MaxAddress, message);
    if (!entered) {
        ShowMessage(message);
        return false;
    }
    const uint64_t base = *entered;
    std::vector<std::string> widths;
    // Widths are read from keys ChipWidth1..ChipWidthN; a missing key yields an empty item, and a
    // count of 0 gives an empty list and index -1.
    int32_t width_count = ini.ReadInteger(section, "ChipWidthCount", 0);
    for (int32_t k = 1; k <= width_count; ++k)
        widths.push_back(ini.ReadString(section, "ChipWidth" + std::to_string(k), ""));
    int width_index = ChooseWidthIndex(widths, s.form.FlashWidthComboBox);
    int32_t chips = StrToInt(s.form.FlashChipsPerSectorComboBox);
    // A chip whose width makes, with the chips on the bus, a bus the routines cannot
    // drive is not taken.
    if (width_index >= 0) {
        const std::optional<int32_t> width_bits = TryStrToInt(widths[static_cast<size_t>(width_index)]);
        if (width_bits && !CheckFlashBus(*width_bits, chips)) return false;
    }
    // The table is built from the entered base and the current chip count, before any state is
    // changed.
    SectorTable table = BuildSectorTable(ini, section, static_cast<uint32_t>(chips), base, s.MaxAddress);
    if (!table.fits) {
        ShowMessage(FlashDoesNotFitMessage(s, chip));
        return false;
    }

    // From here on the choice is accepted and the state is committed.
    s.flash_vendor = found.position.vendor;
    s.flash_chip = found.position.chip;
    s.flash_chosen = true;
    s.form.FlashDeviceEdit = chip;
    s.form.FlashWidthItems = widths;
    s.form.FlashWidthComboBox = width_index >= 0 ? widths[static_cast<size_t>(width_index)] : "";
    s.flash_width_kept = s.form.FlashWidthComboBox;
    // Only a count of 1, 2, 4 or 8 is written back to the combo box; any other count leaves its
    // text as it was.
    if (chips == 1 || chips == 2 || chips == 4 || chips == 8)
        s.form.FlashChipsPerSectorComboBox = std::to_string(chips);
    s.sectors = std::move(table);
    s.flash_end_address = s.sectors.end;
    s.sector_grid = SectorGridRows(s.sectors, s.AddressDigits());
    // Records the accepted base and chips so that a later refusal can restore them.
    s.flash_base_kept = s.form.FlashStartsAtEdit;
    s.flash_chips_kept = s.form.FlashChipsPerSectorComboBox;
    ApplyProtectRule(s);
    return true;
}

std::string FlashDoesNotFitMessage(const MainState& s, const std::string& chip) {
    const int digits = s.AddressDigits();
    return chip + " at " + s.form.FlashStartsAtEdit + " with " + s.form.FlashChipsPerSectorComboBox +
           " chip(s) does not fit below " + TIOUtils::NumberToString(static_cast<int64_t>(s.MaxAddress), digits) +
           ". Entry Ignored";
}

// Returns true without building a table when no chip has been chosen, but still records the
// accepted base.
bool RebuildSectorTable(MainState& s) {
    // A flash start the CPU does not have, or a flash that would pass the top of the
    // address space, is refused: the previous start, chips and table stay.
    auto refuse = [&s](const std::string& message) {
        ShowMessage(message);
        // Example: with no kept base the field falls back to zero with the current digit count;
        // the chip count is restored only when a kept one exists.
        s.form.FlashStartsAtEdit = !s.flash_base_kept.empty()
                                       ? s.flash_base_kept
                                       : TIOUtils::NumberToString(0, s.AddressDigits());
        if (!s.flash_chips_kept.empty()) s.form.FlashChipsPerSectorComboBox = s.flash_chips_kept;
    };
    std::string message;
    const std::optional<uint64_t> base = ReadAddressEntry(s.form.FlashStartsAtEdit, s.MaxAddress, message);
    if (!base) {
        refuse(message);
        return false;
    }
    if (!s.flash_chosen || !s.HasFlash()) {
        s.flash_base_kept = s.form.FlashStartsAtEdit;  // accepted: no table to fit yet
        return true;
    }
    uint32_t chips = TIOUtils::StringToNumber(s.form.FlashChipsPerSectorComboBox);
    SectorTable table = BuildSectorTable(*s.flash_iniFile, s.FlashChipName(), chips, *base, s.MaxAddress);
    if (!table.fits) {
        refuse(FlashDoesNotFitMessage(s, s.FlashChipName()));
        return false;
    }
    // The table, the end address, the grid and the kept copies are updated together, and only
    // after the fit has succeeded.
    s.sectors = std::move(table);
    s.flash_end_address = s.sectors.end;
    s.sector_grid = SectorGridRows(s.sectors, s.AddressDigits());
    s.flash_base_kept = s.form.FlashStartsAtEdit;
    s.flash_chips_kept = s.form.FlashChipsPerSectorComboBox;
    return true;
}

// The width must be a positive multiple of 8 and the chip count positive. Example: 16 bits with 2
// chips asks RoutineBus for 4 bytes and 2 chips.
bool FlashBusDrivable(int32_t bits, int32_t chips) {
    return bits > 0 && chips > 0 && bits % 8 == 0 &&
           TFlashProbe::RoutineBus(static_cast<uint32_t>(bits / 8 * chips), static_cast<uint32_t>(chips));
}

bool CheckFlashBus(int32_t bits, int32_t chips) {
    if (FlashBusDrivable(bits, chips)) return true;
    ShowMessage(TFlashSteps::UnsupportedBusText(chips, bits));
    return false;
}

namespace {
// The chosen flash's width and chip count as the Flash page holds them make a bus the
// routines cannot drive (said by CheckFlashBus); false while either is no number yet.
bool FlashPageBusRefused(const MainState& s) {
    // Returns false before a chip is chosen, and also when the width or the count does not parse,
    // so no message is shown then.
    if (!s.flash_chosen) return false;
    const std::optional<int32_t> bits = TryStrToInt(s.form.FlashWidthComboBox);
    const std::optional<int32_t> chips = TryStrToInt(s.form.FlashChipsPerSectorComboBox);
    return bits && chips && !CheckFlashBus(*bits, *chips);
}
}  // namespace

void FlashChipsPerSectorComboBoxChange(MainState& s) {
    if (FlashPageBusRefused(s)) {
        // Restores the last accepted count, or "1" when none was kept.
        s.form.FlashChipsPerSectorComboBox = s.flash_chips_kept.empty() ? "1" : s.flash_chips_kept;
        return;
    }
    RebuildSectorTable(s);
}

void FlashWidthComboBoxChange(MainState& s) {
    // A refused width is put back only when a kept width exists; otherwise the new width is taken,
    // with its message already shown.
    if (FlashPageBusRefused(s) && !s.flash_width_kept.empty()) {
        s.form.FlashWidthComboBox = s.flash_width_kept;
        return;
    }
    s.flash_width_kept = s.form.FlashWidthComboBox;
    int32_t bits = StrToInt(s.form.FlashWidthComboBox);
    // The endian option is offered only for widths above 8 bits, and it is cleared on every
    // accepted width change.
    s.form.LittleEndianCheckBoxEnabled = bits > 8;
    s.form.LittleEndianCheckBox = false;
    s.flash_is_little_endian = false;
}

void FlashEEPROMPageExit(MainState& s) {
    // A combo box with nothing chosen leaves its summary as it was.
    if (!s.form.FlashWidthComboBox.empty()) s.form.FlashWidthEdit = s.form.FlashWidthComboBox;
    // The summaries are copied only from non-empty combo boxes.
    if (!s.form.FlashChipsPerSectorComboBox.empty())
        s.form.FlashChipsPerSectorEdit = s.form.FlashChipsPerSectorComboBox;
    // A flash base that is no address of this CPU is reported and the previous one kept.
    const std::optional<uint64_t> base = ParseNumberField(s.form.FlashStartsAtEdit, 8 * s.AddressBytes);
    if (!base) {
        ShowMessage(NumberFieldMessage(s.form.FlashStartsAtEdit));
    } else {
        s.form.FlashStartAddressEdit = TIOUtils::NumberToString(static_cast<int64_t>(*base), s.AddressDigits());
    }
    // The endian choice is copied whether or not the base was accepted.
    s.flash_is_little_endian = s.form.LittleEndianCheckBox;
}

void ApplyProtectRule(MainState& s) {
    s.form.buttons.ProtectWhyNot.clear();
    // Protect is off with an empty reason until a chip and flash.ini are both present.
    if (!s.flash_chosen || !s.HasFlash() || !s.flash_iniFile) {
        s.form.buttons.ProtectBtn = false;
        return;
    }
    s.form.buttons.ProtectBtn = HasProtectionSequence(*s.flash_iniFile, s.FlashCommandType());
    if (!s.form.buttons.ProtectBtn)
        s.form.buttons.ProtectWhyNot = "Protect does not serve this flash: its command section " +
                                       s.FlashCommandType() + " of flash.ini gives no GetProtection steps";
}

void ApplyToolRule(MainState& s, bool ready) {
    ButtonStates& b = s.form.buttons;
    b.FillWhyNot.clear();
    b.FlashIDsWhyNot.clear();
    // Reasons are set only when a flash and flash.ini are present; a button is on when `ready`
    // holds and its reason is empty.
    if (s.HasFlash() && s.flash_iniFile) {
        if (IsCmfVendor(s.FlashVendorName()))
            b.FillWhyNot = "Fill does not serve the on-chip CMF flash of the MPC5xx: program an image file there instead";
        if (!TFlashSteps::IdsReadable(*s.flash_iniFile, s.FlashCommandType()))
            b.FlashIDsWhyNot = "Flash ID does not serve this flash: its command section " + s.FlashCommandType() +
                               " of flash.ini gives no steps to read the IDs";
    }
    b.FillBtn = ready && b.FillWhyNot.empty();
    b.FlashIDsBtn = ready && b.FlashIDsWhyNot.empty();
}

void ApplyButtonRule(MainState& s) {
    ButtonStates& b = s.form.buttons;
    // Ready means both the CPU and the flash device fields are non-empty.
    bool ready = !s.form.CPUTypeEdit.empty() && !s.form.FlashDeviceEdit.empty();
    b.EraseFlashBtn = b.ProgramFlashBtn = b.ChecksumBtn = b.BlankCheckBtn = ready;
    b.TargetMemoryBtn = b.ResetTargetBtn = b.UploadFlashBtn = ready;
    ApplyToolRule(s, ready);
    // Verify is additionally kept off for CPU type 76.
    b.VerifyBtn = ready && s.CpuType() != 76;
}

// Example: "$10" and "  0x10" both give 16, "100d" gives 100, and a plain "100" gives 256 under
// hex input radix or 100 otherwise. A conversion error gives nullopt.
std::optional<uint64_t> ParseEntryQuiet(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    try {
        if (text[first] == '$') return static_cast<uint64_t>(StrToInt64(text));
        if (text.size() >= 3 && first + 1 < text.size() && text[first] == '0' &&
            (text[first + 1] == 'x' || text[first + 1] == 'X'))
            return static_cast<uint64_t>(StrToInt64("$" + text.substr(first + 2)));
        char last = text.back();
        // The trailing d marks decimal and is tested before the default radix, so it overrides a
        // hex input setting.
        if (last == 'd' || last == 'D')
            return static_cast<uint64_t>(StrToInt64(text.substr(first, text.size() - 1 - first)));
        if (TIOUtils::DefaultInputRadix() == HEX_RADIX)
            return static_cast<uint64_t>(StrToInt64("$" + text.substr(first)));
        return static_cast<uint64_t>(StrToInt64(text));
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

void ChangeHexPrefix(MainState& s, bool dollar, SettingsFile& settings) {
    // The prefix is set first so that every Redisplay below uses it.
    TIOUtils::SetDisplayHexAs(dollar ? DISPLAY_AS_DOLLAR : DISPLAY_AS_0x);
    s.form.DollarHexPrefixChecked = dollar;
    s.form.N0x1Checked = !dollar;

    const int digits = s.AddressDigits();
    Redisplay(s.form.TargetRamStartEdit, digits);
    Redisplay(s.form.FlashStartAddressEdit, digits);
    Redisplay(s.form.FlashStartsAtEdit, digits);
    // The kept copies are redisplayed too, so that a later refusal restores a text with the new
    // prefix.
    for (std::string* kept : {&s.ram_start_kept, &s.flash_base_kept})
        if (!kept->empty()) Redisplay(*kept, digits);
    std::string unused;
    // A readable flash start triggers a full rebuild, which redraws the grid; otherwise only the
    // existing grid is redrawn, and only when a chip is chosen.
    if (ReadAddressEntry(s.form.FlashStartsAtEdit, s.MaxAddress, unused))
        RebuildSectorTable(s);
    else if (s.flash_chosen)
        s.sector_grid = SectorGridRows(s.sectors, digits);  // same sectors, new prefix

    for (size_t r = 0; r < s.cpu_register_grid.size() && r < s.sim_register.size(); ++r) {
        auto& row = s.cpu_register_grid[r];
        // Two digits per register byte: a 4-byte register shows 8 digits in columns 1 and 2.
        int reg_digits = 2 * s.sim_register[r].Size;
        for (size_t col = 1; col <= 2 && col < row.size(); ++col) Redisplay(row[col], reg_digits);
    }
    // The prefix is saved after the display has been updated.
    settings.WriteHexPrefix(dollar);
}

std::optional<int> SequenceTimerIntervalFor(uint8_t code) {
    // Only the high nibble counts: 0x23 gives 2 ms, 0xC1 gives 1500 ms, and 0x51 gives nullopt.
    switch (code >> 4) {
        case 0x0: case 0x2: case 0x3: case 0x4: case 0x6: case 0xB: case 0xF:
            return 2;
        case 0xC:
            return 1500;
        default:
            return std::nullopt;
    }
}

void SetSequenceTimerInterval(MainState& s, uint8_t code) {
    if (auto interval = SequenceTimerIntervalFor(code)) s.SequenceTimerInterval = *interval;
}

void AfterCommunicationsDialog(MainState& s, bool confirmed, const LinkSettings& edited,
                               LinkBinder& link, SettingsFile& settings) {
    // The previous code is kept to decide whether the library must be bound again.
    uint8_t previous = s.link.CommPortId;
    if (confirmed) {
        s.link = edited;
        if (s.link.CommPortId != previous) {
            link.DisconnectFromDll();
            link.ConnectToDll(s.link.CommPortId, s.link.IPAddress, s.link.IPPort, s.link.BaudRate);
            SetSequenceTimerInterval(s, s.link.CommPortId);
        } else {
            // Same interface: the next open takes the address, port and baud rate
            // entered; the library stays bound.
            link.SetLinkAddress(s.link.IPAddress, s.link.IPPort, s.link.BaudRate);
        }
    }
    // The settings are written even after Cancel, and then they are the unchanged ones.
    settings.WriteLinkSettings(s.link);
    ApplyButtonRule(s);
}

}  // namespace bh
