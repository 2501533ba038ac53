#include "operations/CkSumDlg.h"

#include <cstdio>

TFlashScanDialog::TWords TChecksumDialog::Words() const {
    // The poll sent with the start counts too: the stop must follow 10 polls of the run.
    return {"Check sum in Progress", "Check Sum Complete", TSectorNumberRule::Plain, kMinPolls + 1};
}

bool TChecksumDialog::StartRoutine(uint64_t start, uint64_t end) { return probe_.StartChecksum(start, end); }

bool TChecksumDialog::ReadResult(std::string& text) {
    uint32_t sum = 0;
    // A sum that could not be read is no sum: never show it as 00000000.
    if (!reader_ || !reader_(sum)) {
        text = "Check Sum Failed";
        return false;
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", sum);
    text = std::string("Check Sum = ") + digits;
    return true;
}
