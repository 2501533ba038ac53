// The romfold program itself: command line, standard output and exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "RomfoldTestSupport.h"
#include "file_size_limit.h"

namespace {

using namespace romfoldtest;
namespace fs = std::filesystem;

struct ProcessResult {
    int exitCode = -1;
    std::string output;
};

// Runs the romfold executable in `workDir` with `args`, collecting its standard output;
// with `sizeLimit`, its files may not grow past that many bytes (SIGXFSZ left at the
// system's default, as a shell's "ulimit -f" leaves it).
ProcessResult RunRomfold(const std::vector<std::string>& args, const fs::path& workDir,
                         std::optional<rlim_t> sizeLimit = std::nullopt)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (chdir(workDir.c_str()) != 0)
            _exit(127);
        if (sizeLimit && !bhtest::LimitFileSize(*sizeLimit, bhtest::SizeSignal::Default))
            _exit(126);
        std::vector<char*> argv;
        static char program[] = ROMFOLD_EXE;
        argv.push_back(program);
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    ProcessResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0)
            break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);  // as a shell reports it
    return result;
}

const char kUsage[] =
    "\n"
    "Romfold -- DOS executable to ROM image converter\n"
    "Version 1.1, 1 KB image at FFC0:0000\n"
    "    Syntax:\n"
    "         Romfold <filename>\n"
    "\n"
    "    Romfold will take <filename>.exe, and generate the file:\n"
    "\n"
    "        filename.abs     -- Binary image for use with PROM programmers\n"
    "                            or ROM emulators\n";

TEST(RomfoldProgram, WrongArgumentCountPrintsUsageAndExits1)
{
    ScratchDir dir;
    MzImage exe;
    exe.module = Module(100);
    WriteBytes(dir.path() / "prog.exe", exe.Build());
    const std::vector<std::vector<std::string>> argLists = {{}, {"prog", "prog"}, {"prog", "x", "y"}};
    for (const auto& args : argLists) {
        SCOPED_TRACE(args.size());
        const ProcessResult result = RunRomfold(args, dir.path());
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.output, kUsage);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "prog.hex"));
}

TEST(RomfoldProgram, ConvertsTheNamedExecutable)
{
    ScratchDir dir;
    fs::copy_file(FixturePath("segments.exe"), dir.path() / "segments.exe");

    const ProcessResult result = RunRomfold({"segments"}, dir.path());

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, WithBase(kSegmentsTrace, "segments"));
    EXPECT_EQ(ReadBytes(dir.path() / "segments.hex").size(), 1024u);
}

TEST(RomfoldProgram, ErrorsGoToStandardOutputWithExitCode2)
{
    ScratchDir dir;
    MzImage exe;
    exe.module = Module(100);
    exe.initialIP = 3;
    WriteBytes(dir.path() / "badentry.exe", exe.Build());

    ProcessResult result = RunRomfold({"missing"}, dir.path());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "\nRomfold Error -- Cannot open source file missing.exe: No such file or directory\n\n");

    result = RunRomfold({"badentry"}, dir.path());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.output, "\nRomfold Error -- Program start is not at 0:0\n\n");
    EXPECT_FALSE(fs::exists(dir.path() / "badentry.hex"));
}

// Under a file-size limit ("ulimit -f 0", and one below the image) the program is not
// ended by the signal: it says why in its one error line, exits with its error code,
// keeps the old image byte for byte and leaves no temporary.
TEST(RomfoldProgram, AFileSizeLimitIsAWriteErrorLikeAnyOther)
{
    for (const rlim_t limit : {rlim_t{0}, rlim_t{512}}) {
        SCOPED_TRACE(limit);
        ScratchDir dir;
        fs::copy_file(FixturePath("segments.exe"), dir.path() / "segments.exe");
        const Bytes previous(3000, 0x5A);
        WriteBytes(dir.path() / "segments.hex", previous);

        const ProcessResult result = RunRomfold({"segments"}, dir.path(), limit);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        const std::string tail = "\nRomfold Error -- File Write Error: File too large\n\n";
        ASSERT_GE(result.output.size(), tail.size()) << result.output;
        EXPECT_EQ(result.output.substr(result.output.size() - tail.size()), tail);
        EXPECT_EQ(ReadBytes(dir.path() / "segments.hex"), previous);
        EXPECT_EQ(bhtest::EntriesIn(dir.path()), 2u);  // segments.exe and segments.hex only
    }
}

}  // namespace
