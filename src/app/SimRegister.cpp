/*
 * Turns Sim register text into TSimRegister records. ParseSimLine splits a line into its five
 * fields and converts the numbers, then hands the access code to DecodeSimAccessType, whose fixed
 * table gives the access space and write mode. GivesOffsetBase and BaseRegisterForm serve callers
 * that treat offset-base registers specially.
 */
#include "app/SimRegister.h"

#include <array>

#include "files/IOUtil.h"
#include "platform/Messages.h"

namespace bh {

bool GivesOffsetBase(const TSimRegister& reg) {
    return reg.AccessSpace == AS_MEMORY_OFFSET_BASE || reg.AccessSpace == AS_REGISTER_OFFSET_BASE;
}

uint64_t BaseRegisterForm(uint64_t value, uint32_t mask, int32_t shift) {
    // Values outside 32 bits, shifts outside 1..31 and values already inside the mask are returned
    // as they are. Example with mask 0xFFFFF and shift 12: 0xE0000000 has bits outside the mask
    // and shifts to 0xE0000 with nothing lost, so 0xE0000 is returned. 0xE0000123 would lose 0x123
    // and comes back unchanged.
    if (shift <= 0 || shift >= 32 || value > 0xFFFFFFFFu || (value & ~uint64_t{mask}) == 0) return value;
    const uint64_t shifted = value >> shift;
    const bool whole = (shifted << shift) == value && (shifted & ~uint64_t{mask}) == 0;
    return whole ? shifted : value;
}

bool DecodeSimAccessType(const std::string& code, TSimRegisterAccess& space, uint8_t& mode) {
    struct Row {
        const char* code;
        TSimRegisterAccess space;
        uint8_t mode;
    };
    static const std::array<Row, 15> kRows = {{
        {"M", AS_MEMORY, SIM_WRITE_WHEN_CHANGED},
        {"MW", AS_MEMORY, SIM_WRITE_ALWAYS},
        {"MOB", AS_MEMORY_OFFSET_BASE, SIM_WRITE_WHEN_CHANGED},
        {"MOBW", AS_MEMORY_OFFSET_BASE, SIM_WRITE_ALWAYS},
        {"MOBN", AS_MEMORY_OFFSET_BASE, SIM_WRITE_NEVER},
        {"MOBRCWISB", AS_MEMORY_ISB_OFFSET, SIM_WRITE_WHEN_CHANGED},
        {"MO", AS_MEMORY_USE_OFFSET, SIM_WRITE_WHEN_CHANGED},
        {"MOW", AS_MEMORY_USE_OFFSET, SIM_WRITE_ALWAYS},
        {"R", AS_REGISTER, SIM_WRITE_WHEN_CHANGED},
        {"RW", AS_REGISTER, SIM_WRITE_ALWAYS},
        {"ROB", AS_REGISTER_OFFSET_BASE, SIM_WRITE_WHEN_CHANGED},
        {"ROBW", AS_REGISTER_OFFSET_BASE, SIM_WRITE_ALWAYS},
        {"ROBN", AS_REGISTER_OFFSET_BASE, SIM_WRITE_NEVER},
        {"IO", AS_IOSPACE, SIM_WRITE_WHEN_CHANGED},
        {"IOW", AS_IOSPACE, SIM_WRITE_ALWAYS},
    }};
    // Matching is exact and case-sensitive, so "mw" or an empty code fails. On failure neither
    // space nor mode is written.
    for (const Row& r : kRows) {
        if (code == r.code) {
            space = r.space;
            mode = r.mode;
            return true;
        }
    }
    return false;
}

std::string UnknownAccessTypeText(const std::string& access, const std::string& name) {
    return access + " is not a valid sim register access type for " + name;
}

bool ParseSimLine(const std::string& line, TSimRegister& reg, std::string* unknown_access) {
    // Fields 1 to 4 end at a ":"; the access type is the rest of the line.
    std::array<std::string, 4> field;
    size_t pos = 0;
    for (size_t f = 0; f < field.size(); ++f) {
        size_t colon = line.find(':', pos);
        if (colon == std::string::npos) {
            field[f] = line.substr(std::min(pos, line.size()));
            // Once past the end of the line, the remaining fields and the access type come out
            // empty, so a line with fewer than four colons always ends with an unknown access
            // type.
            pos = line.size() + 1;
        } else {
            field[f] = line.substr(pos, colon - pos);
            pos = colon + 1;
        }
    }
    // Any further colons stay in the access type, so "A:0:8:0:M:X" gives "M:X", which is unknown.
    std::string access = pos <= line.size() ? line.substr(pos) : std::string();

    reg.Name = field[0].substr(0, 20);
    // The address is cut to 32 bits, although the field is 64 bits wide.
    reg.Address = static_cast<uint32_t>(TIOUtils::StringToNumber(field[1]));
    // Only whole bytes count: 32 bits give 4, and 12 bits give 1.
    reg.Size = static_cast<int32_t>(TIOUtils::StringToNumber(field[2]) / 8);
    reg.ResetValue = static_cast<uint32_t>(TIOUtils::StringToNumber(field[3]));
    reg.Value = reg.ResetValue;
    reg.ReadFlag = 0;

    TSimRegisterAccess space = reg.AccessSpace;
    uint8_t mode = reg.AccessMode;
    if (!DecodeSimAccessType(access, space, mode)) {
        if (unknown_access)
            *unknown_access = access;
        else
            ShowMessage(UnknownAccessTypeText(access, field[0]));
        // A register whose access is unknown must never reach the target.
        reg.AccessMode = SIM_WRITE_NEVER;
        return false;
    }
    reg.AccessSpace = space;
    reg.AccessMode = mode;
    return true;
}

}  // namespace bh
