#pragma once
// Profile files (the settings file and the board configuration files).
// Sections and keys are compared without regard to case, the first match wins,
// surrounding blanks are trimmed, and a value in matching quotes ("..." or '...')
// reads without them; lines end at CR LF, LF or a lone CR. Every write goes to the
// file at once and atomically (temporary file + rename): an existing key is
// replaced in place, a new key is appended to its section (with the file's own line
// end), a missing section or file is created, every other line is kept. A value with
// blanks at either end, or in matching quotes, is written in double quotes, so every
// value reads back as written. A write first removes the temporary files that
// interrupted writes of the same file left behind. A write reads, changes and replaces
// the file under the write lock of its folder (AtomicFile.h FolderLock), waiting at
// most 2 seconds for another process saving there ("another process is saving <file>
// (waited 2.0 seconds)"), so no key another process saved meanwhile is lost.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bh {

// Profile files are small: a larger one (or anything but a regular file, such as a FIFO
// or a device a link names) is not read. Reads then give their defaults and writes
// fail with the reason.
inline constexpr size_t kMaxProfileBytes = size_t{1} << 20;

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value, const std::string& file);
// Returns false when the file could not be written (the old file stays as it was);
// ProfileWriteError() then says why.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& file);

// One key of a batch write: a value to set, or nullopt to remove the key.
struct ProfileKeyEdit {
    std::string key;
    std::optional<std::string> value;
};
// Applies every edit to `section` and writes the file once, atomically: either all
// edits reach the file or (false) the old file stays as it was. Keys not named and
// comment lines are kept; a removed key takes its whole line with it.
// `accept`, when given, sees the whole new text first: false writes nothing and returns
// false (ProfileWriteError() is then empty; the caller says why).
bool WritePrivateProfileKeys(const std::string& section, const std::vector<ProfileKeyEdit>& edits,
                             const std::string& file,
                             const std::function<bool(const std::string& text)>& accept = nullptr);

// Every key of `section` with its value, in file order (a key named twice keeps its
// first value, as a lookup would find it). False when the file cannot be read; a
// file without the section gives true and an empty list.
bool ReadPrivateProfileSection(const std::string& section, const std::string& file,
                               std::vector<std::pair<std::string, std::string>>& keys);
// The same from the text of a file.
void ReadPrivateProfileSectionText(const std::string& section, const std::string& text,
                                   std::vector<std::pair<std::string, std::string>>& keys);

// Why `file` cannot be read ("<file> is not a regular file", "<file> is larger than
// 1024 KB", "cannot read <file>: Permission denied"); "" when it reads or is missing.
std::string ProfileReadProblem(const std::string& file);

// Why the last failed write of the calling thread failed, with the system's reason
// (for example "cannot create a file in /dir: Permission denied").
std::string ProfileWriteError();

// Test hook: how long a write waits for another process saving into the same folder
// (-1: the program's 2 seconds).
void SetProfileLockWaitForTest(int wait_ms);

// Test hook: when set, a write stops after writing this many bytes of the
// temporary file, as if the process died there, and returns false.
void SetProfileWriteFaultForTest(long bytes_before_failure);  // -1 turns it off

}  // namespace bh
