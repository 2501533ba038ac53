/*
 * Tests the INI-style settings files. GetPrivateProfileString returns a key's value from the first
 * section of that name, matching section and key case-insensitively and trimmed, or else the
 * default. WritePrivateProfileString and WritePrivateProfileKeys edit the file in place, keeping
 * each line's own end, the key's spelling and the file's mode, and replace the file whole so a
 * failed write leaves the old one. Tests set a write fault or a lock wait through test hooks, and
 * several of them fork processes to check leftover temporaries, saves made at once and a save held
 * open.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <csignal>
#include <set>
#include <vector>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Profile.h"
#include "test_support.h"

using bh::GetPrivateProfileString;
using bh::WritePrivateProfileString;

namespace {

class ProfileTest : public ::testing::Test {
protected:
    // Puts both hooks back to -1 even when a test stops early, so a fault or a short lock wait set
    // by one test never reaches the next.
    void TearDown() override {
        bh::SetProfileWriteFaultForTest(-1);
        bh::SetProfileLockWaitForTest(-1);
    }
    // Replaces the whole file with the given bytes and returns its path, ready to pass as the file
    // argument.
    std::string Put(const std::string& bytes) {
        bhtest::WriteFile(path_, bytes);
        return path_;
    }
    std::string Contents() const { return bhtest::ReadFile(path_); }
    // Counts every entry of the test folder, dot-named temporaries included, so a count of 1 means
    // only the profile file is there.
    size_t FilesInDir() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++n;
        return n;
    }

    bhtest::TempDir dir_;
    std::string path_ = dir_.file("burnhaven.ini");
};

TEST_F(ProfileTest, ReadsCaseInsensitiveTrimmedFirstMatch) {
    const std::string text =
        "Orphan=0\n"
        "; a comment\n"
        "[Burnhaven]\n"
        "  CommPortId = 49  \n"
        "commportid=2\n"
        ";HexPrefix=0x\n"
        "HexPrefix\t=\t$\n"
        "Empty=\n"
        "[ Other ]\n"
        "Key=other\n"
        "[BURNHAVEN]\n"
        "LastFile=second\n";
    // Each case runs on an LF file and on a CR LF file, built by turning each '\n' into "\r\n", so
    // line ends must never leak into a value.
    for (const std::string eol : {"\n", "\r\n"}) {
        std::string bytes = text;
        if (eol == "\r\n") {
            bytes.clear();
            for (char c : text) bytes += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        const std::string file = Put(bytes);
        // First match wins: CommPortId is 49 and not 2, the ";HexPrefix" line is a comment,
        // "Orphan" lies before any section, and LastFile sits in a second [BURNHAVEN] that is
        // never searched.
        struct Case {
            const char* section;
            const char* key;
            const char* expected;
        } cases[] = {
            {"Burnhaven", "CommPortId", "49"}, {"burnhaven", "COMMPORTID", "49"},
            {" Burnhaven ", " CommPortId ", "49"}, {"Burnhaven", "HexPrefix", "$"},
            {"Burnhaven", "Empty", ""},        {"other", "key", "other"},
            {"Burnhaven", "LastFile", "dflt"}, // only in the second section of that name
            {"Burnhaven", "Orphan", "dflt"},   {"Burnhaven", "; a comment", "dflt"},
            {"Missing", "Key", "dflt"},        {"Other", "CommPortId", "dflt"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "dflt", file), c.expected)
                << c.section << "/" << c.key << (eol == "\n" ? " LF" : " CR LF");
        }
    }
    // A file that does not exist reads as the default.
    EXPECT_EQ(GetPrivateProfileString("Burnhaven", "CommPortId", "dflt", dir_.file("none.ini")), "dflt");
}

TEST_F(ProfileTest, WritesEditTheFileInPlace) {
    const std::string original =
        "; settings\n"
        "[Burnhaven]\n"
        "  CommPortId = 49\n"
        "HexPrefix=$\n"
        "\n"
        "[Other]\n"
        "# kept\n"
        "Key=1\n";
    // Each case starts from the same original. A replaced line is rewritten as Key=value with the
    // file's spelling of the key. An appended key goes after the section's last key but before the
    // blank line. A new section gets a blank line before it.
    struct Case {
        const char* name;
        const char* section;
        const char* key;
        const char* value;
        const char* expected;
    } cases[] = {
        {"replace keeps the file's spelling of the key", "BURNHAVEN", "commportid", "2",
         "; settings\n[Burnhaven]\nCommPortId=2\nHexPrefix=$\n\n[Other]\n# kept\nKey=1\n"},
        {"append goes after the section's last line", "Burnhaven", "LastFile", "/tmp/a b.s19",
         "; settings\n[Burnhaven]\n  CommPortId = 49\nHexPrefix=$\nLastFile=/tmp/a b.s19\n\n"
         "[Other]\n# kept\nKey=1\n"},
        {"append to the last section", "other", "New", "",
         "; settings\n[Burnhaven]\n  CommPortId = 49\nHexPrefix=$\n\n[Other]\n# kept\nKey=1\nNew=\n"},
        {"new section at the end", "SETUP", "CpuName", "MPC555",
         "; settings\n[Burnhaven]\n  CommPortId = 49\nHexPrefix=$\n\n[Other]\n# kept\nKey=1\n\n"
         "[SETUP]\nCpuName=MPC555\n"},
    };
    for (const auto& c : cases) {
        Put(original);
        ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path_)) << c.name;
        EXPECT_EQ(Contents(), c.expected) << c.name;
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "dflt", path_), c.value) << c.name;
        EXPECT_EQ(FilesInDir(), 1u) << c.name;  // no temporary file left
    }
}

TEST_F(ProfileTest, KeepsCrLfAndAddsMissingLineEnd) {
    // The last line "Y=2" has no line end, so the write to [B] first gives it the file's CR LF and
    // then appends W=4.
    Put("[A]\r\nX=1\r\n[B]\r\nY=2");
    ASSERT_TRUE(WritePrivateProfileString("A", "Z", "3", path_));
    ASSERT_TRUE(WritePrivateProfileString("B", "W", "4", path_));
    EXPECT_EQ(Contents(), "[A]\r\nX=1\r\nZ=3\r\n[B]\r\nY=2\r\nW=4\r\n");
}

TEST_F(ProfileTest, LoneCrLineEndsReadAndWriteBack) {
    Put("[A]\rX=1\r[B]\rY=2\r");
    EXPECT_EQ(GetPrivateProfileString("B", "Y", "none", path_), "2");
    ASSERT_TRUE(WritePrivateProfileString("A", "Z", "3", path_));
    ASSERT_TRUE(WritePrivateProfileString("B", "Y", "5", path_));
    // The new section's blank line uses the file's lone CR, which gives the "\r\r" before [C]
    // below.
    ASSERT_TRUE(WritePrivateProfileString("C", "W", "4", path_));
    EXPECT_EQ(GetPrivateProfileString("A", "Z", "none", path_), "3");
    EXPECT_EQ(GetPrivateProfileString("A", "X", "none", path_), "1");
    EXPECT_EQ(GetPrivateProfileString("B", "Y", "none", path_), "5");
    EXPECT_EQ(GetPrivateProfileString("C", "W", "none", path_), "4");
    EXPECT_EQ(Contents(), "[A]\rX=1\rZ=3\r[B]\rY=5\r\r[C]\rW=4\r");  // the file's own line end
    // Mixed line ends: each line keeps its own.
    Put("[A]\r\nX=1\rY=2\n");
    // Only Y's line is rewritten, and it keeps its "\n"; X's lone-CR line stays as it was.
    ASSERT_TRUE(WritePrivateProfileString("A", "Y", "7", path_));
    EXPECT_EQ(Contents(), "[A]\r\nX=1\rY=7\n");
    EXPECT_EQ(GetPrivateProfileString("A", "X", "none", path_), "1");
}

TEST_F(ProfileTest, EveryValueReadsBackAsWritten) {
    // Edge spaces would be lost to the reader's trimming if stored bare, and quotes are tried too.
    // Whatever form the writer gives these values, both the key reader and the section reader must
    // return them unchanged.
    const std::string values[] = {"  leading", "trailing  ", " both ", "\tTab", "\"quoted\"", "'single'",
                                  "\"", "a \"mid\" b", "", "plain", "\"\"", " \"x\" "};
    for (const std::string& v : values) {
        ASSERT_TRUE(WritePrivateProfileString("S", "K", v, path_)) << v;
        EXPECT_EQ(GetPrivateProfileString("S", "K", "none", path_), v) << Contents();
        std::vector<std::pair<std::string, std::string>> keys;
        ASSERT_TRUE(bh::ReadPrivateProfileSection("S", path_, keys));
        // Each write replaces K, so the section always holds exactly one key.
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].second, v);
    }
    // Plain values are written as they are.
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "C:/images/app.s19", path_));
    EXPECT_EQ(Contents(), "[S]\nK=C:/images/app.s19\n");
}

TEST_F(ProfileTest, WritesRemoveWhatInterruptedWritesLeftBehind) {
    Put("[S]\nK=1\n");
    // Interrupted writes of this process, as if it had been killed during each.
    for (long cut : {0L, 3L, 5L}) {
        bh::SetProfileWriteFaultForTest(cut);
        EXPECT_FALSE(WritePrivateProfileString("S", "K", "2", path_));
    }
    bh::SetProfileWriteFaultForTest(-1);
    // One of a process that has ended, one of a process that still runs (pid 1), and
    // one of another file.
    pid_t child = ::fork();
    // The child exits at once and is reaped below, so its pid belongs to a process that has ended.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = dir_.file(".burnhaven.ini.tmp-" + std::to_string(child) + "-0");
    const std::string running = dir_.file(".burnhaven.ini.tmp-1-0");
    const std::string other = dir_.file(".other.ini.tmp-" + std::to_string(child) + "-0");
    for (const std::string& f : {dead, running, other}) bhtest::WriteFile(f, "[S]\n");
    // Each interrupted write removed the one before it: the file, one leftover of ours
    // and the three made here.
    EXPECT_EQ(FilesInDir(), 5u);

    // A successful write removes this file's leftovers from the ended child and from this
    // process's own interrupted write. It keeps pid 1's, whose process still runs, and
    // other.ini's.
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "3", path_));
    EXPECT_EQ(Contents(), "[S]\nK=3\n");
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.insert(e.path().string());
    EXPECT_EQ(left, (std::set<std::string>{path_, running, other}));
}

TEST_F(ProfileTest, AFailedWriteSaysWhy) {
    // A directory that does not exist, a directory without write permission, a value
    // that would break the file.
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", dir_.file("no/such/dir.kvr")));
    // The message names the missing folder as well as the system's reason.
    EXPECT_NE(bh::ProfileWriteError().find("No such file or directory"), std::string::npos)
        << bh::ProfileWriteError();
    EXPECT_NE(bh::ProfileWriteError().find(dir_.file("no/such")), std::string::npos) << bh::ProfileWriteError();

    if (::geteuid() != 0) {  // root writes anywhere
        const std::string locked = dir_.file("locked");
        std::filesystem::create_directory(locked);
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        // A folder with mode 0555 can be read but not written, so no temporary can be created in
        // it.
        EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", locked + "/a.kvr"));
        EXPECT_NE(bh::ProfileWriteError().find("Permission denied"), std::string::npos) << bh::ProfileWriteError();
        ::chmod(locked.c_str(), 0755);
    }
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "1\n[T]", path_));
    EXPECT_EQ(bh::ProfileWriteError(), "the value of K holds a line break");
    // With the fault hook set, the failure is reported as an interruption instead of a system
    // error.
    bh::SetProfileWriteFaultForTest(2);
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "1", path_));
    EXPECT_EQ(bh::ProfileWriteError(), "the write was interrupted");
}

TEST_F(ProfileTest, CreatesTheFileAndSection) {
    ASSERT_TRUE(WritePrivateProfileString("SETUP", "FlashVendor", "AMD", path_));
    ASSERT_TRUE(WritePrivateProfileString("SETUP", "FlashChip", "Am29F040", path_));
    // Rewriting FlashVendor changes its value where it stands, so it stays ahead of FlashChip.
    ASSERT_TRUE(WritePrivateProfileString("SETUP", "FlashVendor", "Intel", path_));
    EXPECT_EQ(Contents(), "[SETUP]\nFlashVendor=Intel\nFlashChip=Am29F040\n");
    // A file in a directory that does not exist cannot be written.
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "V", dir_.file("no/such/dir.kvr")));
}

TEST_F(ProfileTest, InterruptedWriteLeavesTheOldFile) {
    const std::string original = "[Burnhaven]\nCommPortId=1\nHexPrefix=$\n";
    // The original is 12+13+12 = 37 bytes and the added line is 19, so rewritten is 56. The last
    // cut, 55, stops one byte short of the whole new file, and cut 12 stops right after
    // "[Burnhaven]\n".
    const long rewritten = static_cast<long>(original.size() + std::string("LastFile=image.s19\n").size());
    for (long cut : {0L, 1L, 12L, rewritten - 1}) {
        SCOPED_TRACE(cut);
        Put(original);
        bh::SetProfileWriteFaultForTest(cut);
        EXPECT_FALSE(WritePrivateProfileString("Burnhaven", "LastFile", "image.s19", path_));
        bh::SetProfileWriteFaultForTest(-1);
        EXPECT_EQ(Contents(), original);
        EXPECT_EQ(GetPrivateProfileString("Burnhaven", "LastFile", "none", path_), "none");
    }
    // The next write after a failed one goes through.
    ASSERT_TRUE(WritePrivateProfileString("Burnhaven", "LastFile", "image.s19", path_));
    EXPECT_EQ(Contents(), original + "LastFile=image.s19\n");
    // An interrupted write of a new file creates nothing under the file's name.
    const std::string fresh = dir_.file("fresh.kvr");
    bh::SetProfileWriteFaultForTest(3);
    EXPECT_FALSE(WritePrivateProfileString("SETUP", "A", "1", fresh));
    EXPECT_FALSE(std::filesystem::exists(fresh));
}

TEST_F(ProfileTest, RefusesTextThatWouldBreakTheFile) {
    const std::string original = "[S]\nK=1\n";
    Put(original);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {{"S", "K", "1\n[T]"}, {"S", "K\r", "1"}, {"S\nX", "K", "1"},
                 {"S", "A=B", "1"},    {"S", "", "1"},    {"S]", "K", "1"}};
    // The cases are a value with a line break, a key with a CR, a section with a line break, a key
    // with '=', an empty key and a section with ']'. Each would change how the file parses, and
    // none may touch it.
    for (const auto& c : cases) {
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, path_)) << c.key << c.value;
    }
    EXPECT_EQ(Contents(), original);
}

TEST_F(ProfileTest, KeepsPermissionsAndWritesThroughLinks) {
    Put("[S]\nK=1\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    const std::string link = dir_.file("link.ini");
    std::filesystem::create_symlink(path_, link);
    // The write goes through the link to path_, link.ini stays a link, and the replaced file keeps
    // mode 0640.
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "2", link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Contents(), "[S]\nK=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Processes of the program saving into one file at the same time: each write reads,
// changes and replaces the file while the others wait, so every key survives (two
// writers of 300 settings keys each, and one of a board section) and no file of the
// lock's own is left beside it.
TEST_F(ProfileTest, ProcessesSavingAtOnceLoseNoKey) {
    Put("[Burnhaven]\nHexPrefix=dollar\n");
    struct Writer {
        std::string section, prefix;
        int keys;
    };
    const Writer writers[] = {{"Burnhaven", "A", 300}, {"Burnhaven", "B", 300}, {"Board", "C", 60}};
    // The pipe is a start gate: each child blocks on read until the parent closes the last write
    // end, and then every read returns 0 at once.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const Writer& w : writers) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            char start;
            // Getting a byte or an error instead of end of file exits with 3, which the parent
            // reports as a failed write.
            if (::read(go[0], &start, 1) != 0) ::_exit(3);  // all start together
            for (int i = 0; i < w.keys; ++i) {
                // For every third key (i % 3 == 2), WritePrivateProfileKeys stores "v"+i; for the
                // rest, WritePrivateProfileString stores i. The check below mirrors this.
                const bool ok = i % 3 == 2 ? bh::WritePrivateProfileKeys(w.section, {{w.prefix + std::to_string(i), "v" + std::to_string(i)}}, path_)
                                           : WritePrivateProfileString(w.section, w.prefix + std::to_string(i), std::to_string(i), path_);
                if (!ok) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);  // the children's read ends: go
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed: " << status;
    }
    size_t lost = 0;
    for (const Writer& w : writers)
        for (int i = 0; i < w.keys; ++i) {
            const std::string wanted = (i % 3 == 2 ? "v" : "") + std::to_string(i);
            lost += GetPrivateProfileString(w.section, w.prefix + std::to_string(i), "", path_) != wanted;
        }
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(GetPrivateProfileString("Burnhaven", "HexPrefix", "", path_), "dollar");
    // Only the profile file is left: no lock file and no temporary.
    EXPECT_EQ(FilesInDir(), 1u);
}

// A process in the middle of a save (it has read the file and not yet replaced it)
// holds the others back for a bounded time only: the write then fails, saying why and
// changing nothing. A writer that crashed holds nothing: the next write goes through.
TEST_F(ProfileTest, AWriterHoldsOthersBackForABoundedTimeAndNotAfterItCrashed) {
    Put("[S]\nK=old\n");
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The test's callback runs in the middle of the save. It sends one byte and then pauses
    // forever, so the parent learns the save is under way, and the save never finishes on its own.
    if (writer == 0) {
        ::close(held[0]);
        // Stops in the middle of its save, holding what a save holds.
        bh::WritePrivateProfileKeys("S", {{"Other", "1"}}, path_, [&](const std::string&) {
            (void)!::write(held[1], "x", 1);
            for (;;) ::pause();
            return true;
        });
        ::_exit(0);
    }
    ::close(held[1]);
    char mid;
    // Blocks until the child is inside its save.
    ASSERT_EQ(::read(held[0], &mid, 1), 1);
    ::close(held[0]);

    // A value of 300 is reported as 0.3 seconds in the message, so the wait is in milliseconds.
    bh::SetProfileLockWaitForTest(300);
    EXPECT_FALSE(WritePrivateProfileString("S", "K", "new", path_));
    const std::string canonical = std::filesystem::canonical(path_).string();
    EXPECT_EQ(bh::ProfileWriteError(), "another process is saving " + canonical + " (waited 0.3 seconds)");
    EXPECT_EQ(Contents(), "[S]\nK=old\n");
    EXPECT_EQ(FilesInDir(), 1u);

    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // With the holder killed nothing holds the file, so even a zero wait must succeed.
    bh::SetProfileLockWaitForTest(0);  // nothing to wait for any more
    ASSERT_TRUE(WritePrivateProfileString("S", "K", "new", path_)) << bh::ProfileWriteError();
    EXPECT_EQ(Contents(), "[S]\nK=new\n");
    EXPECT_EQ(FilesInDir(), 1u);
}

}  // namespace
