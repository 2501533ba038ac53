#pragma once
// Flash command sequences described in flash.ini, turned into bus cycles.
//
// A command section of flash.ini holds, for a sequence called Name, the step count
// "<Name>Sequence" and, for each step i = 1..count, the keys "<bits><Stem><i>A"
// (the chip-relative address of the cycle) and "<bits><Stem><i>D" (its data), where
// <bits> is the chip width in bits. The stem is the sequence name except for the
// unprotect sequence, whose steps are "<bits>UnprotectSector<i>A/D".
//
// Data values may be the placeholders "READ" (the step reads instead of writing),
// and, where the caller allows them, "COUNT" (the word count of a buffered write,
// stored as 0); an address value may be "WRITE" (the caller's write address, e.g.
// the sector being worked on). Placeholders are compared exactly.
//
// Every user of a sequence goes through this module: the whole sequence is read and
// checked before the caller sends the first cycle, and a missing or malformed key, or
// an address beyond the address space, ends the build with no steps and one message naming the
// file, the section and the key as written ("<file>, section [AMD:LV8/16], key
// 16SectorErase1A: ...", bh::IniValueText).
//
// The same module holds the one rule that spreads a chip value over the chip lanes
// of the data bus (TFlashSteps::ReplicateLanes); the flash engine uses it too.
#include <cstdint>
#include <string>
#include <vector>

class TLargeIniFile;

// One flash bus cycle of a command sequence, as handed to TFlashProbe::LoadSequence.
struct TFlashCommandStep {
    uint64_t Address = 0;
    uint64_t Data = 0;
};
static_assert(sizeof(TFlashCommandStep) == 16, "TFlashCommandStep is two 64-bit words");

// How the text of an address or data value is turned into a number.
enum TStepNumberRule : uint8_t {
    STEP_NUMBER_ENTRY_64 = 0,  // TIOUtils::StringToNumber64 ("$", "0x", trailing "d", default radix)
    STEP_NUMBER_ENTRY_32 = 1,  // TIOUtils::StringToNumber, zero-extended
    STEP_PLAIN_INTEGER = 2,    // bh::StrToInt (signed 32-bit), sign-extended to 64 bits
};

// What to read and how to turn it into bus cycles.
struct TStepSequenceDef {
    std::string Section;          // the chip's command section ("CommandType")
    std::string Stem;             // key stem: "Reset", "Read", "UnprotectSector", "Program", ...
    int ChipBits = 8;             // chip width in bits (the key prefix): 8, 16, 32 or 64
    uint16_t Chips = 1;           // identical chips side by side on the bus
    uint64_t AddressScale = 1;    // the A value is multiplied by this when it is 2, 4 or 8
    uint64_t Base = 0;            // added to every scaled address
    TStepNumberRule AddressRule = STEP_NUMBER_ENTRY_64;
    TStepNumberRule DataRule = STEP_PLAIN_INTEGER;
    bool AllowRead = false;         // data "READ" makes a read step
    bool AllowCount = false;        // data "COUNT" is the word-count placeholder (data 0)
    bool AllowWriteAddress = false; // address "WRITE" is WriteAddress
    uint64_t WriteAddress = 0;
    int CpuType = -1;               // 60..63 (XScale): addresses below $20 move up by $100
    int MaxSteps = 0;               // more steps than this are refused (0: no limit)
    // The highest address a step may reach (scaled address + base): the top of the
    // CPU's address space. A step beyond it (or one that would wrap) is refused.
    uint64_t MaxAddress = ~uint64_t{0};
};

// One step as read: a write or read cycle at a bus address with bus-wide data.
struct TFlashStep {
    bool Read = false;
    bool AddressIsWrite = false;  // the address came from "WRITE"
    bool DataIsCount = false;     // the data came from "COUNT"
    uint64_t Address = 0;         // scaled chip address + base (XScale rule applied)
    uint64_t ChipData = 0;        // the value of one chip, masked to the chip width
    uint64_t Data = 0;            // ChipData in every chip lane, lane 0 in the lowest bits
};

class TFlashSteps {
public:
    // "<bits><stem><index><letter>", e.g. KeyName(16, "Reset", 2, 'A') = "16Reset2A".
    static std::string KeyName(int bits, const std::string& stem, int index, char letter);

    // The integer "<name>Sequence" of the command section (default when absent).
    // A value that is not an integer raises bh::EConvertError.
    static int32_t ReadSequenceCount(const TLargeIniFile& ini, const std::string& section,
                                     const std::string& name, int32_t default_value);
    // Whether the IDs of a chip of this command section can be read: it has the
    // manufacturer-code or the device-ID sequence (a missing one reads as not read),
    // or it is LPC21xx on-chip flash, which answers its part ID. A count that is not
    // an integer reads as none.
    static bool IdsReadable(const TLargeIniFile& ini, const std::string& section);

    // Chip lanes: `chips` chips of `chip_bytes` bytes each make one bus of at most
    // 8 bytes. Supported: chips 1, 2, 4 or 8 and chip widths 1, 2, 4 or 8 bytes whose
    // product is at most 8.
    static bool LanesSupported(unsigned chips, unsigned chip_bytes);
    // "Unsupported flash bus : <chips> chips of <bits> bits", the message for a bus the
    // window, the set-up or a dialog cannot drive.
    static std::string UnsupportedBusText(int chips, int bits);
    // The low `chip_bytes` bytes of `value` repeated in every lane, lane 0 lowest;
    // nothing carries from one lane into the next. False (out untouched) for an
    // unsupported combination.
    static bool ReplicateLanes(unsigned chips, unsigned chip_bytes, uint64_t value, uint64_t& out);
    // `value` masked to `bytes` bytes (8 keeps all 64 bits).
    static uint64_t MaskToBytes(uint64_t value, unsigned bytes);

    // The A value scaled to the bus: shifted left by 1, 2 or 3 when `bytes` is 2, 4
    // or 8; any other value leaves it unchanged.
    static uint64_t ScaleAddress(uint64_t chip_address, uint64_t bytes);
    // XScale (CPU types 60 to 63): an address below $20 moves up by $100.
    static uint64_t ApplyXScaleRule(int cpu_type, uint64_t address);

    // Reads and checks steps 1..count of the sequence. On success `out` holds the
    // steps (none for a count of 0 or less) and the result is true. On the first
    // missing or malformed key, an address above seq.MaxAddress, an unsupported lane
    // combination or a count above seq.MaxSteps, the message is shown, `out` is
    // emptied and the result is false.
    static bool Parse(const TLargeIniFile& ini, const TStepSequenceDef& seq, int count,
                      std::vector<TFlashStep>& out);

    // The steps as flash engine steps (read steps are not command writes: refused
    // by BuildCommandSteps unless they are absent).
    static std::vector<TFlashCommandStep> ToCommandSteps(const std::vector<TFlashStep>& steps);
    // Parse + ToCommandSteps for the sequences that the resident routine issues; a
    // "READ" step there gives the invalid-key message for its D key.
    static bool BuildCommandSteps(const TLargeIniFile& ini, const TStepSequenceDef& seq, int count,
                                  std::vector<TFlashCommandStep>& out);

    // The message for a bad key: "Invalid Flash INI file : " + key.
    static std::string InvalidKeyText(const std::string& key);
    // The text of a step count the caller cannot use: "<file>, section [<section>],
    // key <name>Sequence: ..." (missing, or not within 1..`most`).
    static std::string SequenceCountText(const TLargeIniFile& ini, const std::string& section,
                                         const std::string& name, int most);
    // The step count "<name>Sequence", which must lie within 1..`most`: the count, or
    // 0 after SequenceCountText was shown. A count that is no integer is shown by its
    // conversion text (file, section and key) and gives 0 too.
    static int32_t ReadRequiredCount(const TLargeIniFile& ini, const std::string& section, const std::string& name,
                                     int most);
};
