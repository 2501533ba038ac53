#pragma once
// A recording stand-in for the driver library's do_command: every command packet the
// link sends is kept (cut to its length), and a responder fills the reply. By default
// the reply echoes the command with status 4 (stopped) and error 0.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "target/ParCom.h"
#include "target/TargtCom.h"

namespace bhtest {

using Bytes = std::vector<uint8_t>;

// Length of a command packet of the link (and of the two driver queries) from its code.
inline size_t CommandPacketLength(const uint8_t* c, bool wide) {
    const size_t a = wide ? 8 : 4;
    switch (c[1]) {
        case 0x00: return 3;
        case 0x01: return 3;  // the driver-version query ($55, $01, checksum)
        case 0xE1: return 3;  // the interface-type query
        case 0x10: return 5;
        case 0x11: return 4;
        case 0x12: return 2;
        case 0x14: return 3;
        case 0x15: return 4;
        case 0x16: return 6;
        case 0x18: return 3;
        case 0x1A: return 6 + (size_t{c[4]} << 8 | c[5]);
        case 0x1C: return 2;
        case 0x1F: return 12;
        case 0x20: case 0x22: case 0x23: case 0x24: case 0x25: return 2;
        case 0x21: return 2 + a;
        case 0x30: return 6;
        case 0x31: return 5 + size_t{c[4]};
        case 0x32: return 2 + a + 2;
        case 0x33: return 2 + a + 3 + size_t{c[2 + a + 2]};
        case 0x34: return 15;
        case 0x40: return 2 + a + 5 + (size_t{c[2 + a + 3]} << 8 | c[2 + a + 4]);
        case 0x41: return 2 + a + 4;
        case 0xE0: return 4 + (size_t{c[2]} << 8 | c[3]);
        case 0xF0: return 3;
        case 0x02: return 6;
        default: return 2;
    }
}

class FakeLink {
public:
    FakeLink() {
        current() = this;
        port.ptDoCommand = &FakeLink::DoCommand;
    }
    ~FakeLink() { current() = nullptr; }
    FakeLink(const FakeLink&) = delete;
    FakeLink& operator=(const FakeLink&) = delete;

    TParallelComm port;
    TTargetComm comm{&port};
    std::vector<Bytes> packets;
    // Fills the reply for a packet (called after the default echo/status 4/error 0).
    std::function<void(const Bytes& packet, uint8_t* reply)> respond;

    // Packets of one command code.
    std::vector<Bytes> Of(uint8_t code) const {
        std::vector<Bytes> out;
        for (const auto& p : packets)
            if (p.size() > 1 && p[1] == code) out.push_back(p);
        return out;
    }
    std::vector<uint8_t> Codes() const {
        std::vector<uint8_t> out;
        for (const auto& p : packets) out.push_back(p[1]);
        return out;
    }

    static FakeLink*& current() {
        static FakeLink* link = nullptr;
        return link;
    }
    static void DoCommand(uint8_t* command, uint8_t* reply) {
        FakeLink* self = current();
        const size_t n = CommandPacketLength(command, self->comm.CpuSize == 64);
        Bytes packet(command, command + n);
        self->packets.push_back(packet);
        reply[1] = command[1];
        reply[2] = 4;
        reply[3] = 0;
        if (self->respond) self->respond(packet, reply);
    }
};

}  // namespace bhtest
