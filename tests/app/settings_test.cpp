// The settings file: defaults, the values read at start-up, and every key written by
// the handler that owns it.
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/MainLogic.h"
#include "app/Settings.h"
#include "app_fixtures.h"
#include "platform/Profile.h"

namespace bhtest {
namespace {

using bh::LinkSettings;
using bh::SettingsFile;

// Fixture: settings_ and Key both work on burnhaven.ini in the test folder, so each test can check
// what a handler actually stored in the file, not only what the reader hands back.
class SettingsTest : public AppTest {
protected:
    // The "<absent>" default tells a key that is missing apart from one stored with an empty
    // value; the lookup also has to ignore case, since the stored-values test writes "[burnhaven]"
    // and "commmethod" in lower case and reads them back as "Burnhaven" and "CommMethod".
    std::string Key(const std::string& key, const std::string& def = "<absent>") {
        return bh::GetPrivateProfileString("Burnhaven", key, def, File("burnhaven.ini"));
    }
    // Building the SettingsFile creates nothing on disk; the defaults test checks that the file is
    // still absent after every read.
    SettingsFile settings_{File("burnhaven.ini")};
};

// With no file, every reader returns its default and reports nothing, and the last file type falls
// back to ".elf" when no last file is stored.
TEST_F(SettingsTest, MissingFileGivesEveryDefault) {
    LinkSettings link = settings_.ReadLinkSettings();
    EXPECT_EQ(link.CommMethod, "USB");
    EXPECT_EQ(link.CommPortId, 48);
    EXPECT_EQ(link.IPAddress, "");
    EXPECT_EQ(link.IPPort, "");
    EXPECT_EQ(link.BaudRate, "115200");
    EXPECT_EQ(link.DebugClockDivisor, 1);
    EXPECT_EQ(settings_.ReadConfigurationFile(Dir()), "");
    EXPECT_FALSE(settings_.ReadHexPrefixIsDollar());
    EXPECT_EQ(settings_.ReadLastFile(), "");
    EXPECT_EQ(settings_.ReadLastFileType(), ".elf");
    EXPECT_EQ(settings_.ReadLastFileUpload(), "");
    EXPECT_EQ(sink_.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(File("burnhaven.ini")));  // reading creates nothing
}

// Codes keep only their low bits: CommPortId 450 is 0x1C2, so 0xC2 (194) is kept, and
// DebugClockDivisor 65539 is 0x10003, so 3 is kept; "Tamblet" becomes "Tamblet Parallel" in memory
// while the file keeps the short name.
TEST_F(SettingsTest, ReadsStoredValuesAndKeepsOnlyLowBitsOfTheCodes) {
    Write("burnhaven.ini",
          "[burnhaven]\ncommmethod=Tamblet\nCommPortId=450\nIPAddress=10.0.0.7\nIPPort=5000\n"
          "BaudRate=38400\nDebugClockDivisor=65539\nLastFile=/img/app.s19\n");
    LinkSettings link = settings_.ReadLinkSettings();
    EXPECT_EQ(link.CommMethod, "Tamblet Parallel");  // in memory only
    EXPECT_EQ(Key("CommMethod"), "Tamblet");
    EXPECT_EQ(link.CommPortId, 450 & 0xFF);
    EXPECT_EQ(link.IPAddress, "10.0.0.7");
    EXPECT_EQ(link.IPPort, "5000");
    EXPECT_EQ(link.BaudRate, "38400");
    EXPECT_EQ(link.DebugClockDivisor, 3);
    // The last file type comes from the extension of LastFile, here ".s19" from "/img/app.s19".
    EXPECT_EQ(settings_.ReadLastFileType(), ".s19");
}

// Each unparsable number gives one message and its default, so three bad keys give three messages;
// the second one names BaudRate, which is stored as text but still has to be a number.
TEST_F(SettingsTest, InvalidNumbersAreReportedAndTheDefaultsUsed) {
    Write("burnhaven.ini", "[Burnhaven]\nBaudRate=fast\nCommPortId=usb\nDebugClockDivisor=x\n");
    LinkSettings link = settings_.ReadLinkSettings();
    EXPECT_EQ(link.BaudRate, "115200");
    EXPECT_EQ(link.CommPortId, 48);
    EXPECT_EQ(link.DebugClockDivisor, 1);
    ASSERT_EQ(sink_.Count(), 3u);
    EXPECT_NE(sink_.Texts()[1].find("BaudRate 'fast'"), std::string::npos);
}

// An empty value is not treated like the bad values above: the default is used and no message is
// raised.
TEST_F(SettingsTest, IntegerKeysWithoutAValueTakeTheirDefaultsSilently) {
    Write("burnhaven.ini", "[Burnhaven]\nCommPortId=\nDebugClockDivisor=\nIPPort=\n");
    LinkSettings link = settings_.ReadLinkSettings();
    EXPECT_EQ(link.CommPortId, 48);
    EXPECT_EQ(link.DebugClockDivisor, 1);
    EXPECT_EQ(link.IPPort, "");
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
}

// A bare file name is joined to the program folder; a POSIX absolute path and a drive-letter path
// are both kept as they are.
TEST_F(SettingsTest, ConfigurationFileAndHexPrefixRules) {
    struct Case {
        std::string stored, expected;
    } cases[] = {
        {"board1.kvr", bh::JoinProgramPath(Dir(), "board1.kvr")},
        {"/boards/b.kvr", "/boards/b.kvr"},
        {"C:\\boards\\b.kvr", "C:\\boards\\b.kvr"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(settings_.WriteConfigurationFile(c.stored));
        EXPECT_EQ(settings_.ReadConfigurationFile(Dir()), c.expected) << c.stored;
    }
    // Only the exact text "dollar" selects the dollar prefix; "Dollar" and "$" both read as the 0x
    // prefix.
    for (auto [text, dollar] : {std::pair{"dollar", true}, {"Dollar", false}, {"$", false}, {"0x", false}}) {
        bh::WritePrivateProfileString("Burnhaven", "HexPrefix", text, File("burnhaven.ini"));
        EXPECT_EQ(settings_.ReadHexPrefixIsDollar(), dollar) << text;
    }
}

// The menu handler writes "dollar" or "0x" and keeps the two menu check marks opposite to each
// other.
TEST_F(SettingsTest, PrefixMenuItemsWriteHexPrefix) {
    bh::MainState s;
    bh::ChangeHexPrefix(s, true, settings_);
    EXPECT_EQ(Key("HexPrefix"), "dollar");
    EXPECT_TRUE(s.form.DollarHexPrefixChecked);
    EXPECT_FALSE(s.form.N0x1Checked);
    bh::ChangeHexPrefix(s, false, settings_);
    EXPECT_EQ(Key("HexPrefix"), "0x");
    EXPECT_TRUE(s.form.N0x1Checked);
}

TEST_F(SettingsTest, FileTypeAndLastFileKeys) {
    for (std::string ext : {".s19", ".elf", ".hex"}) {
        ASSERT_TRUE(settings_.WriteDefaultFileType(ext));
        EXPECT_EQ(Key("DefaultFileType"), ext);
    }
    // Both writes go to the same file; the last file type is then derived from the stored
    // LastFile, ".hex".
    settings_.WriteLastFile("/work/image.hex");
    settings_.WriteLastFileUpload("/work/upload.s19");
    EXPECT_EQ(settings_.ReadLastFile(), "/work/image.hex");
    EXPECT_EQ(settings_.ReadLastFileType(), ".hex");
    EXPECT_EQ(settings_.ReadLastFileUpload(), "/work/upload.s19");
}

// Cancel throws away the edited code 0x31 but still writes all six keys from s.link. The code 0xC1
// is stored in decimal as "193", and nothing is bound or unbound.
TEST_F(SettingsTest, CommunicationsCancelStillWritesAllSixUnchanged) {
    bh::MainState s;
    s.link = LinkSettings{"Corvex Serial", 0xC1, "1.2.3.4", "99", "9600", 3};
    LinkSettings edited = s.link;
    edited.CommPortId = 0x31;
    bh::AfterCommunicationsDialog(s, false, edited, binder_, settings_);
    EXPECT_EQ(Key("CommMethod"), "Corvex Serial");
    EXPECT_EQ(Key("CommPortId"), "193");
    EXPECT_EQ(Key("IPAddress"), "1.2.3.4");
    EXPECT_EQ(Key("IPPort"), "99");
    EXPECT_EQ(Key("BaudRate"), "9600");
    EXPECT_EQ(Key("DebugClockDivisor"), "3");
    EXPECT_TRUE(binder_.binds.empty());
    EXPECT_EQ(binder_.unbinds, 0);
    // The written file reads back as the same settings.
    EXPECT_EQ(settings_.ReadLinkSettings(), s.link);
}

// A changed address alone does not rebind; the binder only gets the new address and the current
// baud rate for its next open.
TEST_F(SettingsTest, CommunicationsOkBindsAgainOnlyWhenTheCodeChanged) {
    bh::MainState s;
    LinkSettings edited = s.link;
    edited.IPAddress = "192.168.1.9";
    bh::AfterCommunicationsDialog(s, true, edited, binder_, settings_);
    EXPECT_TRUE(binder_.binds.empty());
    EXPECT_EQ(Key("IPAddress"), "192.168.1.9");
    // The link takes the new address for its next open.
    ASSERT_EQ(binder_.addresses.size(), 1u);
    EXPECT_EQ(binder_.addresses[0].ip_address, "192.168.1.9");
    EXPECT_EQ(binder_.addresses[0].baud_rate, s.link.BaudRate);

    // A changed code unbinds once and binds once with the new code and baud rate. The interval
    // becomes 1500 for 0xC2, and the code is stored as 194.
    edited.CommPortId = 0xC2;
    edited.BaudRate = "19200";
    bh::AfterCommunicationsDialog(s, true, edited, binder_, settings_);
    ASSERT_EQ(binder_.binds.size(), 1u);
    EXPECT_EQ(binder_.unbinds, 1);
    EXPECT_EQ(binder_.binds[0].code, 0xC2);
    EXPECT_EQ(binder_.binds[0].baud_rate, "19200");
    EXPECT_EQ(s.SequenceTimerInterval, 1500);
    EXPECT_EQ(Key("CommPortId"), "194");
}

// The interval starts at 10. A code for which SequenceTimerIntervalFor has no value leaves it as
// it is, both at the start and after 0xC2 has set it to 1500.
TEST_F(SettingsTest, SequenceTimerIntervalByInterfaceCode) {
    bh::MainState s;
    EXPECT_EQ(s.SequenceTimerInterval, 10);
    bh::SetSequenceTimerInterval(s, 0x10);  // unknown kind: unchanged
    EXPECT_EQ(s.SequenceTimerInterval, 10);
    bh::SetSequenceTimerInterval(s, 0xC2);
    EXPECT_EQ(s.SequenceTimerInterval, 1500);
    bh::SetSequenceTimerInterval(s, 0x10);
    EXPECT_EQ(s.SequenceTimerInterval, 1500);
    bh::SetSequenceTimerInterval(s, 0x31);
    EXPECT_EQ(s.SequenceTimerInterval, 2);
    // Each high nibble is checked with low nibble 1: 0x01 through 0xF1 give 2 for the fast kinds,
    // 1500 for 0xC1, and no value for the rest.
    for (int nibble = 0; nibble < 16; ++nibble) {
        auto interval = bh::SequenceTimerIntervalFor(static_cast<uint8_t>(nibble << 4 | 1));
        bool fast = nibble == 0 || nibble == 2 || nibble == 3 || nibble == 4 || nibble == 6 ||
                    nibble == 0xB || nibble == 0xF;
        if (fast)
            EXPECT_EQ(interval, 2) << nibble;
        else if (nibble == 0xC)
            EXPECT_EQ(interval, 1500);
        else
            EXPECT_FALSE(interval.has_value()) << nibble;
    }
}

// The settings file is a link to a file not made yet (kept in another folder): the
// settings go to the file it names, the link stays, and the next start reads them
// through the link. A link into a folder that does not exist is reported.
TEST_F(SettingsTest, ASettingsFileThatIsADanglingLinkWritesTheLinkedFile) {
    // The link is relative, so it resolves inside the test folder to kept/settings.ini, which does
    // not exist yet.
    std::filesystem::create_directory(File("kept"));
    std::filesystem::create_symlink("kept/settings.ini", File("burnhaven.ini"));
    settings_.WriteLastFile("/work/image.hex");
    EXPECT_TRUE(settings_.WriteHexPrefix(true));
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    // The write went through the link: the link is still a link, and the file it names is now a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(File("burnhaven.ini")));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(File("kept/settings.ini"))));
    SettingsFile next(File("burnhaven.ini"));
    EXPECT_EQ(next.ReadLastFile(), "/work/image.hex");
    EXPECT_TRUE(next.ReadHexPrefixIsDollar());

    // This link points into a folder that is missing, so the write cannot follow it; the one
    // message names the link and the system's reason, and the link is left in place.
    std::filesystem::create_symlink("gone/settings.ini", File("elsewhere.ini"));
    SettingsFile gone(File("elsewhere.ini"));
    EXPECT_FALSE(gone.WriteHexPrefix(true));
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_NE(sink_.Last().find("where the link " + File("elsewhere.ini") + " points: No such file or directory"),
              std::string::npos)
        << sink_.Last();
    EXPECT_TRUE(std::filesystem::is_symlink(File("elsewhere.ini")));
}

// The folder does not exist, so the write fails with one Error message naming the key and the
// system's reason.
TEST_F(SettingsTest, AWriteThatFailsIsReported) {
    SettingsFile nowhere(File("no-such-dir/burnhaven.ini"));
    EXPECT_FALSE(nowhere.WriteHexPrefix(true));
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_EQ(sink_.Entries()[0].kind, bh::MessageKind::Error);
    EXPECT_NE(sink_.Last().find("HexPrefix"), std::string::npos);
    // The system's reason is part of it.
    EXPECT_NE(sink_.Last().find(": No such file or directory"), std::string::npos) << sink_.Last();
}

// A settings folder that cannot be made (the home folder is a file; for an ordinary user
// also a home folder without write permission): said once when asked at start-up,
// naming the folder and the reason; each later save adds one message with that reason,
// closing Communications (OK or Cancel) too, not one per key. Once the folder can be
// made, the next save makes it and writes the file.
TEST_F(SettingsTest, AFolderThatCannotBeMadeIsNamedOnceAtStartAndOncePerSave) {
    // make breaks the home folder for a case and mend repairs it, so one run checks both the
    // failing state and the recovered state.
    struct Case {
        std::string name, reason;
        std::function<void(const std::string& home)> make, mend;
    };
    std::vector<Case> cases = {
        {"home is a file", "Not a directory", [](const std::string& home) { WriteFile(home, "x"); },
         [](const std::string& home) {
             std::filesystem::remove(home);
             std::filesystem::create_directory(home);
         }},
    };
    // Only added when not root, because root can write into a 0555 folder and the write would
    // succeed.
    if (::geteuid() != 0)  // root writes into any folder
        cases.push_back({"home not writable", "Permission denied",
                         [](const std::string& home) {
                             std::filesystem::create_directory(home);
                             std::filesystem::permissions(home, std::filesystem::perms(0555));
                         },
                         [](const std::string& home) { std::filesystem::permissions(home, std::filesystem::perms(0755)); }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = File(c.name);
        c.make(home);
        const std::string folder = home + "/.config/burnhaven";
        const std::string path = folder + "/burnhaven.ini";
        const std::string cause = "cannot create the folder " + folder + ": " + c.reason;
        // The second argument is the folder the SettingsFile has to create before it can write
        // path.
        SettingsFile settings(path, folder);
        sink_.Clear();
        EXPECT_TRUE(settings.ReportUnsavable());
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"The settings will not be saved: " + cause + "."});

        sink_.Clear();
        bh::MainState s;
        // Cancel and then OK each add one message for the whole link save, not one per key, and
        // the HexPrefix write adds a third.
        for (const bool confirmed : {false, true}) bh::AfterCommunicationsDialog(s, confirmed, s.link, binder_, settings);
        EXPECT_FALSE(settings.WriteHexPrefix(true));
        EXPECT_EQ(sink_.Texts(), (std::vector<std::string>{"Unable to save the link settings in " + path + ": " + cause,
                                                           "Unable to save the link settings in " + path + ": " + cause,
                                                           "Unable to save HexPrefix in " + path + ": " + cause}));

        // After mend, ReportUnsavable has nothing to report, and the next writes create the
        // folder; fresh SettingsFile objects then read the stored values back.
        c.mend(home);
        sink_.Clear();
        EXPECT_FALSE(settings.ReportUnsavable());
        EXPECT_TRUE(settings.WriteHexPrefix(true));
        EXPECT_TRUE(settings.WriteLinkSettings(s.link));
        EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
        EXPECT_TRUE(SettingsFile(path).ReadHexPrefixIsDollar());
        EXPECT_EQ(SettingsFile(path).ReadLinkSettings(), s.link);
    }
}

// A failed save of the link settings is one write and one message: nothing of the six
// reaches the file, the file keeps what it held.
TEST_F(SettingsTest, TheLinkSettingsAreSavedInOneWrite) {
    Write("burnhaven.ini", "[Burnhaven]\nHexPrefix=dollar\n");
    bh::MainState s;
    s.link = LinkSettings{"Corvex Serial", 0xC1, "1.2.3.4", "99", "9600", 3};
    // The injected fault is cleared straight after the failing write, before any assertion that
    // could end the test, so it cannot leak into later writes.
    bh::SetProfileWriteFaultForTest(0);
    EXPECT_FALSE(settings_.WriteLinkSettings(s.link));
    bh::SetProfileWriteFaultForTest(-1);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unable to save the link settings in " + File("burnhaven.ini") +
                                                      ": the write was interrupted"});
    // The file still holds exactly its old text, so none of the six link keys were written before
    // the fault.
    EXPECT_EQ(ReadFile(File("burnhaven.ini")), "[Burnhaven]\nHexPrefix=dollar\n");
}

}  // namespace
}  // namespace bhtest
