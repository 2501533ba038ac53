// Files written whole: the mode a new or replaced file gets, writes through links
// (dangling ones and chains included), a discarded or abandoned write, two writes of
// one file open at once.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "platform/AtomicFile.h"
#include "platform/Profile.h"
#include "test_support.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }

private:
    mode_t previous_;
};

using bhtest::EntriesIn;

class AtomicFileTest : public ::testing::Test {
protected:
    bhtest::TempDir dir_;
    std::string path_ = dir_.file("board.kvr");
};

// Every file the program writes goes through one rule, so the same cases hold for the
// plain writer and for the profile-file writer (settings file, board files).
TEST_F(AtomicFileTest, NewFilesGetTheUsualModeAndReplacedFilesKeepTheirs) {
    using Writer = bool (*)(const std::string& path, const std::string& text);
    const std::pair<const char*, Writer> writers[] = {
        {"plain",
         [](const std::string& path, const std::string& text) {
             bh::AtomicFile f;
             return f.Open(path) && f.Write(text) && f.Commit();
         }},
        {"profile",
         [](const std::string& path, const std::string& text) {
             return bh::WritePrivateProfileString("S", "K", text, path);
         }},
    };
    struct Case {
        mode_t umask;
        int existing;  // -1: no file before the write
        mode_t expected;
    } cases[] = {
        {022, -1, 0644}, {027, -1, 0640}, {002, -1, 0664}, {077, -1, 0600},
        {077, 0664, 0664}, {022, 0640, 0640}, {002, 0600, 0600}, {022, 0755, 0755},
    };
    for (const auto& [name, write] : writers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " umask " + std::to_string(c.umask) + " existing " +
                         std::to_string(c.existing));
            std::filesystem::remove(path_);
            if (c.existing >= 0) {
                bhtest::WriteFile(path_, "[S]\nK=0\n");
                ASSERT_EQ(::chmod(path_.c_str(), static_cast<mode_t>(c.existing)), 0);
            }
            {
                UmaskGuard mask(c.umask);
                ASSERT_TRUE(write(path_, "1"));
            }
            EXPECT_EQ(ModeOf(path_), c.expected);
            EXPECT_EQ(EntriesIn(dir_.path()), 1u);  // no temporary left
        }
    }
}

TEST_F(AtomicFileTest, CommitReplacesWholeAndDiscardLeavesTheOldFile) {
    bhtest::WriteFile(path_, "old");
    {
        bh::AtomicFile f;
        ASSERT_TRUE(f.Open(path_));
        ASSERT_TRUE(f.Write("new "));
        // Larger than the write buffer: some of it reaches the temporary before the commit.
        ASSERT_TRUE(f.Write(std::string(200000, 'x')));
        EXPECT_EQ(bhtest::ReadFile(path_), "old");
        f.Discard();
        EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_EQ(bhtest::ReadFile(path_), "old");
    EXPECT_EQ(EntriesIn(dir_.path()), 1u);
    {
        bh::AtomicFile f;  // ends without a commit: same as a discard
        ASSERT_TRUE(f.Open(path_));
        ASSERT_TRUE(f.Write("never"));
    }
    EXPECT_EQ(bhtest::ReadFile(path_), "old");
    EXPECT_EQ(EntriesIn(dir_.path()), 1u);
    bh::AtomicFile f;
    ASSERT_TRUE(f.Open(path_));
    ASSERT_TRUE(f.Write("new "));
    ASSERT_TRUE(f.Write(std::string(200000, 'x')));
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(bhtest::ReadFile(path_), "new " + std::string(200000, 'x'));
    EXPECT_EQ(EntriesIn(dir_.path()), 1u);
    EXPECT_FALSE(f.Commit());  // nothing open any more
}

TEST_F(AtomicFileTest, WritesThroughALinkKeepTheLinkAndTheTargetsMode) {
    const std::string target = dir_.file("real.s19");
    bhtest::WriteFile(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    const std::string link = dir_.file("link.s19");
    std::filesystem::create_symlink(target, link);
    bh::AtomicFile f;
    ASSERT_TRUE(f.Open(link));
    EXPECT_EQ(f.Path(), std::filesystem::canonical(target).string());
    ASSERT_TRUE(f.Write("new"));
    ASSERT_TRUE(f.Commit());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(bhtest::ReadFile(target), "new");
    EXPECT_EQ(ModeOf(target), 0604u);
}

// The two writers of the program: the plain one (uploads, Romfold's image) and the
// settings and board files' one. Each returns the reason of a failed write.
using NamedWriter = bool (*)(const std::string& path, const std::string& value, std::string& error);
const std::pair<const char*, NamedWriter> kWriters[] = {
    {"plain",
     [](const std::string& path, const std::string& value, std::string& error) {
         bh::AtomicFile f;
         const bool ok = f.Open(path) && f.Write("[S]\nK=" + value + "\n") && f.Commit();
         error = f.Error();
         return ok;
     }},
    {"profile",
     [](const std::string& path, const std::string& value, std::string& error) {
         const bool ok = bh::WritePrivateProfileString("S", "K", value, path);
         error = bh::ProfileWriteError();
         return ok;
     }},
};

// A link to a file that does not exist yet: the write creates the file the link
// names (read from the link's own folder when relative, through a chain of links) and
// the link stays, for the plain writer and the settings and board files' writer, and
// the program reads the file again through the link. A loop of links, or a link into
// a folder that does not exist, is refused with the reason and creates nothing.
TEST_F(AtomicFileTest, ADanglingLinkKeepsItsPlaceAndItsTargetIsCreated) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Links made before the write: (link, what it holds), relative to the test folder.
        std::vector<std::pair<std::string, std::string>> links;
        std::string write;   // the path written
        std::string target;  // the file created ("" when the write is refused)
        std::string error;   // the plain writer's reason when refused ("<dir>" is the test folder)
    };
    const std::string root = fs::canonical(dir_.path()).string();
    const Case cases[] = {
        {"absolute", {{"a.ini", root + "/real.ini"}}, "a.ini", "real.ini", ""},
        {"relative to the link's folder", {{"links/a.ini", "../data/real.ini"}}, "links/a.ini", "data/real.ini", ""},
        {"into a linked folder", {{"links/a.ini", "../dl/real.ini"}, {"dl", "data"}}, "links/a.ini",
         "data/real.ini", ""},
        {"a chain", {{"a.ini", "links/b.ini"}, {"links/b.ini", "c.ini"}, {"links/c.ini", "../data/real.ini"}},
         "a.ini", "data/real.ini", ""},
        {"a loop", {{"a.ini", "b.ini"}, {"b.ini", "a.ini"}}, "a.ini", "",
         "cannot follow the symbolic links of <dir>/a.ini: Too many levels of symbolic links"},
        {"a link to itself", {{"a.ini", "a.ini"}}, "a.ini", "",
         "cannot follow the symbolic links of <dir>/a.ini: Too many levels of symbolic links"},
        {"into a missing folder", {{"a.ini", "none/real.ini"}}, "a.ini", "",
         "cannot create a file in <dir>/none, where the link <dir>/a.ini points: No such file or directory"},
    };
    auto expand = [&](std::string text) {
        for (size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir_.path().string());
        return text;
    };
    for (const auto& [writer, write] : kWriters) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(writer) + ", " + c.name);
            for (const char* sub : {"links", "data", "dl", "a.ini", "b.ini", "real.ini"}) fs::remove_all(dir_.file(sub));
            fs::create_directory(dir_.file("links"));
            fs::create_directory(dir_.file("data"));
            for (const auto& [link, to] : c.links) fs::create_symlink(to, dir_.file(link));
            const std::string path = dir_.file(c.write);
            std::string error;
            const bool written = write(path, "1", error);
            ASSERT_EQ(written, !c.target.empty()) << error;
            for (const auto& [link, to] : c.links) {
                EXPECT_TRUE(fs::is_symlink(dir_.file(link))) << link;
                EXPECT_EQ(fs::read_symlink(dir_.file(link)).string(), to) << link;
            }
            if (!written) {
                if (std::string(writer) == "plain") {
                    EXPECT_EQ(error, expand(c.error));
                }
                // Neither the file nor a temporary was made.
                for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
                    EXPECT_FALSE(fs::is_regular_file(e.symlink_status())) << e.path();
                continue;
            }
            EXPECT_TRUE(fs::is_regular_file(dir_.file(c.target)));
            EXPECT_EQ(bhtest::ReadFile(dir_.file(c.target)), "[S]\nK=1\n");
            // Read again, and written again, through the link.
            EXPECT_EQ(bh::GetPrivateProfileString("S", "K", "", path), "1");
            ASSERT_TRUE(write(path, "2", error)) << error;
            EXPECT_EQ(bh::GetPrivateProfileString("S", "K", "", path), "2");
            EXPECT_EQ(bhtest::ReadFile(dir_.file(c.target)), "[S]\nK=2\n");
            for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(dir_.file(link))) << link;
        }
    }
}

// A write that is still open is not taken for the leftover of an interrupted one when
// another write of the same file starts; an abandoned write is.
TEST_F(AtomicFileTest, OpenWritesAreNotLeftoversButAbandonedOnesAre) {
    bh::AtomicFile first, second;
    ASSERT_TRUE(first.Open(path_));
    ASSERT_TRUE(first.Write("first"));
    ASSERT_TRUE(second.Open(path_));
    ASSERT_TRUE(second.Write("second"));
    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(bhtest::ReadFile(path_), "first");
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(bhtest::ReadFile(path_), "second");

    bh::AtomicFile dying;
    ASSERT_TRUE(dying.Open(path_));
    ASSERT_TRUE(dying.Write("half"));
    dying.Abandon();
    EXPECT_EQ(EntriesIn(dir_.path()), 2u);
    bh::AtomicFile next;
    ASSERT_TRUE(next.Open(path_));
    EXPECT_EQ(EntriesIn(dir_.path()), 2u);  // the file and this write's temporary
    next.Discard();
    EXPECT_EQ(EntriesIn(dir_.path()), 1u);
    EXPECT_EQ(bhtest::ReadFile(path_), "second");
}

// A file whose whole path is as long as the system takes (PATH_MAX less its final NUL)
// and whose name is as long as a folder takes (255 bytes) is created and replaced like
// any other: its temporary's longer name never has to pass through a whole path.
TEST_F(AtomicFileTest, AFileWithTheLongestPathAndNameIsWritten) {
    namespace fs = std::filesystem;
    const std::string root = fs::canonical(dir_.path()).string();
    const std::string name(255, 'n');
    // Folders between the test folder and the file: "/" + a name, together exactly the
    // length that leaves the file's path at PATH_MAX - 1.
    size_t remaining = PATH_MAX - 1 - root.size() - 1 - name.size();
    std::string folder = root;
    while (remaining > 0) {
        size_t piece = std::min<size_t>(201, remaining);
        if (remaining - piece == 1) --piece;  // no piece of a bare "/"
        folder += "/" + std::string(piece - 1, 'd');
        remaining -= piece;
    }
    fs::create_directories(folder);
    const std::string path = folder + "/" + name;
    ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 1));
    for (const auto& [writer, write] : kWriters) {
        SCOPED_TRACE(writer);
        fs::remove(path);
        std::string error;
        ASSERT_TRUE(write(path, "1", error)) << error;  // created
        ASSERT_TRUE(write(path, "2", error)) << error;  // replaced
        EXPECT_EQ(bhtest::ReadFile(path), "[S]\nK=2\n");
        EXPECT_EQ(bh::GetPrivateProfileString("S", "K", "", path), "2");
        EXPECT_EQ(EntriesIn(folder), 1u);  // no temporary beside it
    }
}

// A write past the process's file-size limit fails like any other write, in a process
// that left SIGXFSZ to the program (which ignores it as both programs do at start): the
// message names the file written (never its temporary) with "File too large", the old
// file stays byte for byte and no temporary is left; the process runs on and exits by
// itself. A new file is not made.
TEST_F(AtomicFileTest, AWritePastTheFileSizeLimitSaysSoAndNamesTheFile) {
    const std::string old = "[S]\nK=" + std::string(3000, 'o') + "\n";
    const std::string canonical = std::filesystem::canonical(dir_.path()).string();
    for (const auto& [writer, named] : kWriters) {
        const NamedWriter& write = named;  // a binding of its own for the child's lambda
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(writer) + (existing ? ", replacing" : ", new"));
            std::filesystem::remove(path_);
            if (existing) bhtest::WriteFile(path_, old);
            const bhtest::LimitedRun run = bhtest::RunUnderFileSizeLimit(
                1024,
                [&](std::string& error) {
                    bh::IgnoreFileSizeSignal();
                    return write(path_, std::string(5000, 'n'), error) ? 1 : 0;
                },
                bhtest::SizeSignal::Default);
            ASSERT_TRUE(run.ran);
            ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
            EXPECT_EQ(WEXITSTATUS(run.status), 0) << "the write did not fail";
            EXPECT_EQ(run.text, "cannot write " + canonical + "/board.kvr: File too large");
            if (existing) {
                EXPECT_EQ(bhtest::ReadFile(path_), old);
                EXPECT_EQ(EntriesIn(dir_.path()), 1u);
            } else {
                EXPECT_EQ(EntriesIn(dir_.path()), 0u);
            }
        }
    }
}

TEST_F(AtomicFileTest, AFileThatCannotBeCreatedSaysWhy) {
    bh::AtomicFile f;
    EXPECT_FALSE(f.Open(dir_.file("none/x.s19")));
    EXPECT_EQ(f.Error(), "cannot create a file in " + dir_.file("none") + ": No such file or directory");
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.Write("x"));
}

TEST_F(AtomicFileTest, AFolderIsRefusedAtOpenAndStaysAsItWas) {
    const std::string folder = dir_.file("folder");
    std::filesystem::create_directory(folder);
    bh::AtomicFile f;
    EXPECT_FALSE(f.Open(folder));
    EXPECT_EQ(f.Error(), "cannot replace " + std::filesystem::canonical(folder).string() + ": Is a directory");
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
    EXPECT_EQ(entries, 1u);  // no temporary beside it
}

}  // namespace
