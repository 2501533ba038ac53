#pragma once
// The launcher tests' shared set-up: a link binder that binds nothing, a target
// session that records what the launchers ask of it, and a main window state with
// the sample CPU32 board and its AMD chip, read from the shipped description files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Launchers.h"
#include "app/MainLogic.h"
#include "frame_doubles.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace bhtest::ops {

class NullBinder : public bh::LinkBinder {
public:
    bool ConnectToDll(uint8_t, const std::string&, const std::string&, const std::string&) override { return true; }
    void DisconnectFromDll() override {}
    void SetLinkAddress(const std::string&, const std::string&, const std::string&) override {}
};

class RecordingSession : public bh::TargetSession {
public:
    std::vector<std::string> log;
    bool setupOk = true;
    // The set-up is logged as "setup:<unprotect>:<routine>:<load address>", or as
    // "setup:<unprotect>" alone when `briefSetup`.
    bool briefSetup = false;
    void SetProbeFile(const std::string& key) override { log.push_back("probe:" + key); }
    std::string MCSFilename(bh::MainState&, bool buffered, bool program_erase) override {
        log.push_back(std::string("mcs:") + (buffered ? "1" : "0") + (program_erase ? "1" : "0"));
        return "cpu32";
    }
    bool SetupChip(bh::MainState&, bool unprotect, const std::string& load, uint64_t at,
                   bh::TOperationKind) override {
        if (briefSetup) log.push_back(std::string("setup:") + (unprotect ? "1" : "0"));
        else log.push_back("setup:" + std::string(unprotect ? "1:" : "0:") + load + ":" + std::to_string(at));
        return setupOk;
    }
    void StopTarget() override { log.push_back("stop"); }
    void CloseConnection() override { log.push_back("close"); }
};

// The launchers over recording doubles; `Probe` is the flash engine double.
template <class Probe>
struct LaunchFixtureBase : ::testing::Test {
    bh::FakeClock clock;
    bh::ScopedClock scopedClock{clock};
    bh::RecordingSink sink;
    bh::ScopedMessageSink scopedSink{sink};
    bhtest::TempDir dir;
    NullBinder binder;
    bh::MainState state;
    std::unique_ptr<bh::SettingsFile> settings;
    RecordingSession session;
    FakeLink link;
    Probe probe;
    FakeImage image;
    std::unique_ptr<bh::Launchers> launchers;
    std::vector<std::string> timer;

    // Starts up on copies of the shipped cpu.ini and flash.ini with the AMD
    // Am29LV160DB (16 bits, one chip, at 0) on the Motorola CPU32 (RAM at $200000,
    // big-endian), and makes the launchers, whose timer switches are recorded.
    void StartLaunchers() {
        for (const char* f : {"cpu.ini", "flash.ini"})
            std::filesystem::copy_file(bhtest::SourceDir() + "/data/" + f, dir.file(f));
        bh::StartUp(state, dir.path().string(), binder);
        settings = std::make_unique<bh::SettingsFile>(state.settings_path);
        ASSERT_TRUE(bh::FlashOutlineClick(state, "AMD", "Am29LV160DB"));
        auto cpu = state.cpu_device_list.Find("Motorola", "CPU32");
        ASSERT_TRUE(cpu.has_value());
        state.cpu_vendor = cpu->vendor;
        state.cpu_chip = cpu->chip;
        state.form.TargetRamStartEdit = "$200000";
        state.form.FlashStartAddressEdit = "$0";
        state.form.FlashWidthEdit = "16";
        state.form.FlashChipsPerSectorComboBox = "1";
        state.form.CpuEndianComboBox = "BIG";
        launchers = std::make_unique<bh::Launchers>(state, *settings, session, link, probe, image);
        launchers->SetTimerEnabled = [this](bool on) { timer.push_back(on ? "on" : "off"); };
    }
};

}  // namespace bhtest::ops
