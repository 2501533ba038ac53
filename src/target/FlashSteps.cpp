/*
 * Reads a flash command sequence from an INI section and turns each step into a bus cycle. The A
 * key becomes a scaled, based and XScale-adjusted bus address. The D key becomes a chip value
 * repeated across the lanes of the data bus. Parse collects the steps in a local vector and moves
 * them into `out` only after every step has passed, so a failure leaves `out` empty with one
 * message shown. BuildCommandSteps runs Parse with READ disabled and keeps only address and data,
 * and ReadRequiredCount supplies the count callers pass in.
 */
#include "target/FlashSteps.h"

#include "files/IOUtil.h"
#include "files/IniValues.h"
#include "files/LargeIniFile.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace {

// Used as the ReadString default, so an absent key and a key whose text is exactly "INVALID" are
// both reported as missing.
const char* const kMissing = "INVALID";

// Converts one value text by `rule`. The number entry's own messages are held back:
// the caller reports the bad key instead, once.
bool ConvertValue(const std::string& text, TStepNumberRule rule, uint64_t& value) {
    // StrToInt reports bad text by throwing EConvertError, which becomes false here; the
    // number-entry rules report through LastConversionValid instead.
    try {
        switch (rule) {
            case STEP_PLAIN_INTEGER:
                // Example: "-1" becomes $FFFFFFFFFFFFFFFF; the data path then masks it to the chip
                // width.
                value = static_cast<uint64_t>(static_cast<int64_t>(bh::StrToInt(text)));
                return true;
            case STEP_NUMBER_ENTRY_32:
            case STEP_NUMBER_ENTRY_64: {
                // While `scope` lives, messages go to `quiet` and are dropped, so a bad value
                // yields only the caller's key message.
                bh::RecordingSink quiet;
                bh::ScopedMessageSink scope(quiet);
                if (rule == STEP_NUMBER_ENTRY_32)
                    value = TIOUtils::StringToNumber(text);
                else
                    value = static_cast<uint64_t>(TIOUtils::StringToNumber64(text));
                return TIOUtils::LastConversionValid();
            }
        }
    } catch (const bh::EConvertError&) {
        return false;
    }
    // Reached only for a rule value outside the three listed, which converts nothing.
    return false;
}

}  // namespace

std::string TFlashSteps::KeyName(int bits, const std::string& stem, int index, char letter) {
    return std::to_string(bits) + stem + std::to_string(index) + letter;
}

std::string TFlashSteps::InvalidKeyText(const std::string& key) { return "Invalid Flash INI file : " + key; }

int32_t TFlashSteps::ReadSequenceCount(const TLargeIniFile& ini, const std::string& section,
                                       const std::string& name, int32_t default_value) {
    return ini.ReadInteger(section, name + "Sequence", default_value);
}

std::string TFlashSteps::UnsupportedBusText(int chips, int bits) {
    return "Unsupported flash bus : " + std::to_string(chips) + " chips of " + std::to_string(bits) + " bits";
}

bool TFlashSteps::IdsReadable(const TLargeIniFile& ini, const std::string& section) {
    if (section == "LPC21XX") return true;
    try {
        // GetMC is read first and GetDID only when GetMC is not positive. A non-integer count in
        // either throws and reads as no IDs.
        return ReadSequenceCount(ini, section, "GetMC", 0) > 0 || ReadSequenceCount(ini, section, "GetDID", 0) > 0;
    } catch (const bh::EConvertError&) {
        return false;
    }
}

bool TFlashSteps::LanesSupported(unsigned chips, unsigned chip_bytes) {
    auto pow2 = [](unsigned v) { return v == 1 || v == 2 || v == 4 || v == 8; };
    // Example: 2 chips of 4 bytes make 8 and pass, while 4 chips of 4 bytes make 16 and are
    // refused.
    return pow2(chips) && pow2(chip_bytes) && chips * chip_bytes <= 8;
}

uint64_t TFlashSteps::MaskToBytes(uint64_t value, unsigned bytes) {
    // A shift by 64 bits is undefined, so 8 or more bytes returns the value whole. Example: 2
    // bytes masks with $FFFF.
    if (bytes >= 8) return value;
    return value & ((uint64_t{1} << (8 * bytes)) - 1);
}

bool TFlashSteps::ReplicateLanes(unsigned chips, unsigned chip_bytes, uint64_t value, uint64_t& out) {
    if (!LanesSupported(chips, chip_bytes)) return false;
    const uint64_t lane = MaskToBytes(value, chip_bytes);
    uint64_t result = 0;
    // Example: chips 2, chip_bytes 2 and value $12AA give $12AA | ($12AA << 16) = $12AA12AA.
    // Masking the lane first keeps high bits out of the next lane.
    for (unsigned i = 0; i < chips; ++i) result |= lane << (8 * chip_bytes * i);
    out = result;
    return true;
}

uint64_t TFlashSteps::ScaleAddress(uint64_t chip_address, uint64_t bytes) {
    switch (bytes) {
        case 2: return chip_address << 1;
        case 4: return chip_address << 2;
        case 8: return chip_address << 3;
        // Scales 0, 1 and any value other than 2, 4 or 8 leave the address as it is.
        default: return chip_address;
    }
}

uint64_t TFlashSteps::ApplyXScaleRule(int cpu_type, uint64_t address) {
    // Example: CPU type 61 and address $10 give $110, while $20 stays $20.
    if (cpu_type >= 60 && cpu_type <= 63 && address < 0x20) return address + 0x100;
    return address;
}

namespace {

// What a step's number takes, as the refusal says.
std::string NumberTakes(TStepNumberRule rule) {
    return rule == STEP_PLAIN_INTEGER ? "a 32-bit integer (decimal, or hexadecimal after $)"
                                      : "a number (decimal, or hexadecimal after $ or 0x)";
}

}  // namespace

bool TFlashSteps::Parse(const TLargeIniFile& ini, const TStepSequenceDef& seq, int count,
                        std::vector<TFlashStep>& out) {
    out.clear();
    if (count <= 0) return true;

    const std::string file = bh::IniFileName(ini);
    auto fail = [&](const std::string& text) {
        out.clear();
        bh::ShowMessage(text);
        return false;
    };

    // MaxSteps 0 disables this limit.
    if (seq.MaxSteps > 0 && count > seq.MaxSteps) return fail(SequenceCountText(ini, seq.Section, seq.Stem, seq.MaxSteps));

    // A width that is not a positive multiple of 8 gives 0 bytes, which LanesSupported refuses.
    // Example: 12 bits gives 0 and the unsupported-bus message.
    const unsigned chip_bytes = seq.ChipBits > 0 && seq.ChipBits % 8 == 0
                                    ? static_cast<unsigned>(seq.ChipBits / 8) : 0;
    if (!LanesSupported(seq.Chips, chip_bytes))
        return fail(UnsupportedBusText(seq.Chips, seq.ChipBits));

    std::string addressTakes = NumberTakes(seq.AddressRule);
    if (seq.AllowWriteAddress) addressTakes += ", or WRITE";
    // The range is named in the message only when a limit was set.
    if (seq.MaxAddress != ~uint64_t{0})
        addressTakes += ", a chip address whose bus address lies within the address space (at most " +
                        TIOUtils::NumberToString(static_cast<int64_t>(seq.MaxAddress), 8) + ")";
    std::string dataTakes = NumberTakes(seq.DataRule);
    if (seq.AllowRead) dataTakes += ", or READ";
    if (seq.AllowCount) dataTakes += ", or COUNT";

    std::vector<TFlashStep> steps;
    steps.reserve(static_cast<size_t>(count));
    for (int i = 1; i <= count; ++i) {
        TFlashStep step;

        const std::string aKey = KeyName(seq.ChipBits, seq.Stem, i, 'A');
        const std::string a = ini.ReadString(seq.Section, aKey, kMissing);
        // An empty value is reported as missing, not as malformed.
        if (a == kMissing || a.empty()) return fail(bh::IniMissingText(file, seq.Section, aKey, addressTakes));
        // A WRITE address skips conversion, scaling, base and the range check; only the XScale
        // rule below still applies.
        if (seq.AllowWriteAddress && a == "WRITE") {
            step.AddressIsWrite = true;
            step.Address = seq.WriteAddress;
        } else {
            uint64_t chip_address = 0;
            if (!ConvertValue(a, seq.AddressRule, chip_address))
                return fail(bh::IniValueText(file, seq.Section, aKey, a, addressTakes));
            // The bus address must not pass the last byte of the flash (nor wrap).
            const uint64_t shift = ScaleAddress(1, seq.AddressScale);
            // The check divides instead of multiplying, so a huge chip address cannot overflow.
            // Example: Base $1000, MaxAddress $1FFF, scale 2 give room $FFF and a limit of $7FF;
            // chip address $7FF maps to $1FFE, while $800 is refused.
            const uint64_t room = seq.MaxAddress >= seq.Base ? seq.MaxAddress - seq.Base : 0;
            if (seq.MaxAddress < seq.Base || chip_address > room / shift)
                return fail(bh::IniValueText(file, seq.Section, aKey, a, addressTakes));
            step.Address = ScaleAddress(chip_address, seq.AddressScale) + seq.Base;
        }
        step.Address = ApplyXScaleRule(seq.CpuType, step.Address);

        const std::string dKey = KeyName(seq.ChipBits, seq.Stem, i, 'D');
        const std::string d = ini.ReadString(seq.Section, dKey, kMissing);
        if (d == kMissing || d.empty()) return fail(bh::IniMissingText(file, seq.Section, dKey, dataTakes));
        // READ and COUNT steps keep ChipData and Data at 0.
        if (seq.AllowRead && d == "READ") {
            step.Read = true;
        } else if (seq.AllowCount && d == "COUNT") {
            step.DataIsCount = true;
        } else {
            uint64_t value = 0;
            if (!ConvertValue(d, seq.DataRule, value)) return fail(bh::IniValueText(file, seq.Section, dKey, d, dataTakes));
            step.ChipData = MaskToBytes(value, chip_bytes);
            // The result is not checked because the same chips and width already passed
            // LanesSupported above.
            ReplicateLanes(seq.Chips, chip_bytes, value, step.Data);
        }
        steps.push_back(step);
    }
    // `out` receives the steps only here, after every step has passed.
    out = std::move(steps);
    return true;
}

std::string TFlashSteps::SequenceCountText(const TLargeIniFile& ini, const std::string& section,
                                           const std::string& name, int most) {
    const std::string key = name + "Sequence";
    const std::string takes = "the number of " + name + " steps, 1 to " + std::to_string(most);
    // Absent or empty gives the missing text; any other text, such as an out-of-range count, gives
    // the value text.
    const std::string text = ini.ReadString(section, key, "");
    if (text.empty()) return bh::IniMissingText(bh::IniFileName(ini), section, key, takes);
    return bh::IniValueText(bh::IniFileName(ini), section, key, text, takes);
}

int32_t TFlashSteps::ReadRequiredCount(const TLargeIniFile& ini, const std::string& section, const std::string& name,
                                       int most) {
    int32_t count = 0;
    try {
        count = ReadSequenceCount(ini, section, name, 0);
    } catch (const bh::EConvertError& e) {
        bh::ShowMessage(e.what());
        return 0;
    }
    // Zero, a negative count or one above `most` is refused.
    if (count < 1 || count > most) {
        bh::ShowMessage(SequenceCountText(ini, section, name, most));
        return 0;
    }
    return count;
}

std::vector<TFlashCommandStep> TFlashSteps::ToCommandSteps(const std::vector<TFlashStep>& steps) {
    std::vector<TFlashCommandStep> result;
    result.reserve(steps.size());
    // Only address and data carry over, and the Read, WRITE and COUNT flags are dropped. This is
    // why BuildCommandSteps refuses READ before calling this.
    for (const auto& s : steps) result.push_back({s.Address, s.Data});
    return result;
}

bool TFlashSteps::BuildCommandSteps(const TLargeIniFile& ini, const TStepSequenceDef& seq, int count,
                                    std::vector<TFlashCommandStep>& out) {
    out.clear();
    // The copy leaves the caller's definition unchanged.
    TStepSequenceDef no_reads = seq;
    no_reads.AllowRead = false;  // a routine cannot issue a read cycle: "READ" is a bad value here
    std::vector<TFlashStep> steps;
    if (!Parse(ini, no_reads, count, steps)) return false;
    out = ToCommandSteps(steps);
    return true;
}
