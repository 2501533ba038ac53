#pragma once
// A board of the simulated board driven packet by packet in the test's own process,
// the way the driver library's do_command drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Board.h"

namespace simtest {

using Bytes = std::vector<uint8_t>;

class BoardWire : public ::testing::Test {
protected:
    // Sends a packet (the rest of the command buffer holds cmdFill); returns the reply,
    // buffer-sized, so a reply that runs beyond what it should is caught.
    const Bytes& Send(const Bytes& packet) {
        cmd.assign(sim::kBufferSize, cmdFill);
        std::copy(packet.begin(), packet.end(), cmd.begin());
        reply.assign(sim::kBufferSize, 0xCC);
        board.DoCommand(cmd.data(), reply.data());
        return reply;
    }
    uint8_t Status() const { return reply[2]; }
    uint8_t Error() const { return reply[3]; }
    // A 32-bit value as the packets carry addresses and data: most significant byte first.
    static Bytes Be(uint32_t v) {
        return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                static_cast<uint8_t>(v)};
    }
    // The parts of a packet one after the other.
    static Bytes Cat(std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    sim::Board board;
    Bytes cmd, reply;
    uint8_t cmdFill = 0xEE;
};

}  // namespace simtest
