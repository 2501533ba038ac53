// Romfold's files: the source is opened without waiting and only as a regular file,
// the output is written whole or not at all (the old image stays byte for byte, no
// temporary is left), and every refusal names the system's reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RomfoldTestSupport.h"
#include "file_nodes.h"
#include "file_size_limit.h"
#include "romfold.h"

namespace {

using namespace romfoldtest;
using bhtest::EntriesIn;
namespace fs = std::filesystem;

Bytes Exe(Bytes module, std::vector<std::pair<uint16_t, uint16_t>> relocations = {})
{
    MzImage exe;
    exe.module = std::move(module);
    exe.relocations = std::move(relocations);
    return exe.Build();
}

std::string LastLine(const std::string& trace)
{
    const std::string marker = "\nRomfold Error -- ";
    const size_t at = trace.rfind(marker);
    return at == std::string::npos ? trace : trace.substr(at + marker.size());
}

TEST(RomfoldFiles, ASourceThatCannotBeOpenedNamesTheReason)
{
    ScratchDir dir;
    const std::string missing = dir.Base("absent");
    EXPECT_EQ(LastLine(Convert(missing).trace), "Cannot open source file " + missing + ".exe: No such file or directory\n\n");

    const std::string folder = dir.Base("folder");
    fs::create_directory(folder + ".exe");
    EXPECT_EQ(LastLine(Convert(folder).trace), "Cannot open source file " + folder + ".exe: Is a directory\n\n");

    if (::geteuid() != 0) {  // root reads any file
        const std::string locked = dir.Base("locked");
        WriteBytes(locked + ".exe", Exe(Module(100)));
        ASSERT_EQ(::chmod((locked + ".exe").c_str(), 0200), 0);
        const RunResult result = Convert(locked);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(LastLine(result.trace), "Cannot open source file " + locked + ".exe: Permission denied\n\n");
    }
}

// "x.exe" a FIFO: refused at once, not waited on, and no output made.
TEST(RomfoldFiles, AFifoSourceIsRefusedWithoutWaiting)
{
    ScratchDir dir;
    const std::string base = dir.Base("pipe");
    ASSERT_EQ(::mkfifo((base + ".exe").c_str(), 0666), 0);
    RunResult result{};
    ASSERT_TRUE(bhtest::FinishesWithoutWaitingOn(base + ".exe", [&] { result = Convert(base); }));
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.trace, "\nRomfold Error -- Cannot open source file " + base + ".exe: not a regular file\n\n");
    EXPECT_FALSE(fs::exists(base + ".hex"));
}

// "x.exe" a FIFO or (root) a device node made here, named or behind a link: refused by
// name without being opened at all (the watch sees no open; no writer of the FIFO is
// let go), and no output made. The watch does see Romfold open a regular source.
TEST(RomfoldFiles, ASourceThatIsANodeIsRefusedWithoutBeingOpened)
{
    ScratchDir dir;
    const std::string fifo = dir.Base("pipe.exe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    fs::create_symlink(fifo, dir.Base("piped.exe"));
    struct Case {
        std::string base, node;
    };
    std::vector<Case> cases = {{dir.Base("pipe"), fifo}, {dir.Base("piped"), fifo}};
    const std::string device = dir.Base("zero.exe");
    const std::string why = bhtest::MakeDeviceNode(device, bhtest::MemDevice::Zero);
    if (why.empty()) {
        fs::create_symlink(device, dir.Base("zeroed.exe"));
        cases.push_back({dir.Base("zero"), device});
        cases.push_back({dir.Base("zeroed"), device});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        bhtest::OpenWatch watch(c.node);
        ASSERT_TRUE(watch.Watching());
        RunResult result{};
        ASSERT_TRUE(bhtest::FinishesWithoutWaitingOn(fifo, [&] { result = Convert(c.base); }));
        EXPECT_FALSE(watch.Opened());
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(LastLine(result.trace), "Cannot open source file " + c.base + ".exe: not a regular file\n\n");
        EXPECT_FALSE(fs::exists(c.base + ".hex"));
    }
    const std::string base = dir.Base("prog");
    WriteBytes(base + ".exe", Exe(Module(100)));
    bhtest::OpenWatch watch(base + ".exe");
    EXPECT_EQ(Convert(base).exitCode, 0);
    EXPECT_TRUE(watch.Opened());
    if (!why.empty())
        GTEST_SKIP() << "the device node cases: " << why;
}

// An output that is no regular file (a FIFO, a device node made here), read-only, or in
// a folder that cannot be written is refused with the reason and stays as it was.
TEST(RomfoldFiles, AnOutputThatCannotBeReplacedNamesTheReason)
{
    ScratchDir dir;
    struct Case {
        std::string base, reason;
    };
    std::vector<Case> cases;

    const std::string fifo = dir.Base("fifo");
    ASSERT_EQ(::mkfifo((fifo + ".hex").c_str(), 0666), 0);
    cases.push_back({fifo, "not a regular file"});

    const std::string locked = dir.Base("locked");
    WriteBytes(locked + ".hex", Bytes(3000, 0x5A));
    ASSERT_EQ(::chmod((locked + ".hex").c_str(), 0444), 0);
    cases.push_back({locked, "read-only"});

    const std::string sealed = dir.Base("sealed");
    fs::create_directory(sealed);
    if (::geteuid() != 0)  // root writes into any folder
        cases.push_back({sealed + "/prog", "Permission denied"});

    const std::string device = dir.Base("device");
    if (::geteuid() == 0 && ::mknod((device + ".hex").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        cases.push_back({device, "not a regular file"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        WriteBytes(c.base + ".exe", Exe(Module(100)));
        if (c.base == sealed + "/prog") {
            ASSERT_EQ(::chmod(sealed.c_str(), 0555), 0);
        }
        const fs::file_status before = fs::symlink_status(c.base + ".hex");
        const RunResult result = Convert(c.base);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(LastLine(result.trace), "Cannot create destination file " + c.base + ".hex: " + c.reason + "\n\n");
        EXPECT_EQ(fs::symlink_status(c.base + ".hex").type(), before.type());
    }
    EXPECT_EQ(ReadBytes(locked + ".hex"), Bytes(3000, 0x5A));
    ::chmod(sealed.c_str(), 0755);
}

// A write that fails (a file-size limit below the image, in a child process) keeps the
// old image byte for byte, leaves no temporary and says why.
TEST(RomfoldFiles, AFailedWriteKeepsTheOldImage)
{
    ScratchDir dir;
    const std::string base = dir.Base("lim");
    WriteBytes(base + ".exe", Exe(Module(100, {{4, 0x0001}}), {{0, 4}}));
    const Bytes previous(3000, 0x5A);
    WriteBytes(base + ".hex", previous);
    const bhtest::LimitedRun run = bhtest::RunUnderFileSizeLimit(512, [&](std::string& trace) {
        const RunResult limited = Convert(base);
        trace = limited.trace;
        return limited.exitCode;
    });
    ASSERT_TRUE(run.ran);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 2) << run.text;
    EXPECT_EQ(LastLine(run.text), "File Write Error: File too large\n\n");
    EXPECT_EQ(ReadBytes(base + ".hex"), previous);
    EXPECT_EQ(EntriesIn(dir.path()), 2u);  // lim.exe and lim.hex only

    // Without the limit the same run replaces the image.
    const RunResult result = Convert(base);
    EXPECT_EQ(result.exitCode, 0) << result.trace;
    EXPECT_EQ(ReadBytes(base + ".hex"), RomImage(Module(100), {{4, 0xFFC1}}));
    EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

// A link to a device node made here (with the numbers of the full device): refused as
// no regular file before anything is written; the link and the node stay.
TEST(RomfoldFiles, AnOutputLinkToADeviceIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    ScratchDir dir;
    const std::string node = dir.Base("full");
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
        GTEST_SKIP() << "mknod failed in the test folder";
    const std::string base = dir.Base("prog");
    WriteBytes(base + ".exe", Exe(Module(100)));
    fs::create_symlink(node, base + ".hex");
    const RunResult result = Convert(base);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(LastLine(result.trace), "Cannot create destination file " + base + ".hex: not a regular file\n\n");
    EXPECT_TRUE(fs::is_symlink(base + ".hex"));
    EXPECT_TRUE(fs::is_character_file(node));
}

}  // namespace
