#pragma once
// Doubles for the erase, blank check, checksum and verify controllers, beside the
// frame's (frame_doubles.h): a recording flash bus for the erase dialog's reset
// sequence, a flash engine whose scan routines can be scripted, and a small
// simulated target that runs a started routine for a number of polls.
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame_doubles.h"
#include "operations/EraseDlg.h"

namespace bhtest::ops {

class RecordingBus : public TEraseBus {
public:
    struct Cycle {
        bool read;
        uint64_t address;
        uint32_t bytes;
        uint64_t value;
        bool operator==(const Cycle&) const = default;
        friend void PrintTo(const Cycle& c, std::ostream* os) {
            *os << (c.read ? "read " : "write ") << std::hex << c.address << "/" << c.bytes << "=" << c.value;
        }
    };
    std::vector<Cycle> cycles;
    bool writeOk = true;
    bool WriteBus(uint64_t address, uint32_t bytes, uint64_t value) override {
        cycles.push_back({false, address, bytes, value});
        return writeOk;
    }
    bool ReadBus(uint64_t address, uint32_t bytes) override {
        cycles.push_back({true, address, bytes, 0});
        return true;
    }
};

// The engine with scripted blank check and checksum results.
class ScanProbe : public RecordingProbe {
public:
    bool scanStartOk = true;
    std::vector<std::pair<uint64_t, uint64_t>> blankRanges, checksumRanges;
    // Blank check result: pass, or fail at `blankFail` with `blankValue`; with
    // `blankReadFails` the result registers could not be read (nothing written).
    bool blankPass = true, blankReadFails = false;
    uint64_t blankFail = 0;
    uint32_t blankValue = 0;

    bool StartBlankCheck(uint64_t start, uint64_t end) override {
        blankRanges.emplace_back(start, end);
        if (scanStartOk && onStart) onStart();
        return scanStartOk;
    }
    bool GetBlankCheckResult(uint64_t& fail, uint32_t& value) override {
        ++results;
        if (blankPass) return true;
        if (!blankReadFails) {
            fail = blankFail;
            value = blankValue;
        }
        return false;
    }
    bool StartChecksum(uint64_t start, uint64_t end) override {
        checksumRanges.emplace_back(start, end);
        if (scanStartOk && onStart) onStart();
        return scanStartOk;
    }
};

// A target whose routine, once started, runs for `busyPolls` status polls; the link
// then reads status 4. `hang` keeps it running for ever.
struct SimTarget {
    FakeLink& link;
    RecordingProbe& probe;
    int busyPolls = 2;
    bool hang = false;
    bool running = false;
    int runPolls = 0;
    SimTarget(FakeLink& l, RecordingProbe& p) : link(l), probe(p) {
        probe.onStart = [this] {
            running = true;
            runPolls = 0;
            link.status = 0;
        };
        link.onPoll = [this] {
            if (running && !hang && ++runPolls >= busyPolls) running = false;
            link.status = running ? 0 : 4;
        };
    }
};

}  // namespace bhtest::ops
