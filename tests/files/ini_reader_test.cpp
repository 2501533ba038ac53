/*
 * Checks how TLargeIniFile reads a description file: every kind of line end, Ctrl-Z as the end of
 * text, trimming of trailing blanks, keys split at the first equals sign, section headers,
 * case-sensitive first-match lookups, and the integer conversion with its error text. Each text
 * goes through the fixture's Load, which writes it to a new file and requires that reading it
 * raises no failure and no message. A plain model of the line rules then checks every scanner
 * level chosen through LargeIniFileScannerForTest on random texts. A last test reads keys from
 * four threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/LargeIniFile.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace {

class IniReaderTest : public ::testing::Test {
protected:
    // Writes `bytes` to a fresh file and reads it; no message may appear.
    TLargeIniFile Load(const std::string& bytes) {
        // count_ numbers the files, so every Load in a test reads a file of its own: test0.ini,
        // test1.ini and so on.
        const std::string path = dir_.file("test" + std::to_string(count_++) + ".ini");
        bhtest::WriteFile(path, bytes);
        TLargeIniFile ini(path);
        EXPECT_FALSE(ini.Failed());
        EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
        return ini;
    }

    bhtest::TempDir dir_;
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scoped_{sink_};
    int count_ = 0;
};

// The line end follows every line, the last one included, so the text always ends with one.
std::string Join(const std::vector<std::string>& lines, const std::string& eol) {
    std::string out;
    for (const auto& l : lines) out += l + eol;
    return out;
}

TEST_F(IniReaderTest, EveryLineEndReadsTheSameLines) {
    const std::vector<std::string> lines = {"[Chip]", "A=1", "B=two", "", "[Other]", "A=3"};
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(eol == "\r\n" ? "CR LF" : eol == "\n" ? "LF" : "CR");
        TLargeIniFile ini = Load(Join(lines, eol));
        EXPECT_EQ(ini.LineCount(), 5u);  // the empty line is dropped
        EXPECT_EQ(ini.SectionCount(), 2u);
        EXPECT_EQ(ini.ReadString("Chip", "A", "-"), "1");
        EXPECT_EQ(ini.ReadString("Chip", "B", "-"), "two");
        EXPECT_EQ(ini.ReadString("Other", "A", "-"), "3");
    }
    // Mixed ends, a CR CR LF pair (an empty line between), no final line end.
    TLargeIniFile mixed = Load("[S]\r\nA=1\nB=2\rC=3\r\r\nD=4");
    // The kept lines are [S], A=1, B=2, C=3 and D=4. The CR after C=3 ends that line, the CR LF
    // after it ends an empty line that is dropped, and D=4 counts even though no line end follows
    // it.
    EXPECT_EQ(mixed.LineCount(), 5u);
    EXPECT_EQ(mixed.ReadString("S", "A", "-") + mixed.ReadString("S", "B", "-") +
                  mixed.ReadString("S", "C", "-") + mixed.ReadString("S", "D", "-"),
              "1234");
}

TEST_F(IniReaderTest, CtrlZEndsTheFile) {
    // Only the three lines before the Ctrl-Z byte are read, so C=3 and the whole [T] section are
    // absent, even though text follows on the same line.
    TLargeIniFile ini = Load("[S]\nA=1\nB=2\x1A\nC=3\n[T]\nD=4\n");
    EXPECT_EQ(ini.ReadString("S", "B", "-"), "2");
    EXPECT_EQ(ini.ReadString("S", "C", "-"), "-");
    EXPECT_EQ(ini.ReadString("T", "D", "-"), "-");
    EXPECT_EQ(ini.LineCount(), 3u);
    EXPECT_EQ(ini.SectionCount(), 1u);
}

TEST_F(IniReaderTest, TrailingBlanksAndBlankLines) {
    TLargeIniFile ini = Load(
        "[S]\n"
        "Value=31   \n"
        "OnlyBlanks=   \n"
        "   \n"
        "Tab=1\t\n"
        "  Lead=2\n"
        "\n\n");
    // Six lines are kept: [S], the four key lines and the line of blanks, which is trimmed to one
    // blank rather than dropped. Only the two empty lines at the end are dropped.
    EXPECT_EQ(ini.LineCount(), 6u);
    EXPECT_EQ(ini.ReadString("S", "Value", "-"), "31");
    EXPECT_EQ(ini.ReadString("S", "OnlyBlanks", "-"), "");
    // An empty value gives the default instead of a conversion error.
    EXPECT_EQ(ini.ReadInteger("S", "OnlyBlanks", 77), 77);
    // A line of blanks keeps one blank and is a key of its own.
    EXPECT_EQ(ini.ReadString("S", " ", "-"), "");
    EXPECT_EQ(ini.ReadString("S", "   ", "-"), "-");
    // Only character 32 is trimmed; leading blanks are never removed.
    EXPECT_EQ(ini.ReadString("S", "Tab", "-"), "1\t");
    EXPECT_EQ(ini.ReadString("S", "Lead", "-"), "-");
    EXPECT_EQ(ini.ReadString("S", "  Lead", "-"), "2");
}

TEST_F(IniReaderTest, KeysSplitAtTheFirstEqualsUntrimmed) {
    TLargeIniFile ini = Load(
        "[S]\n"
        "Spaced = 31\n"
        "Two=a=b\n"
        "Bare\n"
        "Empty=\n"
        "=NoKey\n");
    // The split leaves the key as 'Spaced ' and the value as ' 31'. ReadInteger still converts
    // that value, leading blank and all, to 31.
    EXPECT_EQ(ini.ReadString("S", "Spaced", "-"), "-");
    EXPECT_EQ(ini.ReadString("S", "Spaced ", "-"), " 31");
    EXPECT_EQ(ini.ReadInteger("S", "Spaced ", 0), 31);
    EXPECT_EQ(ini.ReadString("S", "Two", "-"), "a=b");
    // A line without an equals sign is a key whose value is empty, and a line starting with one is
    // a value under the empty key.
    EXPECT_EQ(ini.ReadString("S", "Bare", "-"), "");
    EXPECT_EQ(ini.ReadString("S", "Empty", "-"), "");
    EXPECT_EQ(ini.ReadString("S", "", "-"), "NoKey");
}

TEST_F(IniReaderTest, SectionHeaders) {
    TLargeIniFile ini = Load(
        "Before=0\n"
        "[Named] trailing text\n"
        "A=1\n"
        "[Unclosed\n"
        "B=2\n"
        "[X=Y]\n"
        "C=3\n"
        " [Indented]\n"
        "D=4\n");
    // The three sections are '[Named] trailing text', '[Unclosed' and '[X=Y]'. The name is the
    // text between '[' and the first ']', and anything after that ']' is ignored.
    EXPECT_EQ(ini.SectionCount(), 3u);
    EXPECT_EQ(ini.ReadString("Named", "A", "-"), "1");
    EXPECT_EQ(ini.ReadString("Named] trailing text", "A", "-"), "-");
    // A header without "]" names a section with the empty name.
    EXPECT_EQ(ini.ReadString("", "B", "-"), "2");
    EXPECT_EQ(ini.ReadString("Unclosed", "B", "-"), "-");
    // "=" in a header line has no effect.
    EXPECT_EQ(ini.ReadString("X=Y", "C", "-"), "3");
    // A line with a blank before "[" is a key line of the section above.
    EXPECT_EQ(ini.ReadString("X=Y", " [Indented]", "-"), "");
    EXPECT_EQ(ini.ReadString("X=Y", "D", "-"), "4");
    EXPECT_EQ(ini.ReadString("Indented", "D", "-"), "-");
    // Lines before the first header belong to no section.
    for (const char* section : {"", "Named", "X=Y"}) EXPECT_EQ(ini.ReadString(section, "Before", "-"), "-");
}

// Small sections are scanned, long ones go through a key index: both must find the
// first match and stay inside their section.
TEST_F(IniReaderTest, FirstMatchWithinTheFirstSectionOfAName) {
    // The filler counts make the first Chip section short in some passes and long in others. Every
    // lookup must stop at the next header and never reach the second Chip section, so Dup=third
    // and OnlySecond stay unseen.
    for (int filler : {0, 3, 40, 500}) {
        SCOPED_TRACE("filler keys: " + std::to_string(filler));
        std::string text = "[Chip]\n";
        for (int i = 0; i < filler; ++i) text += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\n";
        text += "Dup=first\nDup=second\n;comment\n[Next]\nOnlyNext=1\n[Chip]\nOnlySecond=1\nDup=third\n";
        TLargeIniFile ini = Load(text);
        EXPECT_EQ(ini.ReadString("Chip", "Dup", "-"), "first");
        EXPECT_EQ(ini.ReadString("Chip", "OnlySecond", "-"), "-");
        EXPECT_EQ(ini.ReadString("Chip", "OnlyNext", "-"), "-");
        EXPECT_EQ(ini.ReadString("Next", "OnlyNext", "-"), "1");
        EXPECT_EQ(ini.ReadString("Next", "Dup", "-"), "-");
        // A line starting with a semicolon is no comment here: it is a key with an empty value.
        EXPECT_EQ(ini.ReadString("Chip", ";comment", "-"), "");
        // A header line is never a key of the section before it.
        EXPECT_EQ(ini.ReadString("Chip", "[Next]", "-"), "-");
        if (filler > 0) {
            const std::string last = std::to_string(filler - 1);
            EXPECT_EQ(ini.ReadString("Chip", "Key" + last, "-"), last);
            EXPECT_EQ(ini.ReadInteger("Chip", "Key" + last, -1), filler - 1);
        }
    }
}

TEST_F(IniReaderTest, LookupsAreCaseSensitive) {
    // Chip and CHIP are two sections. Neither section names nor keys match when only their case
    // differs, with or without 40 filler keys.
    for (int filler : {0, 40}) {
        std::string text = "[Chip]\nSectorCount=8\n";
        for (int i = 0; i < filler; ++i) text += "K" + std::to_string(i) + "=x\n";
        text += "[CHIP]\nSectorCount=16\n";
        TLargeIniFile ini = Load(text);
        EXPECT_EQ(ini.ReadInteger("Chip", "SectorCount", 0), 8);
        EXPECT_EQ(ini.ReadInteger("CHIP", "SectorCount", 0), 16);
        EXPECT_EQ(ini.ReadInteger("chip", "SectorCount", 0), 0);
        EXPECT_EQ(ini.ReadInteger("Chip", "sectorcount", 0), 0);
    }
}

// A value that does not convert names the file, the section and the key, the
// conversion's own text at its end; the error stays the typed conversion error.
TEST_F(IniReaderTest, ReadIntegerUsesTheSharedConversion) {
    // Both $ and 0x mark hex. $FFFFFFFF wraps to -1 as a 32-bit signed value, while 2147483648,
    // one past the largest int32, is refused. An empty value and a missing key both give the
    // default, and nothing after the digits is cut off, so '31 ;size' fails.
    TLargeIniFile ini = Load(
        "[S]\nDollar=$1F\nHex=0x1F\nDec=31\nNeg=-31\nAllOnes=$FFFFFFFF\nEmpty=\n"
        "NoPrefix=1F\nComment=31 ;size\nBarePrefix=$\nTooBig=2147483648\n");
    struct Case {
        const char* key;
        int32_t value;
    } good[] = {{"Dollar", 31}, {"Hex", 31},     {"Dec", 31},
                {"Neg", -31},   {"AllOnes", -1}, {"Empty", 5}, {"Missing", 5}};
    for (const auto& c : good) EXPECT_EQ(ini.ReadInteger("S", c.key, 5), c.value) << c.key;
    // A section that does not exist gives the default without an error.
    EXPECT_EQ(ini.ReadInteger("NoSection", "Dec", 5), 5);
    struct Bad {
        const char* key;
        const char* message;
    } bad[] = {{"NoPrefix", "'1F' is not a valid integer value"},
               {"Comment", "'31 ;size' is not a valid integer value"},
               {"BarePrefix", "'$' is not a valid integer value"},
               {"TooBig", "'2147483648' is not a valid integer value"}};
    for (const auto& c : bad) {
        try {
            ini.ReadInteger("S", c.key, 5);
            ADD_FAILURE() << "no error for " << c.key;
        } catch (const bh::EConvertError& e) {
            // The error text is the file name, the section in brackets, the key, and then the
            // conversion's own message.
            EXPECT_EQ(std::string(e.what()), ini.FileName() + ", section [S], key " + c.key + ": " + c.message);
        }
    }
}

TEST_F(IniReaderTest, UnreadableFileReportsOnceAndFails) {
    const std::string missing = dir_.file("missing.ini");
    const std::string directory = dir_.path().string();
    // A missing file and a directory both fail at construction with one Error message ending in
    // the system's reason. Later reads only return their defaults and add no message, which the
    // final count of 1 checks.
    for (const std::string& path : {missing, directory}) {
        sink_.Clear();
        TLargeIniFile ini(path);
        EXPECT_TRUE(ini.Failed());
        ASSERT_EQ(sink_.Count(), 1u);
        EXPECT_EQ(sink_.Entries()[0].kind, bh::MessageKind::Error);
        EXPECT_EQ(sink_.Last(), "Error reading " + path + ": " + (path == missing ? "No such file or directory" : "Is a directory"));
        EXPECT_EQ(ini.LineCount(), 0u);
        EXPECT_EQ(ini.ReadString("S", "A", "dflt"), "dflt");
        EXPECT_EQ(ini.ReadInteger("S", "A", 9), 9);
        EXPECT_EQ(sink_.Count(), 1u);
    }
}

TEST_F(IniReaderTest, EmptyFileIsReadable) {
    // An empty file is no failure; with no header, even the empty section name finds nothing.
    TLargeIniFile ini = Load("");
    EXPECT_EQ(ini.LineCount(), 0u);
    EXPECT_EQ(ini.SectionCount(), 0u);
    EXPECT_EQ(ini.ReadString("", "", "d"), "d");
}

TEST_F(IniReaderTest, LargeFilesAreReadWhole) {
    // Beyond the 10,000 sections and 50,000 lines older readers were limited to.
    constexpr int kSections = 12000;
    std::string text;
    for (int s = 0; s < kSections; ++s) {
        const std::string n = std::to_string(s);
        text += "[Chip" + n + "]\nSectorCount=" + n + "\nSectorSize=$10000\nCommandType=AMD\n";
    }
    TLargeIniFile ini = Load(text);
    EXPECT_EQ(ini.SectionCount(), static_cast<uint32_t>(kSections));
    EXPECT_EQ(ini.LineCount(), static_cast<uint32_t>(kSections * 4));
    for (int s : {0, 9999, 10000, kSections - 1}) {
        EXPECT_EQ(ini.ReadInteger("Chip" + std::to_string(s), "SectorCount", -1), s);
    }
    // A moved reader keeps answering.
    TLargeIniFile moved = std::move(ini);
    EXPECT_EQ(moved.ReadString("Chip11999", "CommandType", "-"), "AMD");
}

}  // namespace

namespace {

// A plain reading of the line rules, for comparison with the reader's scanners.
struct ModelIni {
    // A header line keeps its whole trimmed text as key and the text between '[' and the first ']'
    // as name. Other lines have key and value split at the first equals sign.
    struct Line {
        std::string key, value;
        bool header = false;
        std::string name;
    };
    std::vector<Line> lines;

    explicit ModelIni(const std::string& bytes) {
        // Everything from the first Ctrl-Z on is ignored. When there is none, find returns npos
        // and substr keeps the whole text.
        std::string text = bytes.substr(0, bytes.find('\x1A'));
        size_t i = 0;
        while (i < text.size()) {
            size_t j = i;
            while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
            std::string line = text.substr(i, j - i);
            i = j;
            // A CR followed by LF counts as one line end, and a lone CR or LF counts as one each,
            // so CR CR LF gives one empty line.
            if (i < text.size()) i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            if (line.empty()) continue;
            while (line.size() > 1 && line.back() == ' ') line.pop_back();
            Line l;
            if (line[0] == '[') {
                l.header = true;
                l.key = line;
                size_t close = line.find(']');
                // Without a ']' the name is empty. For '[]', close is 1 and the name is empty too.
                l.name = close == std::string::npos ? "" : line.substr(1, close - 1);
            } else if (size_t eq = line.find('='); eq != std::string::npos) {
                l.key = line.substr(0, eq);
                l.value = line.substr(eq + 1);
            } else {
                l.key = line;
            }
            lines.push_back(l);
        }
    }
    size_t Sections() const {
        size_t n = 0;
        for (const auto& l : lines) n += l.header ? 1 : 0;
        return n;
    }
    // Finds the first header with the exact name, then the first matching key before the next
    // header. Lines before any header are never searched, and a missing section or key gives dflt.
    std::string Read(const std::string& section, const std::string& key, const std::string& dflt) const {
        size_t i = 0;
        while (i < lines.size() && !(lines[i].header && lines[i].name == section)) ++i;
        if (i == lines.size()) return dflt;
        for (++i; i < lines.size() && !lines[i].header; ++i) {
            if (lines[i].key == key) return lines[i].value;
        }
        return dflt;
    }
};

// Selects a scanner level for the life of the object through LargeIniFileScannerForTest, and sets
// level 3 again when destroyed, whatever level was in use before.
class ScannerLevel {
public:
    explicit ScannerLevel(int level) : previous_(LargeIniFileScannerForTest(level)) {}
    ~ScannerLevel() { LargeIniFileScannerForTest(3); }
    int previous() const { return previous_; }

private:
    int previous_;
};

}  // namespace

// Random texts over the characters that matter, with lines and runs crossing the
// 64-byte blocks the scanners work in: every scanner must read them as the model does.
TEST_F(IniReaderTest, EveryScannerFollowsTheLineRules) {
    // The blank and the LF appear twice so they come up more often. The 70 x's are longer than a
    // 64-byte block, and Ctrl-Z comes last so it can be singled out below.
    const std::string alphabet[] = {"a", "b", "K", "=", "[", "]", " ", " ", "\r", "\n", "\r\n", "\n",
                                    "\t", "[S]", "[T]\r\n", "K=", "=v", std::string(70, 'x'), "\x1A"};
    // A fixed seed makes every run draw the same texts, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 150; ++round) {
        std::string text;
        const int pieces = 1 + static_cast<int>(rng() % 120);
        for (int p = 0; p < pieces; ++p) {
            // Ctrl-Z rarely, so most texts run to their end.
            size_t pick = rng() % std::size(alphabet);
            // A drawn Ctrl-Z is kept one time in four and otherwise replaced by 'a'.
            if (pick == std::size(alphabet) - 1 && rng() % 4 != 0) pick = 0;
            text += alphabet[pick];
        }
        const ModelIni model(text);
        // Each level reads the same text from a file of its own and must give the model's line and
        // section counts.
        for (int level = 0; level <= 3; ++level) {
            ScannerLevel scanner(level);
            SCOPED_TRACE("round " + std::to_string(round) + " level " + std::to_string(level));
            TLargeIniFile ini = Load(text);
            ASSERT_EQ(ini.LineCount(), model.lines.size());
            ASSERT_EQ(ini.SectionCount(), model.Sections());
            // Every header's name is paired with every line's key, header texts included, so
            // misses are checked as well as hits.
            for (const auto& section : model.lines) {
                if (!section.header) continue;
                for (const auto& line : model.lines) {
                    ASSERT_EQ(ini.ReadString(section.name, line.key, "<none>"),
                              model.Read(section.name, line.key, "<none>"))
                        << "[" << section.name << "] " << line.key;
                }
            }
        }
    }
}

// Sections are split into keys on first use; readers on several threads at once
// must all see the same values.
TEST_F(IniReaderTest, ConcurrentFirstLookups) {
    std::string text;
    constexpr int kSections = 300;
    // Every third section has 40 keys and the rest have 5, giving both short and long sections;
    // each value is s * 1000 + k.
    for (int s = 0; s < kSections; ++s) {
        text += "[S" + std::to_string(s) + "]\n";
        for (int k = 0; k < (s % 3 == 0 ? 40 : 5); ++k) {
            text += "K" + std::to_string(k) + "=" + std::to_string(s * 1000 + k) + "\n";
        }
    }
    TLargeIniFile ini = Load(text);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&ini, &wrong, t] {
            for (int i = 0; i < kSections; ++i) {
                // Since 7 and 300 share no factor, i * 7 runs through all 300 sections once. The t
                // * 31 term only shifts where each thread starts, so the four threads read every
                // section in different orders.
                const int s = (i * 7 + t * 31) % kSections;
                // K4 exists in every section because each has at least five keys. Any wrong value
                // adds to the atomic count that all threads share.
                if (ini.ReadInteger("S" + std::to_string(s), "K4", -1) != s * 1000 + 4) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
