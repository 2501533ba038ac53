// Start-up: the missing-file message and exit, the state after a good start, and the
// real program's exit code.
#include <poll.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/MainLogic.h"
#include "app/ProcessObjects.h"
#include "app_fixtures.h"
#include "file_nodes.h"
#include "file_size_limit.h"
#include "files/ReadS19.h"
#include "platform/Profile.h"
#include "target/ParCom.h"
#include "target/Probe.h"
#include "target/SerCom.h"
#include "target/TargtCom.h"

namespace bhtest {
namespace {

class StartupTest : public AppTest {};

TEST_F(StartupTest, MissingCpuIniIsReportedFirstAndNothingIsRead) {
    Write("flash.ini", "[VENDORS]\n1=V\n");
    bh::MainState s;
    bh::StartupOutcome out = bh::StartUp(s, Dir(), binder_);
    EXPECT_EQ(out.result, bh::StartupResult::MissingFile);
    EXPECT_EQ(out.missing_path, File("cpu.ini"));
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_EQ(sink_.Last(), File("cpu.ini") + " does not exist. Application will be terminated.");
    EXPECT_FALSE(s.cpu_iniFile);
    EXPECT_FALSE(s.flash_iniFile);
    EXPECT_TRUE(binder_.binds.empty());  // start-up ends before the link is bound
}

TEST_F(StartupTest, MissingFlashIniIsReportedWhenCpuIniExists) {
    Write("cpu.ini", "[VENDORS]\n1=V\n");
    bh::MainState s;
    bh::StartupOutcome out = bh::StartUp(s, Dir() + "/", binder_);
    EXPECT_EQ(out.result, bh::StartupResult::MissingFile);
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_EQ(sink_.Last(), File("flash.ini") + " does not exist. Application will be terminated.");
    EXPECT_FALSE(s.cpu_iniFile);
}

TEST_F(StartupTest, GoodStartBuildsTablesBindsTheLinkAndDisablesTheOperations) {
    CopySampleFiles();
    Write("burnhaven.ini",
          "[Burnhaven]\nCommPortId=193\nBaudRate=9600\nHexPrefix=dollar\nConfigurationFile=b.kvr\n");
    bh::MainState s;
    bh::StartupOutcome out = bh::StartUp(s, Dir(), binder_);
    ASSERT_EQ(out.result, bh::StartupResult::Ok);
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_GT(s.cpu_device_list.VendorCount(), 5);
    EXPECT_GT(s.flash_device_list.VendorCount(), 5);
    EXPECT_EQ(s.flash_invalid_chips, 0);
    ASSERT_EQ(binder_.binds.size(), 1u);
    EXPECT_EQ(binder_.binds[0].code, 0xC1);
    EXPECT_EQ(binder_.binds[0].baud_rate, "9600");
    EXPECT_EQ(s.SequenceTimerInterval, 1500);
    EXPECT_EQ(out.configuration_file, bh::JoinProgramPath(Dir(), "b.kvr"));
    EXPECT_EQ(TIOUtils::DisplayHexAs(), DISPLAY_AS_DOLLAR);
    EXPECT_TRUE(s.form.DollarHexPrefixChecked);
    EXPECT_EQ(s.form.FlashStartsAtEdit, "$00000000");
    // Selection at the first entries, no CPU chosen: a 32-bit address space.
    EXPECT_EQ(s.cpu_vendor, 1);
    EXPECT_EQ(s.flash_chip, 1);
    EXPECT_EQ(s.AddressBytes, 4);
    EXPECT_EQ(s.MaxAddress, 0xFFFFFFFFull);
    EXPECT_EQ(s.target.XmonAddress, -1);
    EXPECT_FALSE(s.form.tsTLBVisible);
    EXPECT_FALSE(s.form.tsMultiTargetVisible);
    // Neither a CPU nor a flash chip is chosen: every operation button is off.
    const bh::ButtonStates& b = s.form.buttons;
    for (bool on : {b.ProgramFlashBtn, b.VerifyBtn, b.EraseFlashBtn, b.BlankCheckBtn, b.ChecksumBtn,
                    b.FillBtn, b.TargetMemoryBtn, b.ResetTargetBtn, b.UploadFlashBtn, b.FlashIDsBtn})
        EXPECT_FALSE(on);
}

// A settings file that cannot be read (a FIFO, a link to a device node made here, one
// of megabytes) does not stop the start: it is named with the reason and the defaults
// are used. The program never waits on the FIFO.
TEST_F(StartupTest, ABadSettingsFileIsReportedAndTheDefaultsAreUsed) {
    CopySampleFiles();
    const std::string settings = File("burnhaven.ini");
    const std::string fifo = File("pipe");
    ASSERT_TRUE(MakeFifo(fifo));
    struct Case {
        std::string name, problem;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"fifo", settings + " is not a regular file",
         [&] { std::filesystem::create_symlink(fifo, settings); }},
        {"huge", settings + " is larger than 1024 KB",
         [&] { Write("burnhaven.ini", "[Burnhaven]\nCommPortId=193\n" + std::string(3 << 20, ';')); }},
    };
    if (MakeDeviceNode(File("zero"), MemDevice::Zero).empty())
        cases.push_back({"zero", settings + " is not a regular file",
                         [&] { std::filesystem::create_symlink(File("zero"), settings); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(settings);
        c.make();
        sink_.Clear();
        binder_.binds.clear();
        bh::MainState s;
        bh::StartupOutcome out;
        ASSERT_TRUE(FinishesWithoutWaitingOn(fifo, [&] { out = bh::StartUp(s, Dir(), binder_); }));
        EXPECT_EQ(out.result, bh::StartupResult::Ok);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"The settings cannot be read: " + c.problem +
                                                          ". Using the default settings."});
        ASSERT_EQ(binder_.binds.size(), 1u);
        EXPECT_EQ(binder_.binds[0].code, 48);  // the default port
        EXPECT_EQ(binder_.binds[0].baud_rate, "115200");
        EXPECT_EQ(out.configuration_file, "");
    }
}

// The five process-wide objects exist once the start-up made them, and stay the same.
TEST_F(StartupTest, StartUpCreatesTheFiveProcessWideObjects) {
    bh::CreateProcessObjects();
    ASSERT_NE(SerialComm, nullptr);
    ASSERT_NE(ParallelComm, nullptr);
    ASSERT_NE(TargetComm, nullptr);
    ASSERT_NE(ObjectReader, nullptr);
    ASSERT_NE(FlashProbe, nullptr);
    EXPECT_TRUE(static_cast<bool>(FlashProbe->ProcessMessages));  // windows live through worker waits
    TTargetComm* comm = TargetComm;
    TObjectReader* reader = ObjectReader;
    TFlashProbe* probe = FlashProbe;
    bh::CreateProcessObjects();
    EXPECT_EQ(TargetComm, comm);
    EXPECT_EQ(ObjectReader, reader);
    EXPECT_EQ(FlashProbe, probe);
}

// The program itself: a directory without cpu.ini ends with the message and a
// non-zero exit code, before any window is shown.
TEST_F(StartupTest, ProgramExitsWithCodeWhenADescriptionFileIsMissing) {
    std::string program = BinDir() + "/burnhaven";
    ASSERT_TRUE(std::filesystem::exists(program));
    std::filesystem::copy_file(program, File("burnhaven"));
    std::filesystem::permissions(File("burnhaven"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    Write("flash.ini", "[VENDORS]\n");
    std::string command = "cd '" + Dir() + "' && BURNHAVEN_MESSAGES=stderr QT_QPA_PLATFORM=offscreen ./burnhaven 2>'" +
                          File("stderr.txt") + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), bh::kExitMissingFile);
    std::string err = ReadFile(File("stderr.txt"));
    EXPECT_NE(err.find(File("cpu.ini") + " does not exist. Application will be terminated."),
              std::string::npos)
        << err;
    EXPECT_FALSE(std::filesystem::exists(File("burnhaven.ini")));
}

// The real program, copied into the test's folder, started there with its messages on
// stderr; `in_child` runs in the child just before the program starts.
struct RunningProgram {
    pid_t pid = -1;
    int err = -1;  // the read end of the program's stderr

    // Reads stderr until `wanted` shows (or a minute of silence: the safety net).
    std::string WaitFor(const std::string& wanted) const {
        std::string text;
        for (;;) {
            pollfd p{err, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;
            char buffer[4096];
            const ssize_t n = ::read(err, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            if (text.find(wanted) != std::string::npos) break;
        }
        return text;
    }
    bool StillRunning() const {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }
    void End() {
        int status = 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ::close(err);
    }
};

RunningProgram StartProgram(const std::string& program, const std::string& dir,
                            const std::function<void()>& in_child = nullptr) {
    RunningProgram run;
    int err[2];
    if (::pipe(err) != 0) return run;
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        if (::chdir(dir.c_str()) != 0) ::_exit(120);
        ::setenv("BURNHAVEN_MESSAGES", "stderr", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (in_child) in_child();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(121);
    }
    ::close(err[1]);
    run.err = err[0];
    return run;
}

class ProgramCopyTest : public StartupTest {
protected:
    // The program, its driver library and the sample files in the test's folder.
    std::string CopyProgram() {
        const std::string program = File("burnhaven");
        std::filesystem::copy_file(BinDir() + "/burnhaven", program);
        std::filesystem::permissions(program, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
        std::filesystem::copy_file(BinDir() + "/libtamblets.so", File("libtamblets.so"));
        CopySampleFiles();
        return program;
    }
};

// The program itself with a settings file it cannot read (a FIFO, a link to an endless
// device node made here, a file of megabytes): it names the file and goes on; it is
// still running (not waiting in open(), not ended by an exception) when the test ends
// it. A safety net ends a program that never says anything, so a regression fails.
TEST_F(ProgramCopyTest, TheProgramStartsWithABadSettingsFile) {
    const std::string program = CopyProgram();
    const std::string settings = File("burnhaven.ini");
    ASSERT_TRUE(MakeFifo(File("pipe")));
    struct Case {
        std::string name, problem;
        std::function<void()> make;
    };
    std::vector<Case> cases = {
        {"fifo", " is not a regular file", [&] { std::filesystem::create_symlink(File("pipe"), settings); }},
        {"huge", " is larger than 1024 KB", [&] { Write("burnhaven.ini", std::string(2 << 20, ';')); }},
    };
    if (MakeDeviceNode(File("zero"), MemDevice::Zero).empty())
        cases.push_back({"zero", " is not a regular file",
                         [&] { std::filesystem::create_symlink(File("zero"), settings); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(settings);
        c.make();
        RunningProgram run = StartProgram(program, Dir());
        ASSERT_GT(run.pid, 0);
        const std::string wanted = "The settings cannot be read: " + settings + c.problem + ". Using the default settings.";
        const std::string text = run.WaitFor(wanted);
        EXPECT_NE(text.find(wanted), std::string::npos) << text;
        EXPECT_TRUE(run.StillRunning()) << "the program ended by itself";
        run.End();
    }
}

// Whether the process `pid` ignores `signal` (its SigIgn mask in /proc).
bool Ignores(pid_t pid, int signal) {
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigIgn:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return (mask >> (signal - 1)) & 1;
}

// Started as "ulimit -f 0" starts it (no file may grow, SIGXFSZ at the system's default),
// the program comes up, goes through its start (it names the unreadable settings file)
// and runs on; it ignores SIGXFSZ, so a save past the limit is a write error it reports
// (tests/platform show that error) instead of the end of the program.
TEST_F(ProgramCopyTest, TheProgramRunsUnderAFileSizeLimit) {
    const std::string program = CopyProgram();
    ASSERT_TRUE(MakeFifo(File("burnhaven.ini")));
    RunningProgram run = StartProgram(program, Dir(), [] {
        if (!LimitFileSize(0, SizeSignal::Default)) ::_exit(122);
    });
    ASSERT_GT(run.pid, 0);
    const std::string wanted = "The settings cannot be read: " + File("burnhaven.ini") + " is not a regular file";
    const std::string text = run.WaitFor(wanted);
    EXPECT_NE(text.find(wanted), std::string::npos) << text;
    EXPECT_TRUE(run.StillRunning()) << "the program ended";
    EXPECT_TRUE(Ignores(run.pid, SIGXFSZ));
    run.End();
}

// A folder nobody can create a file in, holding what `fill` put there first: for an
// ordinary user its write permission is taken away; root, who passes that check, gets a
// small read-only tmpfs there, where the system lets the test mount one.
class UnwritableFolder {
public:
    UnwritableFolder(const std::string& path, const std::function<void()>& fill) : path_(path) {
        namespace fs = std::filesystem;
        fs::create_directory(path);
        if (::geteuid() != 0) {
            fill();
            fs::permissions(path, fs::perms(0555));
            return;
        }
        // Room for a sanitizer build's program; a tmpfs takes only the memory written.
        if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=512m") != 0) {
            why_not_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        fill();
        if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            why_not_ = std::string("the tmpfs cannot be made read-only: ") + std::strerror(errno);
    }
    ~UnwritableFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        else std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    // Why the folder could not be made ("" when it is there).
    const std::string& WhyNot() const { return why_not_; }

private:
    std::string path_, why_not_;
    bool mounted_ = false;
};

// HOME and XDG_CONFIG_HOME as a test sets them, put back at the end.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~ScopedHome() {
        ::unsetenv("HOME");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A program whose own folder is not writable keeps its settings in the configuration
// folder; when that cannot be made (the home folder is a file here), the start says so
// once, naming the folder and the reason, and goes on with the defaults.
TEST_F(StartupTest, ASettingsFolderThatCannotBeMadeIsNamedOnceAtStart) {
    const std::string program_dir = File("prog");
    UnwritableFolder folder(program_dir, [&] {
        WriteFile(program_dir + "/cpu.ini", ReadFile(SourceDir() + "/data/cpu.ini"));
        WriteFile(program_dir + "/flash.ini", ReadFile(SourceDir() + "/data/flash.ini"));
    });
    if (!folder.WhyNot().empty()) GTEST_SKIP() << folder.WhyNot();
    WriteFile(File("home"), "a file, not a folder");
    ScopedHome home(File("home"));
    bh::MainState s;
    const bh::StartupOutcome out = bh::StartUp(s, program_dir, binder_);
    EXPECT_EQ(out.result, bh::StartupResult::Ok);
    const std::string settings_folder = File("home") + "/.config/burnhaven";
    EXPECT_EQ(s.settings_path, settings_folder + "/burnhaven.ini");
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"The settings will not be saved: cannot create the folder " +
                                                      settings_folder + ": Not a directory."});
    ASSERT_EQ(binder_.binds.size(), 1u);  // and on it goes, with the default link
    EXPECT_EQ(binder_.binds[0].code, 48);
}

// The same with the real program, started from a folder it cannot write in.
TEST_F(ProgramCopyTest, TheProgramNamesASettingsFolderThatCannotBeMade) {
    const std::string program_dir = File("prog");
    UnwritableFolder folder(program_dir, [&] {
        for (const char* name : {"burnhaven", "libtamblets.so"}) {
            std::filesystem::copy_file(BinDir() + "/" + name, program_dir + "/" + name);
            std::filesystem::permissions(program_dir + "/" + name, std::filesystem::perms(0755));
        }
        WriteFile(program_dir + "/cpu.ini", ReadFile(SourceDir() + "/data/cpu.ini"));
        WriteFile(program_dir + "/flash.ini", ReadFile(SourceDir() + "/data/flash.ini"));
    });
    if (!folder.WhyNot().empty()) GTEST_SKIP() << folder.WhyNot();
    WriteFile(File("home"), "a file, not a folder");
    const std::string home = File("home");
    RunningProgram run = StartProgram(program_dir + "/burnhaven", Dir(), [&] {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    });
    ASSERT_GT(run.pid, 0);
    const std::string wanted = "The settings will not be saved: cannot create the folder " + home +
                               "/.config/burnhaven: Not a directory.";
    const std::string text = run.WaitFor(wanted);
    EXPECT_NE(text.find(wanted), std::string::npos) << text;
    EXPECT_TRUE(run.StillRunning()) << "the program ended";
    run.End();
}

}  // namespace
}  // namespace bhtest
