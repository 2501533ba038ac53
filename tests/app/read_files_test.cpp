// The program's readers of the files a user names or keeps: the settings file, board
// files (.kvr), images, cpu.ini and flash.ini. A FIFO or a device node, named or at the
// end of a link, is refused by name without ever being opened; a file another editor
// started with a UTF-8 byte-order mark reads as if the mark were absent.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/BoardFile.h"
#include "app/DeviceTables.h"
#include "app/MainLogic.h"
#include "app/Settings.h"
#include "app_fixtures.h"
#include "file_nodes.h"
#include "files/LargeIniFile.h"
#include "files/ReadS19.h"
#include "platform/Profile.h"
#include "setup_fakelink.h"

namespace bhtest {
namespace {

const std::string kMark = "\xEF\xBB\xBF";

class ReadFilesTest : public AppTest {
protected:
    // One reader: reads `path` as the program does and says whether it refused the
    // file; the messages it gave are in sink_.
    struct Reader {
        const char* name;
        std::function<bool(const std::string& path)> refuses;
        // The one message for a path that is no regular file.
        std::function<std::string(const std::string& path)> refusal;
    };
    std::vector<Reader> Readers() {
        return {
            {"settings",
             [](const std::string& path) { return bh::SettingsFile(path).ReportUnreadable(); },
             [](const std::string& path) {
                 return "The settings cannot be read: " + path + " is not a regular file. Using the default settings.";
             }},
            {"board file",
             [](const std::string& path) { return !bh::ParseBoardFile(bh::MainState{}, path); },
             [](const std::string& path) { return "Unable to read the board file: " + path + " is not a regular file"; }},
            {"image",
             [](const std::string& path) { return !TObjectReader().OpenObjectFile(path, 1); },
             [](const std::string& path) { return "Error reading file " + path + ": not a regular file"; }},
            {"description file",
             [](const std::string& path) {
                 const TLargeIniFile ini(path);
                 return ini.Failed() && ini.SectionCount() == 0;
             },
             [](const std::string& path) { return "Error reading " + path + ": not a regular file"; }},
        };
    }

    // Reads `path` with `reader` while the node `node` is watched; true when the
    // reader opened the node. `refused` gets the reader's answer. The reader must not
    // wait on the FIFO `fifo`.
    bool ReadOpens(const Reader& reader, const std::string& path, const std::string& node, const std::string& fifo,
                   bool& refused) {
        OpenWatch watch(node);
        EXPECT_TRUE(watch.Watching()) << node;
        sink_.Clear();
        EXPECT_TRUE(FinishesWithoutWaitingOn(fifo, [&] { refused = reader.refuses(path); }));
        return watch.Opened();
    }
};

// Every reader, on a FIFO and a device node made here, each named and behind a link:
// one message naming the path, and the node was never opened (a FIFO's writer is not
// let go, a device is not touched). The watch sees the same readers open a regular file.
TEST_F(ReadFilesTest, EveryReaderRefusesANodeWithoutOpeningIt) {
    const std::string fifo = File("pipe");
    ASSERT_TRUE(MakeFifo(fifo));
    std::filesystem::create_symlink("pipe", File("pipe.link"));
    struct Node {
        std::string path, node;
    };
    std::vector<Node> nodes = {{fifo, fifo}, {File("pipe.link"), fifo}};
    const std::string device = File("zero");
    const std::string why = MakeDeviceNode(device, MemDevice::Zero);
    if (why.empty()) {
        std::filesystem::create_symlink(device, File("zero.link"));
        nodes.push_back({device, device});
        nodes.push_back({File("zero.link"), device});
    }
    for (const Reader& reader : Readers()) {
        SCOPED_TRACE(reader.name);
        for (const Node& n : nodes) {
            SCOPED_TRACE(n.path);
            bool refused = false;
            EXPECT_FALSE(ReadOpens(reader, n.path, n.node, fifo, refused));
            EXPECT_TRUE(refused);
            EXPECT_EQ(sink_.Texts(), std::vector<std::string>{reader.refusal(n.path)});
            EXPECT_EQ(NodeType(n.node), n.node == fifo ? S_IFIFO : S_IFCHR);
        }
        // No writer could be let go: the FIFO has no reader now.
        EXPECT_LT(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK), 0);
        EXPECT_EQ(errno, ENXIO);
        // The watch does see the reader open a regular file (whatever it makes of it).
        const std::string plain = File("plain.txt");
        Write("plain.txt", "no description, no image\n");
        bool refused = false;
        EXPECT_TRUE(ReadOpens(reader, plain, plain, fifo, refused));
    }
    if (!why.empty()) GTEST_SKIP() << "the device node cases: " << why;
}

// Description files, the settings file and a board file, each saved by an editor that
// starts every file with a byte-order mark (and a first line that counts: the vendor
// list, the settings section, the board section): the start and the board file read
// exactly as without the mark, without a word.
TEST_F(ReadFilesTest, AByteOrderMarkReadsAsIfAbsent) {
    CopySampleFiles();
    // The shipped files begin with comments; from their first section on, the mark
    // stands in front of a line that counts.
    const auto fromVendors = [&](const std::string& name) {
        const std::string text = ReadFile(File(name));
        return text.substr(text.find("\n[VENDORS]") + 1);
    };
    const std::string cpu = fromVendors("cpu.ini"), flash = fromVendors("flash.ini");
    const std::string kvr = ReadFile(SourceDir() + "/data/sample.kvr");
    ASSERT_EQ(kvr.rfind("[SETUP]", 0), 0u);
    const std::string settings = "[Burnhaven]\nCommPortId=193\nHexPrefix=dollar\nConfigurationFile=board.kvr\n";

    struct Seen {
        int cpus = 0, flashes = 0;
        uint8_t port = 0;
        std::string board, cpu, flash, ram;
        bool dollar = false;
    };
    const auto start = [&](const std::string& mark) {
        Write("cpu.ini", mark + cpu);
        Write("flash.ini", mark + flash);
        Write("burnhaven.ini", mark + settings);
        Write("board.kvr", mark + kvr);
        sink_.Clear();
        binder_.binds.clear();
        bh::MainState s;
        const bh::StartupOutcome out = bh::StartUp(s, Dir(), binder_);
        EXPECT_EQ(out.result, bh::StartupResult::Ok);
        Seen seen;
        seen.cpus = s.cpu_device_list.UsableChipCount();
        seen.flashes = s.flash_device_list.UsableChipCount();
        seen.port = binder_.binds.empty() ? 0 : binder_.binds[0].code;
        seen.board = out.configuration_file;
        seen.dollar = s.form.DollarHexPrefixChecked;
        FakeLink link;
        EXPECT_TRUE(bh::ReadConfigFile(s, link.comm, out.configuration_file)) << sink_.Last();
        seen.cpu = s.CpuChipName();
        seen.flash = s.FlashChipName();
        seen.ram = s.form.TargetRamStartEdit;
        EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
        return seen;
    };
    const Seen plain = start("");
    const Seen marked = start(kMark);
    EXPECT_GT(plain.cpus, 5);
    EXPECT_GT(plain.flashes, 5);
    EXPECT_EQ(plain.port, 193);
    EXPECT_EQ(plain.cpu, "CPU32");
    EXPECT_EQ(marked.cpus, plain.cpus);
    EXPECT_EQ(marked.flashes, plain.flashes);
    EXPECT_EQ(marked.port, plain.port);
    EXPECT_EQ(marked.board, File("board.kvr"));
    EXPECT_EQ(marked.dollar, true);
    EXPECT_EQ(marked.cpu, plain.cpu);
    EXPECT_EQ(marked.flash, plain.flash);
    EXPECT_EQ(marked.ram, plain.ram);

    // A setting written into such a file keeps the mark and every other byte.
    bh::SettingsFile file(File("burnhaven.ini"));
    ASSERT_TRUE(file.Write("HexPrefix", "0x"));
    EXPECT_EQ(ReadFile(File("burnhaven.ini")),
              kMark + "[Burnhaven]\nCommPortId=193\nHexPrefix=0x\nConfigurationFile=board.kvr\n");
    EXPECT_FALSE(file.ReadHexPrefixIsDollar());
    // Only a mark at the very start is one: further in, the bytes stay part of the line.
    Write("burnhaven.ini", "\n" + kMark + "[Burnhaven]\nCommPortId=193\n");
    EXPECT_EQ(file.Read("CommPortId", "none"), "none");
}

}  // namespace
}  // namespace bhtest
