#include "platform/Profile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <unordered_set>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace bh {
namespace {

std::atomic<long> g_write_fault{-1};
// How long a write waits for another process saving into the same folder.
constexpr int kLockWaitMs = 2000;
std::atomic<int> g_lock_wait_ms{kLockWaitMs};
// Serialises read-modify-write cycles within the process.
std::mutex g_write_mutex;
// Why the last write of this thread failed.
thread_local std::string g_write_error;

bool Fail(const std::string& why) {
    g_write_error = why;
    return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\r\n", "\n" or "" (last line without one)
};

enum class Kind { Other, Header, Key };

struct Parsed {
    Kind kind = Kind::Other;
    std::string name;   // section name or key, trimmed
    std::string value;  // key value, trimmed
};

Parsed Classify(const std::string& text) {
    Parsed p;
    const std::string t = Trim(text);
    if (t.empty() || t[0] == ';') return p;
    if (t[0] == '[') {
        size_t close = t.find(']');
        p.kind = Kind::Header;
        p.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return p;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) return p;
    p.kind = Kind::Key;
    p.name = Trim(t.substr(0, eq));
    p.value = Trim(t.substr(eq + 1));
    // A value in matching quotes reads without them (that is how blanks at its ends,
    // which reading trims otherwise, are written).
    if (p.value.size() >= 2 && (p.value[0] == '"' || p.value[0] == '\'') && p.value.back() == p.value[0])
        p.value = p.value.substr(1, p.value.size() - 2);
    return p;
}

// The text written for `value` so that it reads back exactly.
std::string Quoted(const std::string& value) {
    const bool blank_end = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
    const bool in_quotes = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
    return blank_end || in_quotes ? "\"" + value + "\"" : value;
}

// Lines end at CR LF, LF or a lone CR; each keeps its own line end. A byte-order mark
// at the start stands as a line of its own without a line end: no rule reads it (it is
// neither header, key nor blank), so reads take the file as if it were absent and a
// write keeps it in front of the first line.
std::vector<Line> SplitLines(const std::string& bytes) {
    std::vector<Line> lines;
    size_t start = ByteOrderMarkLength(bytes);
    if (start > 0) lines.push_back(Line{bytes.substr(0, start), ""});
    while (start < bytes.size()) {
        const size_t stop = bytes.find_first_of("\r\n", start);
        Line line;
        if (stop == std::string::npos) {
            line.text.assign(bytes, start, std::string::npos);
            start = bytes.size();
        } else {
            line.text.assign(bytes, start, stop - start);
            const bool crlf = bytes[stop] == '\r' && stop + 1 < bytes.size() && bytes[stop + 1] == '\n';
            line.eol = crlf ? "\r\n" : std::string(1, bytes[stop]);
            start = stop + line.eol.size();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

enum class ReadResult { Ok, Missing, Error };

// Reads a profile file whole (at most kMaxProfileBytes, a regular file only);
// `problem` says why it was not read.
ReadResult ReadFileBytes(const std::string& path, std::string& out, ReadProblem& problem) {
    problem = ReadRegularFile(path, kMaxProfileBytes, out);
    if (!problem) return ReadResult::Ok;
    return problem.kind == ReadProblem::Missing ? ReadResult::Missing : ReadResult::Error;
}

ReadResult ReadFileBytes(const std::string& path, std::string& out) {
    ReadProblem problem;
    return ReadFileBytes(path, out, problem);
}

// Index of the first header naming `section`, or -1.
long FindSection(const std::vector<Line>& lines, const std::string& section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        Parsed p = Classify(lines[i].text);
        if (p.kind == Kind::Header && SameText(p.name, section)) return static_cast<long>(i);
    }
    return -1;
}

// End (exclusive) of the section whose header is at `header`.
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && Classify(lines[i].text).kind != Kind::Header) ++i;
    return i;
}

// Replaces `path` with `bytes` in one atomic write.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
    AtomicFile file;
    if (!file.Open(path)) return Fail(file.Error());
    const long fault = g_write_fault.load();
    if (fault >= 0) {
        // The process dies here: the temporary stays behind.
        (void)file.Write(std::string_view(bytes).substr(0, std::min(bytes.size(), static_cast<size_t>(fault))));
        file.Abandon();
        return Fail("the write was interrupted");
    }
    if (!file.Write(bytes) || !file.Commit()) return Fail(file.Error());
    return true;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& default_value, const std::string& file) {
    std::string bytes;
    if (ReadFileBytes(file, bytes) != ReadResult::Ok) return default_value;
    const std::vector<Line> lines = SplitLines(bytes);
    const std::string wanted_section = Trim(section), wanted_key = Trim(key);
    const long header = FindSection(lines, wanted_section);
    if (header < 0) return default_value;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines.size(); ++i) {
        Parsed p = Classify(lines[i].text);
        if (p.kind == Kind::Header) break;
        if (p.kind == Kind::Key && SameText(p.name, wanted_key)) return p.value;
    }
    return default_value;
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& file) {
    return WritePrivateProfileKeys(section, {ProfileKeyEdit{key, value}}, file);
}

namespace {

// Sets (or removes) one key of `section` in `lines`; `eol` ends new lines.
void ApplyKeyEdit(std::vector<Line>& lines, const std::string& wanted_section, const ProfileKeyEdit& edit,
                  const std::string& eol) {
    const std::string wanted_key = Trim(edit.key);
    const long header = FindSection(lines, wanted_section);
    if (header >= 0) {
        const size_t end = SectionEnd(lines, static_cast<size_t>(header));
        for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
            Parsed p = Classify(lines[i].text);
            if (p.kind != Kind::Key || !SameText(p.name, wanted_key)) continue;
            if (!edit.value) {
                lines.erase(lines.begin() + static_cast<long>(i));
                return;
            }
            // Keep the key as the file spells it.
            const std::string& text = lines[i].text;
            size_t b = 0;
            while (b < text.size() && IsBlank(text[b])) ++b;
            lines[i].text = text.substr(b, text.find('=') - b);
            while (!lines[i].text.empty() && IsBlank(lines[i].text.back())) lines[i].text.pop_back();
            lines[i].text += "=" + Quoted(*edit.value);
            return;
        }
        if (!edit.value) return;
        // After the section's last non-blank line.
        size_t at = end;
        while (at > static_cast<size_t>(header) + 1 && Trim(lines[at - 1].text).empty()) --at;
        if (lines[at - 1].eol.empty()) lines[at - 1].eol = eol;
        lines.insert(lines.begin() + static_cast<long>(at), Line{wanted_key + "=" + Quoted(*edit.value), eol});
        return;
    }
    if (!edit.value) return;
    if (!lines.empty()) {
        if (lines.back().eol.empty()) lines.back().eol = eol;
        if (!Trim(lines.back().text).empty()) lines.push_back(Line{"", eol});
    }
    lines.push_back(Line{"[" + wanted_section + "]", eol});
    lines.push_back(Line{wanted_key + "=" + Quoted(*edit.value), eol});
}

}  // namespace

bool WritePrivateProfileKeys(const std::string& section, const std::vector<ProfileKeyEdit>& edits,
                             const std::string& file, const std::function<bool(const std::string& text)>& accept) {
    const std::string wanted_section = Trim(section);
    // Text that would break the line structure is refused rather than written.
    if (wanted_section.find(']') != std::string::npos || HasLineBreak(section))
        return Fail("the section name [" + section + "] cannot be written");
    for (const ProfileKeyEdit& edit : edits) {
        const std::string wanted_key = Trim(edit.key);
        if (wanted_key.empty() || wanted_key[0] == '[' || wanted_key[0] == ';' ||
            wanted_key.find('=') != std::string::npos || HasLineBreak(edit.key))
            return Fail("the key name '" + edit.key + "' cannot be written");
        if (edit.value && HasLineBreak(*edit.value))
            return Fail("the value of " + wanted_key + " holds a line break");
    }

    std::lock_guard lock(g_write_mutex);
    // Write through a symbolic link to the file it names (a loop of links is named by
    // the writer).
    std::string path = WrittenFile(file);
    if (path.empty()) path = file;
    // The old text is read, changed and replaced while no other process of the program
    // writes into the folder: a key another process saved meanwhile is kept.
    FolderLock folder;
    const int wait_ms = g_lock_wait_ms.load();
    if (!folder.Acquire(path, wait_ms))
        return Fail("another process is saving " + path + " (waited " + std::to_string(wait_ms / 1000) + "." +
                    std::to_string(wait_ms % 1000 / 100) + " seconds)");

    std::string bytes;
    ReadProblem problem;
    if (ReadFileBytes(path, bytes, problem) == ReadResult::Error) return Fail(problem.Text(path));
    std::vector<Line> lines = SplitLines(bytes);
    std::string eol = "\n";
    for (const Line& l : lines) {
        if (!l.eol.empty()) {
            eol = l.eol;
            break;
        }
    }
    for (const ProfileKeyEdit& edit : edits) ApplyKeyEdit(lines, wanted_section, edit, eol);

    std::string out;
    out.reserve(bytes.size() + 64);
    for (const Line& l : lines) {
        out += l.text;
        out += l.eol;
    }
    if (accept && !accept(out)) return Fail("");
    // The writer follows the links itself, and names a link that leads nowhere.
    return ReplaceFile(file, out);
}

bool ReadPrivateProfileSection(const std::string& section, const std::string& file,
                               std::vector<std::pair<std::string, std::string>>& keys) {
    keys.clear();
    std::string bytes;
    if (ReadFileBytes(file, bytes) != ReadResult::Ok) return false;
    ReadPrivateProfileSectionText(section, bytes, keys);
    return true;
}

void ReadPrivateProfileSectionText(const std::string& section, const std::string& bytes,
                                   std::vector<std::pair<std::string, std::string>>& keys) {
    keys.clear();
    const std::vector<Line> lines = SplitLines(bytes);
    const long header = FindSection(lines, Trim(section));
    if (header < 0) return;
    std::unordered_set<std::string> seen;
    for (size_t i = static_cast<size_t>(header) + 1; i < lines.size(); ++i) {
        Parsed p = Classify(lines[i].text);
        if (p.kind == Kind::Header) break;
        if (p.kind != Kind::Key) continue;
        std::string folded = p.name;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (seen.insert(folded).second) keys.emplace_back(p.name, p.value);
    }
}

std::string ProfileReadProblem(const std::string& file) {
    std::string bytes;
    ReadProblem problem;
    return ReadFileBytes(file, bytes, problem) == ReadResult::Error ? problem.Text(file) : "";
}

std::string ProfileWriteError() { return g_write_error; }

void SetProfileLockWaitForTest(int wait_ms) { g_lock_wait_ms = wait_ms < 0 ? kLockWaitMs : wait_ms; }

void SetProfileWriteFaultForTest(long bytes_before_failure) {
    g_write_fault = bytes_before_failure < 0 ? -1 : bytes_before_failure;
}

}  // namespace bh
