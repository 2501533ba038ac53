#pragma once
// Board configuration files (.kvr): one [SETUP] section holding the whole board
// description (CPU and flash chip, addresses, flash geometry, changed configuration
// registers, memory-write rows, TLB entries, scan chain, target-specific settings).
//
// Reading parses and checks the whole file into a staging description first; only a
// file that is valid throughout is applied to the window, so a bad file changes
// nothing. Saving checks and commits the pages, then writes every key in one atomic
// write through the profile-file seam: keys the description no longer holds are
// removed, keys this program never writes and comments are kept.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/MainState.h"
#include "app/Settings.h"
#include "platform/Profile.h"

class TTargetComm;

namespace bh {

inline constexpr const char* kBoardSection = "SETUP";
inline constexpr const char* kBoardCaption = "Korvane Flash Memory Programmer - ";
// Devices a scan chain may hold.
constexpr int kMaxChainDevices = 201;

// Everything a board file describes, checked against the device tables.
struct BoardDescription {
    std::string CpuVendor, CpuChip, CpuEndian;
    std::string FlashVendor, FlashChip;
    uint64_t RamAddress = 0;
    uint64_t FlashAddress = 0;
    std::string FlashWidth = "8";
    std::string FlashChipsPerSector = "1";
    bool LittleEndian = false;
    std::vector<std::pair<size_t, uint64_t>> SimValues;  // register index (0-based), value
    std::vector<TSimRegister> Memory;
    std::vector<TTlbEntry> Tlb;
    std::vector<TScanChainEntry> Chain;  // ScanChainCount entries
    int ActiveCpu = 0;
    TargetSettings Target;               // Target.XmonAddress: -1 = worked out from the flash
};

// "<file> is not a valid configuration file: <key>".
std::string NotValidConfigText(const std::string& file, const std::string& key);

// The "<vendor>:<chip>" of an older numeric scan-chain CPU code, or nullopt.
std::optional<std::string> ChainCpuForCode(int code);

// Reads and checks the whole file. On the first problem its message is shown and
// nullopt returned; the state is never changed.
std::optional<BoardDescription> ParseBoardFile(const MainState& s, const std::string& path);
// The same for the [SETUP] keys of a file named `path`.
std::optional<BoardDescription> ParseBoardKeys(const MainState& s, const std::string& path,
                                               const std::vector<std::pair<std::string, std::string>>& keys);

// Applies a checked description: CPU and flash selection, pages, grids, chain,
// target-specific settings, the file name shown, the operation buttons and the
// Program/Verify defaults.
void ApplyBoardDescription(MainState& s, TTargetComm& comm, const BoardDescription& d, const std::string& path);

// Parse, then apply. False (nothing changed) when the file was refused.
bool ReadConfigFile(MainState& s, TTargetComm& comm, const std::string& path);

// File > Open: a file that does not exist is reported ("<file> does not exist, open
// aborted"); a file read whole is recorded as "ConfigurationFile".
bool OpenConfigFile(MainState& s, TTargetComm& comm, SettingsFile& settings, const std::string& path);
// Where the open dialog starts: the directory of the recorded board file, else the
// program's directory.
std::string ConfigFileInitialDirectory(const MainState& s, const SettingsFile& settings);

// The edits that write the state's description over a file whose [SETUP] keys are
// `existing` (the pages must have been committed).
std::vector<ProfileKeyEdit> BoardFileEdits(const MainState& s,
                                           const std::vector<std::pair<std::string, std::string>>& existing);

// File > Save: checks every page (message, false, nothing written), commits the pages,
// writes the file atomically and records it as the current file and as
// "ConfigurationFile". The new text is first read back by the reader: a text the
// reader would refuse is not written. A failed or refused write leaves the old file
// and reports "Unable to save <file>: <reason>" (for a refused text the reason is the
// reader's own message).
bool SaveConfigFile(MainState& s, TTargetComm& comm, SettingsFile& settings, const std::string& path);

}  // namespace bh
