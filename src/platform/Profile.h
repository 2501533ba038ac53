#pragma once
// Profile files (the settings file and the board configuration files).
// Sections and keys are compared without regard to case, the first match wins,
// surrounding blanks are trimmed, CR LF and LF both read. Every write goes to the
// file at once and atomically (temporary file + rename): an existing key is
// replaced in place, a new key is appended to its section, a missing section or
// file is created, every other line is kept.
#include <string>
#include <vector>

namespace bh {

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value, const std::string& file);
// Returns false when the file could not be written (the old file stays as it was).
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& file);

// Test hook: when set, a write stops after writing this many bytes of the
// temporary file, as if the process died there, and returns false.
void SetProfileWriteFaultForTest(long bytes_before_failure);  // -1 turns it off

}  // namespace bh
