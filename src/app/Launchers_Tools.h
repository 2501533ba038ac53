#pragma once
// The launchers of the Fill, Upload, Protect, Target Memory and Flash ID dialogs, on
// the common launcher frame (Launchers::Run): set up the target, configure the dialog
// through its setters, show it modally, remember what the launcher keeps, and free
// the dialog on every path.
#include <cstdint>
#include <functional>

#include "app/Launchers.h"

namespace bh {

class ToolLaunchers {
public:
    // `partId` reads the LPC21xx part ID for Flash ID (unset: not available).
    ToolLaunchers(Launchers& base, SettingsFile& settings, TOperationLink& link, TOperationProbe& probe,
                  std::function<bool(uint32_t&)> partId = {});

    void FillBtnClick();
    void UploadFlashBtnClick();
    void ProtectBtnClick();
    void TargetMemoryBtnClick();
    void FlashIDsBtnClick();

private:
    uint64_t FlashBase() const;

    Launchers& base_;
    SettingsFile& settings_;
    TOperationLink& link_;
    TOperationProbe& probe_;
    std::function<bool(uint32_t&)> partId_;
};

}  // namespace bh
