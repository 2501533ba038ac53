// The installed program: `cmake --install` into a temporary prefix lays out the
// program, the simulated board and the shared files; the installed program finds its
// files in share/burnhaven and its driver library in lib/burnhaven, starts offscreen
// on the sample board configuration and keeps its settings where it can write them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../sim/SimApi.h"
#include "app/HelpPages.h"
#include "app/Settings.h"
#include "target/DriverLibrary.h"
#include "readme_table.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

std::string Canonical(const fs::path& p) { return fs::weakly_canonical(p).string(); }

TEST(SettingsLocation, BesideAWritableProgramElseInTheConfigurationDirectory) {
    // The rule with the answers given.
    EXPECT_EQ(bh::SettingsFilePath("/opt/bh/bin/", true, "/x/config", "/home/u"), "/opt/bh/bin/burnhaven.ini");
    EXPECT_EQ(bh::SettingsFilePath("/usr/bin/", false, "/x/config", "/home/u"), "/x/config/burnhaven/burnhaven.ini");
    EXPECT_EQ(bh::SettingsFilePath("/usr/bin/", false, nullptr, "/home/u"), "/home/u/.config/burnhaven/burnhaven.ini");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules say.
    EXPECT_EQ(bh::SettingsFilePath("/usr/bin/", false, "rel", "/home/u"), "/home/u/.config/burnhaven/burnhaven.ini");
    EXPECT_EQ(bh::SettingsFilePath("/usr/bin/", false, nullptr, nullptr), "/usr/bin/burnhaven.ini");

    // Both ways on real directories: a temporary directory is writable, /proc is not.
    bhtest::TempDir dir;
    EXPECT_TRUE(bh::DirectoryWritable(dir.path().string()));
    EXPECT_TRUE(fs::is_empty(dir.path()));  // the probe file is gone again
    EXPECT_FALSE(bh::DirectoryWritable("/proc"));
    EXPECT_FALSE(bh::DirectoryWritable(dir.file("missing")));
    EXPECT_EQ(bh::SettingsFilePath(dir.path().string() + "/"), dir.file("burnhaven.ini"));
    const std::string config = dir.file("config");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string fallback = bh::SettingsFilePath("/proc/");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(fallback, config + "/burnhaven/burnhaven.ini");
    EXPECT_TRUE(fs::is_directory(config + "/burnhaven"));  // made for the first write
}

TEST(InstalledTree, LaysOutItsFilesAndStartsOnTheSampleBoard) {
    bhtest::TempDir prefix;
    const std::string log = prefix.file("install.log");
    const std::string install = std::string("\"") + BH_CMAKE_COMMAND + "\" --install \"" + BH_BUILD_DIR +
                                "\" --prefix \"" + prefix.path().string() + "\" > \"" + log + "\" 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << bhtest::ReadFile(log);

    const fs::path root = prefix.path();
    for (const char* file : {"bin/burnhaven", "bin/romfold", "lib/burnhaven/libtamblets.so",
                             "share/burnhaven/cpu.ini", "share/burnhaven/flash.ini", "share/burnhaven/board.ini",
                             "share/burnhaven/cpu32_half.mcs", "share/burnhaven/sample.kvr",
                             "share/burnhaven/sample_app.s19", "share/burnhaven/sample_app.elf",
                             "share/applications/burnhaven.desktop",
                             "share/icons/hicolor/scalable/apps/burnhaven.svg"})
        EXPECT_TRUE(fs::is_regular_file(root / file)) << file;
    EXPECT_NE(bhtest::ReadFile((root / "share/applications/burnhaven.desktop").string()).find("Exec=burnhaven"),
              std::string::npos);
    // Every file of the README's board table is installed.
    const std::vector<readme::Row> rows = readme::BoardTable();
    EXPECT_GE(rows.size(), 18u);
    for (const readme::Row& r : rows) {
        std::vector<std::string> files = r.images;
        files.push_back(r.board);
        files.push_back(r.kvr);
        for (const std::string& file : files)
            EXPECT_TRUE(fs::is_regular_file(root / "share/burnhaven" / file)) << r.board << ": " << file;
    }

    // The program's rules on the installed tree.
    const std::string bin = (root / "bin").string() + "/";
    EXPECT_EQ(bh::DataDirectory(bin), Canonical(root / "share/burnhaven") + "/");
    // The help's introduction names both places of the description files.
    const bh::HelpPage* intro = bh::FindHelpPage("tsIntro");
    ASSERT_NE(intro, nullptr);
    for (const char* place : {"<tt>cpu.ini</tt> and <tt>flash.ini</tt> among the program's files: beside the program",
                              "else in <tt>share/burnhaven</tt> of an installed program"})
        EXPECT_NE(intro->html.find(place), std::string::npos) << place;
    EXPECT_EQ(Canonical(bh::DriverLibraryPathFor(bin)), Canonical(root / "lib/burnhaven/libtamblets.so"));
    // In the build directory everything is still taken from beside the program.
    EXPECT_EQ(bh::DataDirectory(bhtest::BinDir() + "/"), bhtest::BinDir() + "/");
    EXPECT_EQ(bh::DriverLibraryPathFor(bhtest::BinDir() + "/"), bhtest::BinDir() + "/libtamblets.so");

    // The installed simulated board reads the installed board file.
    {
        bh::SetDriverLibraryDirectory((root / "lib/burnhaven").string());
        sim::Api api;
        ASSERT_TRUE(api.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ::unsetenv("TAMBLETS_BOARD");
        EXPECT_EQ(api.configure(nullptr), 0);
        char name[128] = {};
        EXPECT_EQ(api.config_value("Board", "Name", name, sizeof name), 0);
        EXPECT_STREQ(name, "CPU32 evaluation board");
        // Every other board by its file name alone, as the README says, with its .kvr
        // beside it.
        ::setenv("TAMBLETS_BOARD", "board_mips32.ini", 1);
        EXPECT_EQ(api.configure(nullptr), 0);
        ::unsetenv("TAMBLETS_BOARD");
        EXPECT_EQ(api.config_value("Board", "Name", name, sizeof name), 0);
        EXPECT_STREQ(name, "MIPS32 evaluation board");
        EXPECT_TRUE(fs::is_regular_file(root / "share/burnhaven/mips32.kvr"));
        bh::SetDriverLibraryDirectory("");
    }

    // The installed program, offscreen, on the sample board configuration: it comes up
    // with the installed driver library loaded, and nothing is reported.
    const std::string share = Canonical(root / "share/burnhaven");
    bhtest::WriteFile(bin + "burnhaven.ini", "[Burnhaven]\nConfigurationFile=" + share + "/sample.kvr\n");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("BURNHAVEN_MESSAGES", "stderr");
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(prefix.file("config")));
    program.setProcessEnvironment(env);
    program.start(QString::fromStdString(bin + "burnhaven"), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    program.waitForFinished(3000);  // still running after start-up: the window is up
    const std::string err = program.readAllStandardError().toStdString();
    ASSERT_EQ(program.state(), QProcess::Running) << err;
    const std::string maps = bhtest::ReadFile("/proc/" + std::to_string(program.processId()) + "/maps");
    program.kill();
    program.waitForFinished(5000);
    const size_t at = maps.find("libtamblets.so");
    ASSERT_NE(at, std::string::npos) << "the driver library is not loaded";
    const size_t from = maps.rfind(' ', at) + 1;
    EXPECT_EQ(Canonical(maps.substr(from, at + 14 - from)), Canonical(root / "lib/burnhaven/libtamblets.so"));
    EXPECT_EQ(err.find("does not exist"), std::string::npos) << err;
    EXPECT_EQ(err.find("Error"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(prefix.file("config")));  // bin/ is writable: settings stay beside it
}

}  // namespace
