#pragma once
// What the main window does, apart from its widgets: start-up, the flash selection on
// the Flash page, the sector grid, the button rule, the hexadecimal prefix change, the
// sequence timer interval and the settings written around the communications dialog.
// Every function works on MainState only; the window shows the state afterwards.
#include <cstdint>
#include <optional>
#include <string>

#include "app/MainState.h"
#include "app/Settings.h"

namespace bh {

// Binding of the driver library (the command link in the program, a recorder in tests).
class LinkBinder {
public:
    virtual ~LinkBinder() = default;
    virtual bool ConnectToDll(uint8_t code, const std::string& ip_address,
                              const std::string& ip_port, const std::string& baud_rate) = 0;
    virtual void DisconnectFromDll() = 0;
    // The interface's address, port and baud rate for the next open, the binding kept.
    virtual void SetLinkAddress(const std::string& ip_address, const std::string& ip_port,
                                const std::string& baud_rate) = 0;
};

// ---- Start-up ----

enum class StartupResult { Ok, MissingFile };

struct StartupOutcome {
    StartupResult result = StartupResult::Ok;
    std::string missing_path;       // the first missing description file
    std::string configuration_file; // board file to read now ("" = none)
};

// The text shown when a description file is missing.
std::string MissingFileText(const std::string& path);

// Sets the state up as the window's creation does, in this order: defaults, paths from
// `program_dir`, the missing-file check (cpu.ini first, then flash.ini: the message,
// and nothing further is done), the device tables, the link settings and the binding,
// the board file named in the settings, the timer interval, the number formats, the
// hexadecimal prefix and the button rule. Reading the board file is the caller's.
StartupOutcome StartUp(MainState& s, const std::string& program_dir, LinkBinder& link);

// Exit code of the program when start-up found a description file missing.
constexpr int kExitMissingFile = 2;

// ---- Flash page ----

// The width chosen from a rebuilt width list: the last item equal to `remembered`,
// otherwise the last item; -1 for an empty list.
int ChooseWidthIndex(const std::vector<std::string>& items, const std::string& remembered);

// Rows of the sector grid for a table ("Sector", "Size", "Starts At").
GridRows SectorGridRows(const SectorTable& table, int address_digits);

// A click in the flash tree. `vendor`/`chip` are the texts of the chip node's parent
// and of the node; a vendor node or no node passes an empty `chip`.
// The chip is looked up first: when the lookup fails (message shown) the previous
// selection and everything on screen stay as they were and false is returned.
bool FlashOutlineClick(MainState& s, const std::string& vendor, const std::string& chip);

// Sector grid and flash_end_address for the chosen chip, with the base of
// FlashStartsAtEdit and the chips of FlashChipsPerSectorComboBox. Does nothing before
// a flash chip was chosen.
// A flash start the CPU does not have, or a flash that does not fit below the top of
// the address space, is refused with a message; the previous start and chips stay.
// False when refused.
bool RebuildSectorTable(MainState& s);
// The message for a chip whose sectors would pass the top of the address space.
std::string FlashDoesNotFitMessage(const MainState& s, const std::string& chip);
inline bool FlashStartsAtEditExit(MainState& s) { return RebuildSectorTable(s); }

// Whether the routines can drive a flash bus of `chips` chips of `bits` bits
// (TFlashProbe::RoutineBus).
bool FlashBusDrivable(int32_t bits, int32_t chips);
// The flash starts on a whole bus word: a multiple of the bus width (`chips` chips of
// `bits` side by side). FlashBusWidthText names that width: "2 bytes (16 bits)".
bool FlashStartOnBus(uint64_t base, int32_t bits, int32_t chips);
std::string FlashBusWidthText(int32_t bits, int32_t chips);
// FlashBusDrivable; when it is not, "Unsupported flash bus : <chips> chips of <bits>
// bits" is shown and the answer is false.
bool CheckFlashBus(int32_t bits, int32_t chips);

// A chip count that makes a bus the routines cannot drive (with the chosen width) is
// refused with its message and the previous count stays; otherwise the sector table
// is rebuilt.
void FlashChipsPerSectorComboBoxChange(MainState& s);

// "Endian Changed" is offered for widths above 8 bits and cleared on every change. A
// width that makes a bus the routines cannot drive is refused the same way.
void FlashWidthComboBoxChange(MainState& s);

// Leaving the Flash page: the Program page's summary takes the width, the chips per
// bus, the flash start (shown with 2 x AddressBytes digits) and "Endian Changed".
void FlashEEPROMPageExit(MainState& s);

// Protect follows the chosen chip's command section.
void ApplyProtectRule(MainState& s);

// ---- Buttons ----

// Fill and Flash ID, one rule for the CPU choice, the flash choice and the page
// changes: Fill does not serve the MPC5xx on-chip CMF flash (the vendors "MotCMF",
// "MotC3F", "MotCMFI"); Flash ID serves only chips whose IDs can be read
// (TFlashSteps::IdsReadable); Upload does not serve a flash starting above $FFFFFFFF
// (its S3 records hold 32-bit addresses). Why a tool does not serve the flash is kept
// for the button's tips (FillWhyNot, FlashIDsWhyNot, UploadWhyNot; empty: it serves
// it). `ready` is false
// while no CPU or no flash chip is chosen.
void ApplyToolRule(MainState& s, bool ready);
// Why Upload does not serve the chosen flash ("" when it does).
std::string UploadWhyNotText(const MainState& s);

// The operation buttons: all disabled while no CPU or no flash chip is chosen; else
// enabled, except Fill and Flash ID where ApplyToolRule says so and Verify for CPU
// type 76. Protect is not touched.
void ApplyButtonRule(MainState& s);
inline void ProgramPageChange(MainState& s) { ApplyButtonRule(s); }

// ---- Number display ----

// Parses an address entry by the number-entry rules without any message; nullopt for a
// blank or invalid text.
std::optional<uint64_t> ParseEntryQuiet(const std::string& text);

// The "$" (dollar) or "0x" prefix menu items: sets the prefix, re-displays the address
// edits with 2 x AddressBytes digits and the register grid with 2 x size digits (blank
// or invalid texts stay as they are), rebuilds the sector grid and writes "HexPrefix".
void ChangeHexPrefix(MainState& s, bool dollar, SettingsFile& settings);

// ---- Link ----

// Interval of SequenceTimer for an interface code: 2 ms or 1500 ms, or nullopt when
// the code leaves it unchanged.
std::optional<int> SequenceTimerIntervalFor(uint8_t code);
void SetSequenceTimerInterval(MainState& s, uint8_t code);

// After the communications dialog closed: takes the edited settings when it was
// confirmed, binds again only when the interface code changed, writes the six
// settings (also after Cancel) and applies the button rule.
void AfterCommunicationsDialog(MainState& s, bool confirmed, const LinkSettings& edited,
                               LinkBinder& link, SettingsFile& settings);

}  // namespace bh
