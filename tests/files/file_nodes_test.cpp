// The readers of the files a user names (images of Program and Verify, cpu.ini and
// flash.ini) on nodes made in the test's folder: a FIFO or a device node is refused at
// once with its name and the reason, and no read grows without a bound.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "file_nodes.h"
#include "files/LargeIniFile.h"
#include "files/ReadS19.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace {

class FileNodesTest : public ::testing::Test {
protected:
    bhtest::TempDir dir_;
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scoped_{sink_};
};

TEST_F(FileNodesTest, AnImageThatIsAFifoOrADeviceIsRefusedWithoutWaiting) {
    const std::string fifo = dir_.file("pipe.s19");
    ASSERT_TRUE(bhtest::MakeFifo(fifo));
    std::filesystem::create_symlink("pipe.s19", dir_.file("link.s19"));
    for (const std::string& path : {fifo, dir_.file("link.s19")}) {
        sink_.Clear();
        TObjectReader reader;
        bool opened = true;
        ASSERT_TRUE(bhtest::FinishesWithoutWaitingOn(fifo, [&] { opened = reader.OpenObjectFile(path, 1); }));
        EXPECT_FALSE(opened);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error reading file " + path + ": not a regular file"});
    }
    const std::string zero = dir_.file("zero.s19");
    const std::string why = bhtest::MakeDeviceNode(zero, bhtest::MemDevice::Zero);
    if (!why.empty()) GTEST_SKIP() << why;
    sink_.Clear();
    TObjectReader reader;
    EXPECT_FALSE(reader.OpenObjectFile(zero, 1));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error reading file " + zero + ": not a regular file"});
}

// Lines of CR LF files have no cut: one longer than any record is refused, not loaded.
TEST_F(FileNodesTest, AnEndlessLineOfAnImageIsRefused) {
    const std::string path = dir_.file("long.s19");
    std::string text = "S1130000000102030405060708090A0B0C0D0E0F74";
    text.append("\r\n");
    text.append(size_t{3} << 20, 'S');
    bhtest::WriteFile(path, text);
    TObjectReader reader;
    if (reader.OpenObjectFile(path, 1)) {
        uint32_t addr = 0;
        uint16_t len = 0;
        TBuffer buffer;
        while (reader.NewGetBuffer(256, addr, buffer, len)) {
        }
    }
    EXPECT_TRUE(reader.ReadFailed());
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_NE(sink_.Last().find("Error reading file " + path), std::string::npos) << sink_.Last();
    EXPECT_NE(sink_.Last().find("a line is longer than 1024 KB"), std::string::npos) << sink_.Last();
}

TEST_F(FileNodesTest, ADescriptionFileThatIsAFifoOrTooLargeIsRefusedByName) {
    const std::string fifo = dir_.file("cpu.ini");
    ASSERT_TRUE(bhtest::MakeFifo(fifo));
    std::unique_ptr<TLargeIniFile> ini;
    ASSERT_TRUE(bhtest::FinishesWithoutWaitingOn(fifo, [&] { ini = std::make_unique<TLargeIniFile>(fifo); }));
    EXPECT_TRUE(ini->Failed());
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error reading " + fifo + ": not a regular file"});

    // A file of 129 MB (sparse: nothing is written) is refused without being read; one
    // of several megabytes, as a large flash.ini is, reads.
    const std::string huge = dir_.file("flash.ini");
    bhtest::WriteFile(huge, "[VENDORS]\n1=V\n");
    std::filesystem::resize_file(huge, size_t{129} << 20);
    sink_.Clear();
    TLargeIniFile big(huge);
    EXPECT_TRUE(big.Failed());
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error reading " + huge + ": larger than 128 MB"});
    EXPECT_EQ(big.SectionCount(), 0u);

    std::string text = "[VENDORS]\n1=V\n";
    while (text.size() < (size_t{8} << 20)) text += "; a comment line that pads the description file out\n";
    text += "[LAST]\nKey=7\n";
    bhtest::WriteFile(huge, text);
    sink_.Clear();
    TLargeIniFile large(huge);
    EXPECT_FALSE(large.Failed());
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(large.ReadString("LAST", "Key", ""), "7");

    const std::string zero = dir_.file("zero.ini");
    const std::string why = bhtest::MakeDeviceNode(zero, bhtest::MemDevice::Zero);
    if (!why.empty()) GTEST_SKIP() << why;
    std::filesystem::remove(huge);
    std::filesystem::create_symlink(zero, huge);
    sink_.Clear();
    TLargeIniFile device(huge);
    EXPECT_TRUE(device.Failed());
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error reading " + huge + ": not a regular file"});
}

// One bound: a description file of exactly TLargeIniFile::kMaxFileBytes is read whole
// (sparse: its text, then zero bytes in a section of their own); one byte more is
// refused with one message and nothing of it is kept, not even its first lines.
TEST_F(FileNodesTest, ADescriptionFileAtTheBoundIsReadAndOneByteMoreIsNotUsed) {
    const std::string path = dir_.file("flash.ini");
    const std::string text = "[VENDORS]\n1=V\n[V]\n1=CHIP\n[PADDING]\n";
    for (const uint64_t size : {uint64_t{TLargeIniFile::kMaxFileBytes}, uint64_t{TLargeIniFile::kMaxFileBytes} + 1}) {
        const bool over = size > TLargeIniFile::kMaxFileBytes;
        SCOPED_TRACE(size);
        bhtest::WriteFile(path, text);
        std::filesystem::resize_file(path, size);
        sink_.Clear();
        const TLargeIniFile ini(path);
        EXPECT_EQ(ini.Failed(), over);
        if (over) {
            EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error reading " + path + ": larger than 128 MB"});
            EXPECT_EQ(ini.FailureText(), sink_.Last());
            EXPECT_EQ(ini.SectionCount(), 0u);
            EXPECT_EQ(ini.ReadString("VENDORS", "1", "none"), "none");
        } else {
            EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
            EXPECT_EQ(ini.FailureText(), "");
            EXPECT_EQ(ini.SectionCount(), 3u);
            EXPECT_EQ(ini.ReadString("V", "1", "none"), "CHIP");
        }
    }
}

// A byte-order mark at the start is read as if absent, whatever the line ends; only
// there: a mark in front of a later line keeps that line from being a header.
TEST_F(FileNodesTest, AByteOrderMarkAtTheStartOfADescriptionFileIsReadAsAbsent) {
    const std::string path = dir_.file("cpu.ini");
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(eol)));
        const std::string body = std::string("[VENDORS]") + eol + "1=V" + eol + "[V]" + eol + "1=C" + eol;
        bhtest::WriteFile(path, "\xEF\xBB\xBF" + body);
        const TLargeIniFile ini(path);
        EXPECT_FALSE(ini.Failed());
        EXPECT_EQ(ini.SectionCount(), 2u);
        EXPECT_EQ(ini.ReadString("VENDORS", "1", "none"), "V");
        EXPECT_EQ(ini.LineCount(), 4u);
    }
    bhtest::WriteFile(path, "[A]\nK=1\n\xEF\xBB\xBF[B]\nK=2\n");
    const TLargeIniFile ini(path);
    EXPECT_EQ(ini.SectionCount(), 1u);
    EXPECT_EQ(ini.ReadString("B", "K", "none"), "none");
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
}

}  // namespace
