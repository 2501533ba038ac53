/*
 * Locates and reads the program's settings file. DataDirectory picks the folder holding cpu.ini.
 * SettingsFilePath puts burnhaven.ini beside the program when a test file can be created there,
 * otherwise under the user's configuration directory, and SettingsFolder names the folder that
 * then has to be made. SettingsFile reads and writes keys of the one kSettingsSection through the
 * profile functions. Link values that fail checks are reported and replaced, so start-up
 * continues. Every write goes through WriteKeys, which tries again to make the settings folder
 * before writing, so a folder that could not be made earlier may still work later.
 */
#include "app/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/CpDialog.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "platform/Profile.h"

namespace bh {
namespace {

// Only shows the message; the caller must put the fallback value in place itself.
void ReportInvalid(const std::string& key, const std::string& text, const std::string& path,
                   const std::string& used) {
    ShowMessage("Invalid " + key + " '" + text + "' in " + path + ". Using " + used + ".");
}

// Either separator counts on any platform, so "boards\\x.cfg" is kept as given just as
// "boards/x.cfg" is.
bool HasDirectory(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

}  // namespace

// An empty directory returns the name unchanged, with no separator in front. For example,
// "/opt/bh" + "a.ini" gives "/opt/bh/a.ini", while "/opt/bh/" + "a.ini" gives no doubled
// separator. Joining with "" yields the directory with a trailing separator, which DataDirectory
// and SettingsFolder rely on.
std::string JoinProgramPath(const std::string& home_directory, const std::string& name) {
    if (home_directory.empty()) return name;
    char last = home_directory.back();
    if (last == '/' || last == '\\') return home_directory + name;
    return home_directory + "/" + name;
}

std::string DataDirectory(const std::string& program_dir) {
    namespace fs = std::filesystem;
    // An empty program directory becomes "./". Joining with "" ensures a trailing separator, so
    // "cpu.ini" can be appended directly.
    const std::string own = JoinProgramPath(program_dir.empty() ? "./" : program_dir, "");
    std::error_code ec;
    // The error_code overload turns a failure such as no permission into "not there" instead of an
    // exception.
    if (fs::exists(own + "cpu.ini", ec)) return own;
    const std::string installed = own + "../share/burnhaven/";
    if (fs::exists(installed + "cpu.ini", ec)) {
        // Resolves the "..", so a program in "/usr/bin" gets "/usr/share/burnhaven/". If resolving
        // fails, the unresolved text, which already ends in "/", is returned.
        const fs::path canonical = fs::weakly_canonical(installed, ec);
        return ec ? installed : JoinProgramPath(canonical.string(), "");
    }
    // Falls back to the program's own directory even when cpu.ini is missing there, so later file
    // opens report the missing file.
    return own;
}

bool DirectoryWritable(const std::string& dir) {
    // The process id in the probe's name keeps two running copies from clashing on the exclusive
    // create.
    const std::string probe = JoinProgramPath(dir, ".burnhaven-write-test-" + std::to_string(::getpid()));
    // O_EXCL makes an existing file of that name count as "not writable" rather than being opened
    // and then deleted.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string SettingsFilePath(const std::string& program_dir, bool writable, const char* xdg_config_home,
                             const char* home) {
    // A writable program directory wins over both environment values.
    if (writable) return JoinProgramPath(program_dir, kSettingsFileName);
    std::string config;
    // XDG_CONFIG_HOME is used only when it is an absolute path; an empty or relative value falls
    // through to HOME.
    if (xdg_config_home && xdg_config_home[0] == '/') config = xdg_config_home;
    else if (home && *home) config = JoinProgramPath(home, ".config");
    else return JoinProgramPath(program_dir, kSettingsFileName);  // nowhere better to look
    // Example: HOME "/home/u" with no XDG value gives "/home/u/.config/burnhaven/burnhaven.ini".
    return JoinProgramPath(JoinProgramPath(config, "burnhaven"), kSettingsFileName);
}

std::string SettingsFilePath(const std::string& program_dir) {
    const std::string path =
        SettingsFilePath(program_dir, DirectoryWritable(program_dir), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    // The configuration directory may not exist yet: the first write needs it (start-up
    // names a folder that cannot be made).
    (void)MakeSettingsFolder(SettingsFolder(program_dir, path));
    // The path is returned even when the folder could not be made; that failure surfaces later
    // through ReportUnsavable or WriteKeys.
    return path;
}

std::string SettingsFolder(const std::string& program_dir, const std::string& settings_path) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(settings_path).parent_path();
    // The trailing separator added by the join is stripped by parent_path: "/opt/bh" becomes
    // "/opt/bh/" and then "/opt/bh", and an empty directory ends as ".".
    const fs::path own = fs::path(JoinProgramPath(program_dir.empty() ? "." : program_dir, "")).parent_path();
    // The comparison is purely textual after normalisation, so symlinks are not resolved. It
    // returns "" for a file beside the program, and MakeSettingsFolder then creates nothing.
    return folder.lexically_normal() == own.lexically_normal() ? "" : folder.string();
}

std::string MakeSettingsFolder(const std::string& folder) {
    std::error_code ec;
    // An empty name means there is nothing to make, and an existing directory is accepted as is.
    if (folder.empty() || std::filesystem::is_directory(folder, ec)) return "";
    std::filesystem::create_directories(folder, ec);
    // Checks again, because something other than a directory may hold the name; when no error code
    // was set, the reason given is "Not a directory".
    if (!ec && std::filesystem::is_directory(folder, ec)) return "";
    return "cannot create the folder " + folder + ": " + (ec ? ec.message() : std::string("Not a directory"));
}

bool SettingsFile::ReportUnsavable() const {
    const std::string problem = MakeSettingsFolder(folder_);
    if (problem.empty()) return false;
    ShowMessage("The settings will not be saved: " + problem + ".");
    return true;
}

bool SettingsFile::ReportUnreadable() const {
    // An empty problem covers both a readable file and a missing one.
    const std::string problem = ProfileReadProblem(path_);
    if (problem.empty()) return false;
    ShowMessage("The settings cannot be read: " + problem + ". Using the default settings.");
    return true;
}

std::string SettingsFile::Read(const std::string& key, const std::string& default_value) const {
    // Every key lives in the single kSettingsSection.
    return GetPrivateProfileString(kSettingsSection, key, default_value, path_);
}

bool SettingsFile::Write(const std::string& key, const std::string& value) {
    // The key name doubles as the "what" of the failure message.
    return WriteKeys(key, {ProfileKeyEdit{key, value}});
}

bool SettingsFile::WriteKeys(const std::string& what, const std::vector<ProfileKeyEdit>& edits) {
    // A folder that could not be made is the reason, not the file missing in it (and
    // it may be there by now).
    std::string problem = MakeSettingsFolder(folder_);
    // The profile write runs only once the folder exists; when it fails, ProfileWriteError
    // supplies the reason.
    if (problem.empty()) {
        if (WritePrivateProfileKeys(kSettingsSection, edits, path_)) return true;
        problem = ProfileWriteError();
    }
    // Shown once per failed call, so a caller writing several single keys can show several
    // messages.
    ShowError("Unable to save " + what + " in " + path_ + ": " + problem);
    return false;
}

bool SettingsFile::WriteInteger(const std::string& key, long value) {
    return Write(key, std::to_string(value));
}

LinkSettings SettingsFile::ReadLinkSettings() const {
    LinkSettings link;
    // An absent key reads as "USB".
    link.CommMethod = Read("CommMethod", "USB");
    // The alias is replaced only in memory; the file keeps "Tamblet" until WriteLinkSettings
    // writes the link settings back.
    if (link.CommMethod == "Tamblet") link.CommMethod = "Tamblet Parallel";
    if (!KnownCommMethod(link.CommMethod)) {
        ReportInvalid("CommMethod", link.CommMethod, path_, "USB");
        link.CommMethod = "USB";
    }

    // An integer key written without a value reads as its default, as absent keys do.
    std::string port = Read("CommPortId", "48");
    if (port.empty()) port = "48";
    // Only the low 8 bits are kept: "300" gives 300 & 0xFF = 44.
    if (auto v = TryStrToInt(port))
        link.CommPortId = static_cast<uint8_t>(*v & 0xFF);
    else
        ReportInvalid("CommPortId", port, path_, "48");

    // Both network values are kept as text without checks.
    link.IPAddress = Read("IPAddress", "");
    link.IPPort = Read("IPPort", "");

    // The link converts the baud rate when it binds; a text it cannot convert must not
    // stop the program from starting.
    std::string baud = Read("BaudRate", "115200");
    // Zero and negative rates are refused as well. The accepted text itself is stored, not a
    // number rebuilt from it.
    auto b = TryStrToInt(baud);
    if (b && *b > 0) {
        link.BaudRate = baud;
    } else {
        ReportInvalid("BaudRate", baud, path_, "115200");
        link.BaudRate = "115200";
    }

    std::string divisor = Read("DebugClockDivisor", "1");
    if (divisor.empty()) divisor = "1";
    // Only the low 16 bits are kept: "70000" gives 70000 & 0xFFFF = 4464.
    if (auto v = TryStrToInt(divisor))
        link.DebugClockDivisor = static_cast<uint16_t>(*v & 0xFFFF);
    else
        ReportInvalid("DebugClockDivisor", divisor, path_, "1");
    return link;
}

bool SettingsFile::WriteLinkSettings(const LinkSettings& link) {
    // std::to_string promotes the uint8_t, so CommPortId is written as a decimal number, not as a
    // character.
    return WriteKeys("the link settings", {{"CommMethod", link.CommMethod},
                                           {"CommPortId", std::to_string(link.CommPortId)},
                                           {"IPAddress", link.IPAddress},
                                           {"IPPort", link.IPPort},
                                           {"BaudRate", link.BaudRate},
                                           {"DebugClockDivisor", std::to_string(link.DebugClockDivisor)}});
}

std::string SettingsFile::ReadConfigurationFile(const std::string& home_directory) const {
    // A value containing a separator is returned as it is, whether absolute or relative. A bare
    // name is joined: "board.cfg" with "/opt/bh" gives "/opt/bh/board.cfg".
    std::string value = Read("ConfigurationFile", "");
    if (value.empty() || HasDirectory(value)) return value;
    return JoinProgramPath(home_directory, value);
}

bool SettingsFile::WriteConfigurationFile(const std::string& path) {
    return Write("ConfigurationFile", path);
}

// An absent key or any other text, including "0x", reads as false.
bool SettingsFile::ReadHexPrefixIsDollar() const { return Read("HexPrefix", "") == "dollar"; }

bool SettingsFile::WriteHexPrefix(bool dollar) { return Write("HexPrefix", dollar ? "dollar" : "0x"); }

bool SettingsFile::WriteDefaultFileType(const std::string& extension) {
    return Write("DefaultFileType", extension);
}

std::string SettingsFile::ReadLastFileType() const {
    // The "*.elf" default makes an absent key give ".elf".
    std::string file = Read("LastFile", "*.elf");
    size_t slash = file.find_last_of("/\\");
    size_t dot = file.find_last_of('.');
    // A dot that lies only in a directory part gives "". Otherwise the last extension is kept:
    // "/a.b/file" gives "", "img.s19" gives ".s19" and "x.tar.gz" gives ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return file.substr(dot);
}

}  // namespace bh
