#pragma once
// A recording fake of the driver library's do_command for the command-link tests:
// every packet is kept; the reply is written by a script (by default: echo, status 4,
// error 0).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/TargtCom.h"

namespace linktest {

struct FakeLibrary {
    static std::vector<std::vector<uint8_t>>& Sent() {
        static std::vector<std::vector<uint8_t>> sent;
        return sent;
    }
    // Writes the reply for a command; null leaves the reply untouched.
    static std::function<void(const uint8_t*, uint8_t*)>& Respond() {
        static std::function<void(const uint8_t*, uint8_t*)> respond;
        return respond;
    }
    static void DoCommand(uint8_t* command, uint8_t* reply) {
        Sent().emplace_back(command, command + PARALLEL_BUFFER_SIZE);
        if (Respond()) Respond()(command, reply);
    }
    static void Reset() {
        Sent().clear();
        Respond() = [](const uint8_t* c, uint8_t* r) {
            r[1] = c[1];
            r[2] = 4;
            r[3] = 0;
        };
    }
    // The first n bytes of the last packet.
    static std::vector<uint8_t> Last(size_t n) {
        if (Sent().empty()) return {};
        const auto& p = Sent().back();
        return {p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n)};
    }
};

// The seams of a link test: a recording message sink, a fake clock and a link of its
// own port bound (through a fake loader) to `entry`, a fake driver library's do_command.
class LinkSeams : public ::testing::Test {
protected:
    explicit LinkSeams(TDoCommand entry) : loader{entry} {}

    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped_sink{sink};
    bh::FakeClock clock;
    bh::ScopedClock scoped_clock{clock};
    bh::FakeDriverLoader loader;
    bh::ScopedDriverLoader scoped_loader{loader};
    TParallelComm port;
    TTargetComm link{&port};
};

class LinkTest : public LinkSeams {
protected:
    LinkTest() : LinkSeams(&FakeLibrary::DoCommand) {}
    void SetUp() override {
        FakeLibrary::Reset();
        ASSERT_TRUE(link.ConnectToDll(0x30, "", "", "115200"));
        sink.Clear();
    }
    void TearDown() override { FakeLibrary::Reset(); }

    // Sets the reply of the next calls to echo the command with this status and error.
    void ReplyWith(uint8_t status, uint8_t error) {
        FakeLibrary::Respond() = [status, error](const uint8_t* c, uint8_t* r) {
            r[1] = c[1];
            r[2] = status;
            r[3] = error;
        };
    }
};

using Bytes = std::vector<uint8_t>;

}  // namespace linktest
