#include "target/RoutineLimits.h"

#include <algorithm>

#include "files/LargeIniFile.h"

namespace bh {

namespace {

// The key's value in Section, or -1 when the section does not hold it.
int64_t ReadSize(const TLargeIniFile* Ini, const std::string& Section, const char* Key) {
    if (!Ini || Ini->ReadString(Section, Key, "").empty()) return -1;
    return std::max<int32_t>(0, Ini->ReadInteger(Section, Key, 0));
}

}  // namespace

uint32_t TargetRamSize(const TLargeIniFile* FlashIni, const std::string& Chip, const TLargeIniFile* CpuIni,
                       const std::string& Cpu) {
    int64_t size = ReadSize(FlashIni, Chip, kTargetRamSizeKey);
    if (size < 0 && ReadSize(FlashIni, Chip, "IapCopySize") == int64_t{kLpcMaxCopy}) size = kLpcLargeCopyRam;
    if (size < 0) size = ReadSize(CpuIni, Cpu, kTargetRamSizeKey);
    return size < 0 ? kDefaultTargetRamSize : static_cast<uint32_t>(size);
}

}  // namespace bh
