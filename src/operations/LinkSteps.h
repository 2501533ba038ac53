#pragma once
// Command steps of flash.ini run directly on the debug link (the Read ID and Protect
// dialogs): a write sends the step's bus value in the target's byte order, a read
// takes one bus word. Every command waits for its reply.
#include <cstdint>
#include <string>
#include <vector>

#include "operations/OperationPorts.h"
#include "target/FlashSteps.h"

class TLinkSteps {
public:
    TLinkSteps(TOperationLink& link, const TOperationProbe& probe, uint32_t busBytes)
        : link_(link), probe_(probe), bus_(busBytes) {}

    // Access mode of the reads and flag of the writes (XScale monitors take 2).
    void SetAccessMode(uint8_t mode) { mode_ = mode; }

    // Writes the bus value `value` at `address`. False after the link reported.
    bool Write(uint64_t address, uint64_t value);
    // Reads one bus word at `address` in the target's (or, `flashOrder`, the flash
    // bus's) byte order. False when the link reported a failure or the reply held no
    // whole word.
    bool Read(uint64_t address, bool flashOrder, uint64_t& value);

    // Reads and checks a sequence as a whole (TFlashSteps::Parse) and hands back its
    // messages instead of showing them.
    static bool ParseQuiet(const TLargeIniFile& ini, const TStepSequenceDef& seq, int count,
                           std::vector<TFlashStep>& out, std::vector<std::string>& messages);

private:
    TOperationLink& link_;
    const TOperationProbe& probe_;
    uint32_t bus_;
    uint8_t mode_ = 0;
};
