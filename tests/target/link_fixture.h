#pragma once
// A recording fake of the driver library's do_command for the command-link tests:
// every packet is kept; the reply is written by a script (by default: echo, status 4,
// error 0).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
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

// The register commands as a board answers them: $30 reads registers first..last
// (register n reads as `value(n)`) as big-endian words from reply[5]; $31 stores the
// written words in `regs`. FirstRegister is the first register of either command.
inline unsigned FirstRegister(const uint8_t* c) { return static_cast<unsigned>(c[2] << 8 | c[3]); }
inline void AnswerRegisterRead(const uint8_t* c, uint8_t* r, const std::function<uint32_t(unsigned)>& value) {
    const unsigned first = FirstRegister(c), last = c[4] << 8 | c[5];
    r[4] = static_cast<uint8_t>(4 * (last - first + 1));
    for (unsigned n = first; n <= last; ++n) {
        const uint32_t v = value(n);
        for (int i = 0; i < 4; ++i) r[5 + 4 * (n - first) + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}
inline void StoreRegisterWrite(const uint8_t* c, std::map<unsigned, uint32_t>& regs) {
    const unsigned first = FirstRegister(c), bytes = c[4];
    for (unsigned i = 0; i < bytes / 4; ++i) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | c[5 + 4 * i + k];
        regs[first + i] = v;
    }
}

}  // namespace linktest
