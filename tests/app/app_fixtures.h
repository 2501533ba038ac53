#pragma once
// Helpers of the main-window tests: a program directory with description files, a
// recording link binder and a message recorder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/MainLogic.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace bhtest {

struct BindCall {
    uint8_t code;
    std::string ip_address, ip_port, baud_rate;
};

class RecordingBinder : public bh::LinkBinder {
public:
    bool ConnectToDll(uint8_t code, const std::string& ip_address, const std::string& ip_port,
                      const std::string& baud_rate) override {
        binds.push_back({code, ip_address, ip_port, baud_rate});
        return true;
    }
    void DisconnectFromDll() override { ++unbinds; }
    void SetLinkAddress(const std::string& ip_address, const std::string& ip_port,
                        const std::string& baud_rate) override {
        addresses.push_back({0, ip_address, ip_port, baud_rate});
    }
    std::vector<BindCall> binds;
    std::vector<BindCall> addresses;  // SetLinkAddress calls (code 0)
    int unbinds = 0;
};

// A fresh program directory; messages recorded while the fixture lives; number
// formats back to their start values.
class AppTest : public ::testing::Test {
protected:
    AppTest() : scoped_(sink_) {
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
    }
    ~AppTest() override { TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x); }

    std::string Dir() const { return dir_.path().string(); }
    std::string File(const std::string& name) const { return dir_.file(name); }
    void Write(const std::string& name, const std::string& text) { WriteFile(File(name), text); }
    void CopySampleFiles() {
        WriteFile(File("cpu.ini"), ReadFile(SourceDir() + "/data/cpu.ini"));
        WriteFile(File("flash.ini"), ReadFile(SourceDir() + "/data/flash.ini"));
    }
    std::unique_ptr<TLargeIniFile> Ini(const std::string& name, const std::string& text) {
        Write(name, text);
        return std::make_unique<TLargeIniFile>(File(name));
    }

    TempDir dir_;
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scoped_;
    RecordingBinder binder_;
};

}  // namespace bhtest
