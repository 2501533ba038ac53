#pragma once
// The settings file burnhaven.ini (section "Burnhaven"): link settings, the last board
// file, the hexadecimal prefix, the default file type and the last image and upload
// files. Every setting is written at the moment it changes; nothing is saved on exit.
#include <cstdint>
#include <string>
#include <vector>

#include "app/MainState.h"
#include "platform/Profile.h"

namespace bh {

inline constexpr const char* kSettingsSection = "Burnhaven";
inline constexpr const char* kSettingsFileName = "burnhaven.ini";

class SettingsFile {
public:
    // `folder`: the folder the program makes for the file when it is missing (the
    // configuration directory's); "" for a file whose folder is the user's.
    explicit SettingsFile(std::string path, std::string folder = "")
        : path_(std::move(path)), folder_(std::move(folder)) {}
    const std::string& Path() const { return path_; }

    // A settings file that is there but cannot be read (not a regular file, larger than
    // the profile bound, no permission) is reported once ("The settings cannot be read:
    // <why>. Using the default settings.") and true returned; every Read then gives its
    // default. A missing file is no problem: false.
    bool ReportUnreadable() const;
    std::string Read(const std::string& key, const std::string& default_value) const;
    // A settings folder that cannot be made is reported once ("The settings will not
    // be saved: cannot create the folder <folder>: <reason>.") and true returned.
    bool ReportUnsavable() const;
    // Writes one key at once. A file that cannot be written is reported
    // ("Unable to save <key> in <path>: <reason>"; the reason of a settings folder that
    // cannot be made is that, tried again at each write) and false returned.
    bool Write(const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& key, long value);

    // The six link settings with their defaults. "Tamblet" reads as "Tamblet Parallel"
    // (in memory only). A CommPortId or DebugClockDivisor key without a value takes its
    // default; a CommPortId, BaudRate or DebugClockDivisor text that is not a number is
    // reported and its default used, so start-up goes on.
    LinkSettings ReadLinkSettings() const;
    // Writes "CommMethod", "CommPortId", "IPAddress", "IPPort", "BaudRate",
    // "DebugClockDivisor" in this order, in one write; false when it failed (reported
    // once: "Unable to save the link settings in <path>: <reason>").
    bool WriteLinkSettings(const LinkSettings& link);

    // "ConfigurationFile": empty when none; a bare file name (no directory separator)
    // is taken from `home_directory`.
    std::string ReadConfigurationFile(const std::string& home_directory) const;
    bool WriteConfigurationFile(const std::string& path);

    // "HexPrefix": true only for the exact text "dollar".
    bool ReadHexPrefixIsDollar() const;
    bool WriteHexPrefix(bool dollar);  // "dollar" or "0x"

    // "DefaultFileType": ".s19", ".elf" or ".hex" (written, never read).
    bool WriteDefaultFileType(const std::string& extension);

    // "LastFile" (Program and Verify image) and "LastFileUpload" (upload output). The
    // launchers write only a file that was read (the image the dialog last scanned whole,
    // "" when it read none) or written (the file of a completed upload; none leaves
    // the key as it was).
    std::string ReadLastFile() const { return Read("LastFile", ""); }
    // The file type the Program and Verify dialogs offer: the extension of "LastFile"
    // read with the default "*.elf" (".elf" when the key is absent, empty when the file
    // name has no extension).
    std::string ReadLastFileType() const;
    bool WriteLastFile(const std::string& path) { return Write("LastFile", path); }
    std::string ReadLastFileUpload() const { return Read("LastFileUpload", ""); }
    bool WriteLastFileUpload(const std::string& path) { return Write("LastFileUpload", path); }

private:
    // Sets (or removes) the keys in one write; `what` names them in the message.
    bool WriteKeys(const std::string& what, const std::vector<ProfileKeyEdit>& edits);

    std::string path_, folder_;
};

// Joins the program's directory and a file name with one separator.
std::string JoinProgramPath(const std::string& home_directory, const std::string& name);

// Where the program's files are (cpu.ini, flash.ini, routine files, board and sample
// files), with a trailing "/": the program's directory when it holds cpu.ini (a build
// or a portable copy), else <program_dir>/../share/burnhaven/ when that holds it (an
// installed program), else the program's directory.
std::string DataDirectory(const std::string& program_dir);

// The settings file: burnhaven.ini beside the program when that directory is writable
// (a portable copy keeps its settings with it), else burnhaven/burnhaven.ini in the
// user's configuration directory ($XDG_CONFIG_HOME, else $HOME/.config), so that an
// installed program can save its settings.
std::string SettingsFilePath(const std::string& program_dir);
// The same rule with the answers given: `writable` for the program's directory and the
// two environment values (null when unset).
std::string SettingsFilePath(const std::string& program_dir, bool writable, const char* xdg_config_home,
                             const char* home);
// The folder the program makes for the settings file `settings_path` found by
// SettingsFilePath(program_dir): its configuration folder, or "" beside the program.
std::string SettingsFolder(const std::string& program_dir, const std::string& settings_path);
// Makes `folder` (and the folders above it) when missing: "" when it is there, else why
// not ("cannot create the folder <folder>: <reason>").
std::string MakeSettingsFolder(const std::string& folder);
// True when a file can be created in `dir` (tried, not guessed from permission bits).
bool DirectoryWritable(const std::string& dir);

}  // namespace bh
