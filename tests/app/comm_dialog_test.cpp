// The communications settings dialog: the method list, the interface code each method
// and port give, the checks of OK, and the main window around it (what Cancel and OK
// keep, which change binds the driver library again) on the simulated board.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "../../sim/SimApi.h"
#include "app/CpDialog.h"
#include "app/MainWindow.h"
#include "app/MenuHandlers.h"
#include "app/ProcessObjects.h"
#include "app_fixtures.h"
#include "platform/Convert.h"
#include "platform/Profile.h"
#include "target/DriverLibrary.h"
#include "target/TargtCom.h"
#include "ui/UiSeams.h"
#include "qt_app.h"

namespace bhtest {
namespace {

using bhtest::App;

// Builds the stored settings a dialog is created from. Only the method, the interface code and the
// clock divisor are set, so every other field keeps its default value. The divisor defaults to 1,
// which selects the first speed entry.
bh::LinkSettings Stored(const std::string& method, uint8_t code, uint16_t divisor = 1) {
    bh::LinkSettings l;
    l.CommMethod = method;
    l.CommPortId = code;
    l.DebugClockDivisor = divisor;
    return l;
}

// Has no members of its own; the message sink `sink_` that the tests read comes from `AppTest`.
class CommDialogTest : public AppTest {};

// The number passed to `OfferedCommMethods` and `CommFormCreate` picks the method list. 6 yields
// two entries and 5 yields all seven, in the order checked here.
TEST_F(CommDialogTest, NewerSystemsOfferOnlyEthernetAndUsb) {
    EXPECT_EQ(bh::OfferedCommMethods(6), (std::vector<std::string>{"Corvex Ethernet", "USB"}));
    EXPECT_EQ(bh::OfferedCommMethods(5),
              (std::vector<std::string>{"Tamblet Parallel", "Osprel Parallel", "Corvex Ethernet", "Corvex Serial",
                                        "Corvex Parallel", "Skerrow", "USB"}));
    // A stored parallel method still shows, without a port list.
    bh::CommDialogState s;
    // The stored method is not among those offered for 6. The method text is still shown, with
    // index -1, and the port list stays disabled and empty. The speed list is still filled, so its
    // first entry reads "1 : 380 KHz".
    bh::CommFormCreate(s, Stored("Tamblet Parallel", 2), 6);
    EXPECT_EQ(s.method.text, "Tamblet Parallel");
    EXPECT_EQ(s.method.index, -1);
    EXPECT_FALSE(s.port.enabled);
    EXPECT_TRUE(s.port.items.empty());
    EXPECT_EQ(s.speed.items.front(), "1 : 380 KHz");
    EXPECT_EQ(s.debug_clock_label, "Debug Port Clock Rate : ");
}

// Each case switches a dialog created as USB to another method, picks one port entry and presses
// OK, then reads the code written to `CommPortId`. In the serial and parallel lists entry 0 is
// port 1, so entry 2 shows COM3. The USB list starts at USB0, so entry 12 shows USB12 and gives
// 0x3C.
TEST_F(CommDialogTest, EachMethodAndPortGivesItsInterfaceCode) {
    struct Case {
        const char* method;
        int port;  // entry picked in the port list
        uint8_t code;
        const char* port_text;
    } cases[] = {
        {"Corvex Serial", 2, 0xC3, "COM3"}, {"Corvex Parallel", 1, 0xB2, "LPT2"}, {"Skerrow", 0, 0x61, "LPT1"},
        {"USB", 12, 0x3C, "USB12"},         {"Tamblet Parallel", 2, 3, "LPT3"},   {"Osprel Parallel", 1, 0x62, "LPT2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        bh::CommDialogState s;
        // A fresh dialog for each case, so a port picked in one case cannot carry into the next.
        bh::CommFormCreate(s, Stored("USB", 0x30), 5);
        bh::CommMethodComboBoxChange(s, c.method);
        EXPECT_TRUE(s.port.enabled);
        s.port.Select(c.port);
        EXPECT_EQ(s.port.text, c.port_text);
        bh::LinkSettings out;
        ASSERT_TRUE(bh::CommOkButtonClick(s, out));
        EXPECT_EQ(out.CommPortId, c.code);
        EXPECT_EQ(out.CommMethod, c.method);
        // Changing method leaves the divisor at the default 1 from `Stored`.
        EXPECT_EQ(out.DebugClockDivisor, 1);
    }
    // The sink is checked once after the loop, so none of the six accepted OKs may have shown a
    // message.
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
}

TEST_F(CommDialogTest, CreationSelectsTheStoredPortAndSpeed) {
    bh::CommDialogState s;
    // Code 0x33 selects USB3 and divisor 3 selects the third speed entry. USB keeps the baud list
    // disabled and leaves the IP port text as a single space.
    bh::CommFormCreate(s, Stored("USB", 0x33, 3), 6);
    EXPECT_EQ(s.speed.text, "3 : 8.0 MHz");
    EXPECT_EQ(s.port.text, "USB3");
    EXPECT_TRUE(s.port.enabled);
    EXPECT_FALSE(s.baud.enabled);
    EXPECT_EQ(s.ip_port.text, " ");

    // The same state is created again. Serial code 0xC2 selects COM2 and enables baud, and divisor
    // 8 selects the eighth speed entry.
    bh::CommFormCreate(s, Stored("Corvex Serial", 0xC2, 8), 5);
    EXPECT_EQ(s.port.text, "COM2");
    EXPECT_TRUE(s.baud.enabled);
    EXPECT_EQ(s.speed.text, "8 : 4.5 KHz");
}

TEST_F(CommDialogTest, EthernetChecksAddressAndPortBeforeAnythingIsKept) {
    bh::CommDialogState s;
    bh::LinkSettings before = Stored("USB", 0x30);
    bh::CommFormCreate(s, before, 6);
    // Switching to the Ethernet method fills the IP port with "1000", enables the address field
    // and disables the port list. These are the defaults the cases below then overwrite.
    bh::CommMethodComboBoxChange(s, "Corvex Ethernet");
    EXPECT_EQ(s.ip_port.text, "1000");
    EXPECT_TRUE(s.ip_address.enabled);
    EXPECT_FALSE(s.port.enabled);

    struct Case {
        const char* address;
        const char* port;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"10.0.0.300", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"10", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"1.2.3.4.5", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"1.2.3.4567", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"10.0.0", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"10.0", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"10.0.x.1", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"10..0.1", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"10.0.0.", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"10.0.0.-1", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {" 10.0.0.1", "1000", "Invalid IP Address. Please re-enter a valid IP Address."},
        {"10.0.0.7", "6470", "Invalid IP Port. Please enter a valid value, ie 1000."},
        {"192.168.1.20", "1000", nullptr},
    };
    // Refused addresses include a part above 255, fewer or more than four parts, an empty or
    // non-digit part, a sign and a leading space. "6470" is refused only as a port, after its
    // address has passed. Each refusal must leave `out` equal to `before`, so OK writes nothing
    // until both checks pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        sink_.Clear();
        s.ip_address.text = c.address;
        s.ip_port.text = c.port;
        // `out` is reset for each case so that a refusal can be compared against unchanged
        // settings.
        bh::LinkSettings out = before;
        bool ok = bh::CommOkButtonClick(s, out);
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(sink_.Last(), c.message);
            EXPECT_EQ(out, before);
        } else {
            ASSERT_TRUE(ok) << sink_.Last();
            // An accepted Ethernet entry writes interface code 0x40 together with the address and
            // port texts as typed.
            EXPECT_EQ(out.CommPortId, 0x40);
            EXPECT_EQ(out.IPAddress, "192.168.1.20");
            EXPECT_EQ(out.IPPort, "1000");
        }
    }
    // Every refusal of the address puts the focus on it.
    s.ip_address.text = "10.0.0";
    // Focus is cleared first, so the check shows this refusal set it rather than an earlier case.
    s.focus = bh::CommDialogState::Focus::None;
    bh::LinkSettings out = before;
    EXPECT_FALSE(bh::CommOkButtonClick(s, out));
    EXPECT_EQ(s.focus, bh::CommDialogState::Focus::IPAddress);
}

TEST_F(CommDialogTest, NoSpeedOrNoPortKeepsTheDialogOpen) {
    bh::CommDialogState s;
    // A stored method that yields an empty speed list. OK refuses it with the speed message and
    // moves focus to the speed list.
    bh::CommFormCreate(s, Stored("Pellwyn", 0x81), 6);  // no speed list
    EXPECT_TRUE(s.speed.items.empty());
    bh::LinkSettings out;
    EXPECT_FALSE(bh::CommOkButtonClick(s, out));
    EXPECT_EQ(sink_.Last(), "Invalid Debug Port Speed. Please enter a value between 1 and 8");
    EXPECT_EQ(s.focus, bh::CommDialogState::Focus::Speed);

    bh::CommFormCreate(s, Stored("USB", 0x30), 6);
    // With no port entry selected, OK refuses and focuses the port list, even though the speed
    // list is filled again for USB.
    s.port.Select(-1);
    EXPECT_FALSE(bh::CommOkButtonClick(s, out));
    EXPECT_EQ(s.focus, bh::CommDialogState::Focus::Port);
}

// The window around the dialog, with the real QDialog driven through the modal seam.
class CommWindowTest : public AppTest {
protected:
    // Sample files are copied before any window reads them. Installing `modal_` makes every dialog
    // opening run the scripted `onRun` instead of waiting for a user.
    void SetUp() override {
        App();
        CopySampleFiles();
        bh::SetModalRunner(&modal_);
    }
    // Removes the runner so a later test does not run this fixture's script.
    void TearDown() override { bh::SetModalRunner(nullptr); }
    // Builds the main window over the test directory, using the caller's binder and freshly
    // installed menu handlers. A startup failure is reported as a test failure, but the window is
    // still returned.
    std::unique_ptr<bh::TBDMToBurnhaven> Make(bh::LinkBinder& binder) {
        bh::MainWindowHandlers handlers;
        bh::InstallMenuHandlers(handlers);
        auto w = std::make_unique<bh::TBDMToBurnhaven>(Dir(), binder, handlers);
        EXPECT_FALSE(w->StartupFailed());
        return w;
    }
    // Picks a USB port and a speed in the real dialog, then presses OK or Cancel.
    void Script(int usb_port, int speed, bool ok) {
        // The script captures by value, so each `Script` call replaces the previous one. Returning
        // `d.result()` after the click hands the window Accepted or Rejected, as a real modal run
        // would.
        modal_.onRun = [=](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Host To Target Communications");
            auto* port = d.findChild<QComboBox*>("CommPortComboBox");
            auto* clock = d.findChild<QComboBox*>("cbDebugClockDivisor");
            port->setCurrentIndex(usb_port);
            clock->setCurrentIndex(speed);
            d.findChild<QPushButton*>(ok ? "CommOkButton" : "CancelBitButton")->click();
            return d.result();
        };
    }
    bh::ScriptedModalRunner modal_;
};

// The sample settings hold USB with code 48, which is 0x30. Cancel with port 5 picked must leave
// both values in the file and add no binding.
TEST_F(CommWindowTest, CancelWritesTheUnchangedSettingsAndOnlyANewCodeBindsAgain) {
    auto w = Make(binder_);
    ASSERT_TRUE(w->Communications1->isEnabled());
    const size_t binds = binder_.binds.size();
    Script(5, 2, false);
    w->Communications1->trigger();
    EXPECT_EQ(modal_.runs, 1);
    EXPECT_EQ(binder_.binds.size(), binds);
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "CommMethod", "none", File("burnhaven.ini")), "USB");
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "CommPortId", "none", File("burnhaven.ini")), "48");

    // Only the clock changes: no new binding, the divisor is kept.
    Script(0, 3, true);
    w->Communications1->trigger();
    EXPECT_EQ(binder_.binds.size(), binds);
    EXPECT_EQ(w->State().link.DebugClockDivisor, 4);
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "DebugClockDivisor", "", File("burnhaven.ini")), "4");

    // A new port: the library is bound again for it.
    Script(5, 0, true);
    w->Communications1->trigger();
    ASSERT_EQ(binder_.binds.size(), binds + 1);
    EXPECT_EQ(binder_.binds.back().code, 0x35);
    EXPECT_EQ(w->State().link.CommPortId, 0x35);
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "CommPortId", "", File("burnhaven.ini")), "53");
}

// A method typed into the method list that the program does not know is refused with
// one message and the dialog stays open: nothing is written, and the next opening
// still offers the clock rates of the stored method. A settings file holding such a
// name says so at the start and goes on with USB.
TEST_F(CommWindowTest, ATypedCommMethodThatIsNotKnownIsRefused) {
    auto w = Make(binder_);
    const size_t binds = binder_.binds.size();
    std::vector<std::string> said;
    int clock_items = -1;
    bool open_after_ok = false;
    // Types an unknown method, presses OK and records the messages and whether the dialog stayed
    // open. It then presses Cancel so the modal run can return.
    modal_.onRun = [&](QDialog& d) {
        auto* method = d.findChild<QComboBox*>("CommMethodComboBox");
        method->setEditText("Foo");
        sink_.Clear();
        d.findChild<QPushButton*>("CommOkButton")->click();
        said = sink_.Texts();
        open_after_ok = d.result() != QDialog::Accepted;
        d.findChild<QPushButton*>("CancelBitButton")->click();
        return d.result();
    };
    w->Communications1->trigger();
    EXPECT_EQ(said, std::vector<std::string>{"Invalid Comm Method 'Foo'. Please select a method from the list."});
    EXPECT_TRUE(open_after_ok);
    EXPECT_EQ(w->State().link.CommMethod, "USB");
    EXPECT_EQ(binder_.binds.size(), binds);
    EXPECT_NE(bh::GetPrivateProfileString("Burnhaven", "CommMethod", "none", File("burnhaven.ini")), "Foo");
    // The second opening counts the speed entries. Eight shows that the refused "Foo" did not
    // replace the stored USB method's list.
    modal_.onRun = [&](QDialog& d) {
        clock_items = d.findChild<QComboBox*>("cbDebugClockDivisor")->count();
        d.findChild<QPushButton*>("CancelBitButton")->click();
        return d.result();
    };
    w->Communications1->trigger();
    EXPECT_EQ(clock_items, 8);
    w.reset();

    // Stored by an earlier version: reported once at the start, USB is used.
    Write("burnhaven.ini", "[Burnhaven]\nCommMethod=Foo\nCommPortId=48\n");
    sink_.Clear();
    w = Make(binder_);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Invalid CommMethod 'Foo' in " + File("burnhaven.ini") +
                                                      ". Using USB."});
    EXPECT_EQ(w->State().link.CommMethod, "USB");
    w->Communications1->trigger();
    EXPECT_EQ(clock_items, 8);
}

// Uses the real driver library from `BinDir` through `TargetCommBinder`, so binding loads the
// simulator. `api` resolves its functions through `DriverSymbol`, which only works once the window
// has bound the library.
TEST_F(CommWindowTest, TheNextOperationOpensTheNewInterfaceWithTheNewClock) {
    bh::SetDriverLibraryDirectory(BinDir());
    bh::CreateProcessObjects();
    bh::TargetCommBinder binder;
    auto w = Make(binder);
    sim::Api api;
    ASSERT_TRUE(api.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
    ASSERT_EQ(api.configure(nullptr), 0);

    // USB entry 7 gives code 0x37, and speed entry 5 gives divisor 6.
    Script(7, 5, true);
    w->Communications1->trigger();
    ASSERT_EQ(w->State().link.CommPortId, 0x37);

    ASSERT_TRUE(TargetComm->OpenConnection());
    ASSERT_TRUE(TargetComm->InitializeTarget(w->State().link.DebugClockDivisor, 0));
    ASSERT_TRUE(TargetComm->WaitForCommAndReport());
    uint8_t code = 0;
    uint16_t divisor = 0;
    int open = 0;
    // The simulator reports the code and divisor it was opened with. This shows the next
    // connection after OK used the new interface and the new clock.
    api.link_info(&code, &divisor, nullptr, &open);
    EXPECT_EQ(code, 0x37);
    EXPECT_EQ(divisor, 6);
    EXPECT_EQ(open, 1);
    TargetComm->CloseConnection();
    w.reset();
    // Clears the library directory so later tests do not load from `BinDir`.
    bh::SetDriverLibraryDirectory("");
}

// Only the Ethernet address changes: the next open goes to the address entered, with
// the library still bound.
TEST_F(CommWindowTest, TheNextOpenGoesToTheEthernetAddressEntered) {
    bh::SetDriverLibraryDirectory(BinDir());
    bh::CreateProcessObjects();
    // Stored Ethernet settings, code 64 being 0x40, are written before the window reads them.
    Write("burnhaven.ini",
          "[Burnhaven]\nCommMethod=Corvex Ethernet\nCommPortId=64\nIPAddress=192.168.7.20\nIPPort=1000\n");
    bh::TargetCommBinder binder;
    auto w = Make(binder);
    const void* bound = TargetComm->DllHandle;
    ASSERT_NE(bound, nullptr);
    const auto opened = [] {
        EXPECT_TRUE(TargetComm->OpenConnection());
        const auto& packet = TargetComm->CommandBuffer;
        EXPECT_EQ(packet[1], 0xF0);
        EXPECT_EQ(packet[2], 0x40);
        const std::string address(reinterpret_cast<const char*>(&packet[4]), packet[3]);
        const std::string port(reinterpret_cast<const char*>(&packet[5 + packet[3]]), packet[4 + packet[3]]);
        TargetComm->CloseConnection();
        return address + ":" + port;
    };
    EXPECT_EQ(opened(), "192.168.7.20:1000");

    // An address of three parts: the dialog says so and keeps the address stored.
    modal_.onRun = [](QDialog& d) {
        d.findChild<QLineEdit*>("IPAddressEdit")->setText("10.0.0");
        d.findChild<QPushButton*>("CommOkButton")->click();
        return d.result();
    };
    w->Communications1->trigger();
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Invalid IP Address. Please re-enter a valid IP Address."});
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "IPAddress", "", File("burnhaven.ini")), "192.168.7.20");
    EXPECT_EQ(opened(), "192.168.7.20:1000");
    sink_.Clear();

    modal_.onRun = [](QDialog& d) {
        d.findChild<QLineEdit*>("IPAddressEdit")->setText("10.1.2.3");
        d.findChild<QPushButton*>("CommOkButton")->click();
        return d.result();
    };
    w->Communications1->trigger();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "IPAddress", "", File("burnhaven.ini")), "10.1.2.3");
    EXPECT_EQ(opened(), "10.1.2.3:1000");
    // The handle is unchanged, so an address-only change does not bind the library again.
    EXPECT_EQ(TargetComm->DllHandle, bound);  // not loaded again
    w.reset();
    bh::SetDriverLibraryDirectory("");
}

}  // namespace
}  // namespace bhtest
