// Checksummed driver packets: golden bytes, decoding, error texts, and stale replies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "target/Driver.h"
#include "target/DriverLibrary.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds the sent packets and the responder in function-local statics, because DoCommand is handed
// to the loader as a plain function pointer and so can reach no test object; each SetUp empties
// both.
struct DriverFake {
    static std::vector<Bytes>& Sent() {
        static std::vector<Bytes> s;
        return s;
    }
    static std::function<void(const uint8_t*, uint8_t*)>& Respond() {
        static std::function<void(const uint8_t*, uint8_t*)> r;
        return r;
    }
    // Keeps the first 16 bytes of each command, so every packet is assumed to be at least that
    // long; with no responder set, the reply buffer is left as it was.
    static void DoCommand(uint8_t* c, uint8_t* r) {
        Sent().emplace_back(c, c + 16);
        if (Respond()) Respond()(c, r);
    }
};

class DriverTest : public ::testing::Test {
protected:
    // Clears what earlier tests sent and installs the plain echo reply with error 0, so no test
    // sees another's packets or responder.
    void SetUp() override {
        DriverFake::Sent().clear();
        Reply(0, 0, {});
    }
    // Answers every packet with its echo, the error byte and these data bytes from byte 4.
    void Reply(uint8_t echo_override, uint8_t error, Bytes data) {
        // Captures by value so the data outlives Reply. An override of 0 means echo, so a reply
        // byte 1 of 0 cannot be forced, and byte 2 is always set to 4.
        DriverFake::Respond() = [=](const uint8_t* c, uint8_t* r) {
            r[1] = echo_override ? echo_override : c[1];
            r[2] = 4;
            r[3] = error;
            for (size_t i = 0; i < data.size(); ++i) r[4 + i] = data[i];
        };
    }
    // Needs at least one packet sent, and n of at most 16, the bytes DoCommand keeps.
    Bytes LastPacket(size_t n) const {
        const Bytes& p = DriverFake::Sent().back();
        return {p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n)};
    }

    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped_sink{sink};
    bh::FakeDriverLoader loader{&DriverFake::DoCommand};
    bh::ScopedDriverLoader scoped_loader{loader};
};

}  // namespace

// Byte 0 is 0x55 plus the device: 0x55, 0x57 and 0x56 for devices 0, 2 and 1. The last byte makes
// the bytes after byte 0 sum to 0 in 8 bits, as in 0xE1 + 0x1F = 0x100.
TEST_F(DriverTest, QueriesSendChecksummedPackets) {
    Driver::GetInterfaceType(0);
    EXPECT_EQ(LastPacket(3), (Bytes{0x55, 0xE1, 0x1F}));
    Driver::GetInterfaceType(2);
    EXPECT_EQ(LastPacket(3), (Bytes{0x57, 0xE1, 0x1F}));
    EXPECT_EQ(Driver::Device, 2);
    Driver::GetDriverVersion(0);
    EXPECT_EQ(LastPacket(3), (Bytes{0x55, 0x01, 0xFF}));
    // A longer payload: bytes 1..N+1 add up to 0.
    Driver::Device = 1;
    Driver::CommandBuffer[1] = 0x10;
    Driver::CommandBuffer[2] = 0x20;
    Driver::CommandBuffer[3] = 0x30;
    ASSERT_TRUE(Driver::SendDriverPacket(3));
    // 0x10 + 0x20 + 0x30 = 0x60, so the checksum is 0x100 - 0x60 = 0xA0.
    EXPECT_EQ(LastPacket(5), (Bytes{0x56, 0x10, 0x20, 0x30, 0xA0}));
    EXPECT_EQ(sink.Count(), 0u);
}

// Reply writes data from byte 4, so these six bytes put 0x02 at byte 8 and 0x20 at byte 9, which
// sum to 0x22; the interface type is byte 4 itself.
TEST_F(DriverTest, VersionIsTheSumOfBytesEightAndNine) {
    Reply(0, 0, {0, 0, 0, 0, 0x02, 0x20});
    uint16_t version = 0;
    ASSERT_TRUE(Driver::GetDriverVersion(0, version));
    EXPECT_EQ(version, 0x22);
    EXPECT_EQ(Driver::GetDriverVersion(0), 0x22);
    Reply(0, 0, {0x61});
    EXPECT_EQ(Driver::GetInterfaceType(0), 0x61);
}

TEST_F(DriverTest, ErrorBytesShowTheDriverTexts) {
    Reply(0, 3, {});
    Driver::GetDriverVersion(0);
    // The bracket holds the error code and reply byte 1, here 03 and the version query's echo 01.
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"cable disconnected (03:01)"});
    sink.Clear();
    Reply(0, 14, {});
    Driver::GetDriverVersion(0);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{""});
    sink.Clear();
    // With echo 0xB0 the call counts as a success and the error byte raises no message.
    Reply(0xB0, 3, {});
    uint16_t v = 0;
    EXPECT_TRUE(Driver::GetDriverVersion(0, v));
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(DriverTest, ErrorTextTable) {
    // The suffix prints reply byte 1 in hex, so it is fixed first to give a known suffix; codes 13
    // and 19 share one text.
    Driver::ReplyBuffer[1] = 0xE1;
    const std::pair<int, const char*> texts[] = {
        {1, "unknown fault"}, {2, "power not on target"}, {4, "can not enter debug mode"},
        {5, "target held in reset"}, {6, "not yet initialized"}, {7, "write verify failed"},
        {8, "fp register buff add not set"}, {9, "invalid register code"}, {10, "not implemented"},
        {11, "clocks frozen"}, {12, "processor running"}, {13, "illegal command"}, {17, "target bus error"},
        {18, "bad checksum"}, {19, "illegal command"}, {20, "invalid parameter"}, {21, "internal error"},
        {22, "flash error"}, {23, "invalid CPU type"}, {24, "BDM error"}, {25, "buffer full"},
        {26, "operation done"}, {27, "DERET sent"}, {30, "command timeout"},
    };
    for (const auto& [code, text] : texts) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, " (%02X:E1)", code);
        EXPECT_EQ(Driver::GetDriverErrorText(static_cast<uint8_t>(code)), std::string(text) + suffix);
    }
    for (int code : {0, 14, 15, 16, 28, 29, 31, 255}) EXPECT_EQ(Driver::GetDriverErrorText(static_cast<uint8_t>(code)), "");
}

TEST_F(DriverTest, StaleOrGarbageReplyEndsTheCheck) {
    // An older, plausible reply is in the buffer; the library then answers nothing.
    std::memset(Driver::ReplyBuffer.data(), 0, 16);
    // A plausible earlier version reply: echo 0x01 and bytes 8 and 9 that would sum to 0x40. With
    // no responder the buffer stays, yet the call must fail and zero the output rather than report
    // 0x40.
    Driver::ReplyBuffer[1] = 0x01;
    Driver::ReplyBuffer[8] = 0x20;
    Driver::ReplyBuffer[9] = 0x20;
    DriverFake::Respond() = nullptr;
    uint16_t version = 99;
    EXPECT_FALSE(Driver::GetDriverVersion(0, version));
    EXPECT_EQ(version, 0);
    EXPECT_EQ(sink.Texts(),
              std::vector<std::string>{"No valid reply from the debug interface to the driver version query"});
    sink.Clear();
    Reply(0x33, 0, {0x61});  // garbage echo
    uint8_t type = 0;
    EXPECT_FALSE(Driver::GetInterfaceType(0, type));
    EXPECT_EQ(sink.Texts(),
              std::vector<std::string>{"No valid reply from the debug interface to the interface type query"});
}

TEST_F(DriverTest, MissingLibraryIsReportedNotCalled) {
    // A loader without the library replaces the fixture's for this scope; the call fails, names
    // the library and sends nothing.
    bh::FakeDriverLoader absent(nullptr, false);
    bh::ScopedDriverLoader scoped(absent);
    uint16_t version = 0;
    EXPECT_FALSE(Driver::GetDriverVersion(0, version));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Unable to Load libtamblets.so"});
    EXPECT_TRUE(DriverFake::Sent().empty());
}
