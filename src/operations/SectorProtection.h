#pragma once
// The protection of flash sectors as the chips report it: the GetProtection steps of
// the chip's command section in flash.ini, run straight on the debug link for one
// sector at a time, and the chip's reset steps that put it back into read-array mode
// afterwards. The Protect dialog lists the sectors with it; Erase and Program ask it
// before they erase and name a protected sector when a write or erase failed.
#include <cstdint>
#include <string>
#include <vector>

#include "operations/OperationPorts.h"

class TLargeIniFile;

class TSectorProtection {
public:
    // Steps a protection sequence may have.
    static constexpr int kMaxRows = 10;

    struct TChip {
        const TLargeIniFile* ini = nullptr;
        std::string commandType;  // the chip's command section
        uint32_t chipBytes = 1;
        uint16_t chips = 1;
        uint64_t flashStart = 0;
        uint64_t maxAddress = 0xFFFFFFFFull;  // the CPU's address space: no step passes it
        uint32_t BusBytes() const { return chipBytes * chips; }
    };
    // One step of a protection sequence.
    struct TRow {
        bool write = false;
        uint64_t address = 0;  // offset (from the flash base for GetProtection writes, else from the sector)
        uint64_t data = 0;     // bus value, every chip lane
    };
    enum class TState { Unprotected, Protected, WriteFailed, ReadFailed };

    TSectorProtection(TOperationLink& link, const TOperationProbe& probe) : link_(link), probe_(probe) {}

    // Whether the command section gives GetProtection steps at all.
    static bool Reported(const TLargeIniFile& ini, const std::string& commandType);
    // Whether the command section gives unprotect steps (UnprotectSequence), which the
    // set-up of Program, Erase and Fill runs before they start.
    static bool HasUnprotectSteps(const TLargeIniFile& ini, const std::string& commandType);

    // Reads the GetProtection steps, ProtectionMask and ProtectionValue of `chip`.
    // False when they are missing or invalid, after their message (file, section, key)
    // unless `quiet`.
    bool Load(const TChip& chip, bool quiet = false);
    bool Loaded() const { return !get_.empty(); }
    // What Load reads, read without a link: the check every operation makes before it
    // starts (bh_ops::CheckRunDescription). False after the message.
    static bool Readable(const TChip& chip);
    // The steps "<bits><stem><i>A/D" of the chip (GetProtection, SetProtection). False
    // after a message (none when `quiet`).
    static bool LoadRows(const TChip& chip, const std::string& stem, std::vector<TRow>& rows, bool quiet = false);

    // Runs the GetProtection steps for the sector starting at `sectorStart`. A failed
    // command has been reported by the link.
    TState Read(uint64_t sectorStart) const;
    // Runs the chip's reset steps (back to read-array mode); nothing when it has none.
    void ResetChip() const;

private:
    // The rows, mask and value of the protection check, each lane alike.
    static bool ReadCheck(const TChip& chip, bool quiet, std::vector<TRow>& rows, uint64_t& mask, uint64_t& value);

    TOperationLink& link_;
    const TOperationProbe& probe_;
    TChip chip_;
    std::vector<TRow> get_;
    uint64_t mask_ = 0, value_ = 0;
};
