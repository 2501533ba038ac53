// Only regular files are written and read: FIFOs and device nodes (also at the end of
// links) are refused and stay as they were, a read-only file is refused, a replaced
// file keeps its owner, and every read is bounded and never waits.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_nodes.h"
#include "file_size_limit.h"
#include "platform/AtomicFile.h"
#include "platform/Profile.h"
#include "platform/RegularFile.h"
#include "test_support.h"

namespace {

using bhtest::EntriesIn;
using bhtest::FinishesWithoutWaitingOn;
using bhtest::MemDevice;

bool PlainWrite(const std::string& path, const std::string& text, std::string& error) {
    bh::AtomicFile f;
    const bool ok = f.Open(path) && f.Write(text) && f.Commit();
    error = f.Error();
    return ok;
}

bool ProfileWrite(const std::string& path, const std::string& text, std::string& error) {
    const bool ok = bh::WritePrivateProfileString("S", "K", text, path);
    error = bh::ProfileWriteError();
    return ok;
}

class RegularFileTest : public ::testing::Test {
protected:
    bhtest::TempDir dir_;
    std::string Real(const std::string& name) const { return std::filesystem::canonical(dir_.path()).string() + "/" + name; }
};

// A FIFO, named or behind a link, is neither replaced nor waited on, by either writer.
TEST_F(RegularFileTest, AFifoIsNotReplacedAndNotWaitedOn) {
    const std::string fifo = dir_.file("pipe.s19");
    ASSERT_TRUE(bhtest::MakeFifo(fifo));
    std::filesystem::create_symlink("pipe.s19", dir_.file("link.s19"));
    for (const char* name : {"pipe.s19", "link.s19"}) {
        for (auto writer : {PlainWrite, ProfileWrite}) {
            SCOPED_TRACE(name);
            bool ok = true;
            std::string error;
            ASSERT_TRUE(FinishesWithoutWaitingOn(fifo, [&] { ok = writer(dir_.file(name), "new", error); }));
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, Real("pipe.s19") + " is not a regular file");
            EXPECT_EQ(bhtest::NodeType(fifo), S_IFIFO);
            EXPECT_EQ(bhtest::NodeType(dir_.file("link.s19")), S_IFLNK);
            EXPECT_EQ(EntriesIn(dir_.path()), 2u);  // no temporary left
        }
    }
}

// Device nodes made here with the numbers of the memory devices: none is replaced,
// the profile writer does not read the endless one first, and a link stays a link.
TEST_F(RegularFileTest, ADeviceNodeIsNotReplaced) {
    for (MemDevice device : {MemDevice::Null, MemDevice::Zero, MemDevice::Full}) {
        const std::string node = dir_.file("dev" + std::to_string(static_cast<unsigned>(device)));
        const std::string why = bhtest::MakeDeviceNode(node, device);
        if (!why.empty()) GTEST_SKIP() << why;
        const std::string link = node + ".kvr";
        std::filesystem::create_symlink(node, link);
        for (const std::string& path : {node, link}) {
            for (auto writer : {PlainWrite, ProfileWrite}) {
                SCOPED_TRACE(path);
                std::string error;
                EXPECT_FALSE(writer(path, "new", error));
                EXPECT_EQ(error, std::filesystem::canonical(node).string() + " is not a regular file");
                EXPECT_EQ(bhtest::NodeType(node), S_IFCHR);
                EXPECT_EQ(bhtest::NodeType(link), S_IFLNK);
            }
        }
    }
}

// A file without write permission for the user (for root: without any write bit) is
// refused by name, directly and through a link; its bytes and mode stay.
TEST_F(RegularFileTest, AReadOnlyFileIsRefused) {
    const std::string file = dir_.file("locked.kvr");
    bhtest::WriteFile(file, "[S]\nK=old\n");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    std::filesystem::create_symlink("locked.kvr", dir_.file("via.kvr"));
    for (const char* name : {"locked.kvr", "via.kvr"}) {
        for (auto writer : {PlainWrite, ProfileWrite}) {
            SCOPED_TRACE(name);
            std::string error;
            EXPECT_FALSE(writer(dir_.file(name), "new", error));
            EXPECT_EQ(error, Real("locked.kvr") + " is read-only");
            EXPECT_EQ(bhtest::ReadFile(file), "[S]\nK=old\n");
            EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0444));
            EXPECT_EQ(EntriesIn(dir_.path()), 2u);
        }
    }
    // A file the user may write is replaced as before.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    std::string error;
    EXPECT_TRUE(ProfileWrite(dir_.file("via.kvr"), "new", error)) << error;
    EXPECT_EQ(bh::GetPrivateProfileString("S", "K", "", file), "new");
}

// Root replacing another user's file gives the new file that user's owner and group
// (and keeps the mode), so the user can still read it.
TEST_F(RegularFileTest, AReplacedFileKeepsItsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string file = dir_.file("user.kvr");
    bhtest::WriteFile(file, "[S]\nK=old\n");
    ASSERT_EQ(::chown(file.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    for (auto writer : {PlainWrite, ProfileWrite}) {
        std::string error;
        ASSERT_TRUE(writer(file, "new", error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4242u);
        EXPECT_EQ(st.st_gid, 4343u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A write that fails at the file-size limit (in a child process, SIGXFSZ ignored)
// keeps the old file byte for byte, leaves no temporary, and gives the system's reason.
TEST_F(RegularFileTest, AWriteThatFailsKeepsTheOldFileAndSaysWhy) {
    const std::string file = dir_.file("image.s19");
    const std::string old(3000, 'o');
    bhtest::WriteFile(file, old);
    const bhtest::LimitedRun run = bhtest::RunUnderFileSizeLimit(4096, [&](std::string& reason) {
        bh::AtomicFile f;  // a failed write is dropped as the file goes
        const bool ok = f.Open(file) && f.Write(std::string(100000, 'n')) && f.Commit();
        reason = ok ? "written" : f.Reason();
        return 0;
    });
    ASSERT_TRUE(run.ran);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    EXPECT_EQ(run.text, "File too large");
    EXPECT_EQ(bhtest::ReadFile(file), old);
    EXPECT_EQ(EntriesIn(dir_.path()), 1u);
}

// Reads take only regular files, opened without waiting, and stop at their bound.
TEST_F(RegularFileTest, ReadsRefuseNodesAndFilesAboveTheirBound) {
    const std::string fifo = dir_.file("pipe.ini");
    ASSERT_TRUE(bhtest::MakeFifo(fifo));
    std::string out = "stale";
    bh::ReadProblem problem;
    ASSERT_TRUE(FinishesWithoutWaitingOn(fifo, [&] { problem = bh::ReadRegularFile(fifo, 100, out); }));
    EXPECT_EQ(problem.kind, bh::ReadProblem::NotRegular);
    EXPECT_EQ(problem.Text(fifo), fifo + " is not a regular file");
    EXPECT_TRUE(out.empty());

    const std::string big = dir_.file("big.ini");
    bhtest::WriteFile(big, std::string(101, 'x'));
    problem = bh::ReadRegularFile(big, 100, out);
    EXPECT_EQ(problem.kind, bh::ReadProblem::TooLarge);
    EXPECT_EQ(problem.Text(big), big + " is larger than 100 bytes");
    EXPECT_TRUE(bh::ReadRegularFile(big, 101, out).kind == bh::ReadProblem::None);
    EXPECT_EQ(out, std::string(101, 'x'));

    problem = bh::ReadRegularFile(dir_.path().string(), 100, out);
    EXPECT_EQ(problem.Text(dir_.path().string()), "cannot read " + dir_.path().string() + ": Is a directory");
    EXPECT_EQ(bh::ReadRegularFile(dir_.file("none"), 100, out).kind, bh::ReadProblem::Missing);

    // The profile reader: defaults, and the reason on request.
    std::string value;
    ASSERT_TRUE(FinishesWithoutWaitingOn(fifo, [&] { value = bh::GetPrivateProfileString("S", "K", "dflt", fifo); }));
    EXPECT_EQ(value, "dflt");
    EXPECT_EQ(bh::ProfileReadProblem(fifo), fifo + " is not a regular file");
    bhtest::WriteFile(big, "[S]\nK=v\n" + std::string(bh::kMaxProfileBytes, ';'));
    EXPECT_EQ(bh::GetPrivateProfileString("S", "K", "dflt", big), "dflt");
    EXPECT_EQ(bh::ProfileReadProblem(big), big + " is larger than 1024 KB");
    EXPECT_EQ(bh::ProfileReadProblem(dir_.file("none")), "");
}

// A link to an endless device: the read stops at its bound (no memory grows) and the
// profile write refuses before reading the old file.
TEST_F(RegularFileTest, AnEndlessDeviceIsNeitherReadNorWritten) {
    const std::string node = dir_.file("zero");
    const std::string why = bhtest::MakeDeviceNode(node, MemDevice::Zero);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string link = dir_.file("burnhaven.ini");
    std::filesystem::create_symlink(node, link);
    std::string out;
    EXPECT_EQ(bh::ReadRegularFile(link, 100, out).kind, bh::ReadProblem::NotRegular);
    EXPECT_EQ(bh::GetPrivateProfileString("S", "K", "dflt", link), "dflt");
    EXPECT_EQ(bh::ProfileReadProblem(link), link + " is not a regular file");
    EXPECT_FALSE(bh::WritePrivateProfileString("S", "K", "v", link));
    EXPECT_EQ(bh::ProfileWriteError(), std::filesystem::canonical(node).string() + " is not a regular file");
    EXPECT_EQ(bhtest::NodeType(node), S_IFCHR);
}

}  // namespace
