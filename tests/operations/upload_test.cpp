// The Upload dialog's controller over the recording link: the S-record file it
// writes, its range checks and access sizes, and that every failure or abort leaves
// the previous file untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "operation_fixture.h"
#include "file_nodes.h"
#include "files/IOUtil.h"
#include "files/ReadS19.h"
#include "operations/UploadDlg.h"
#include "ui/UiSeams.h"

namespace {

using bhtest::ops::RecordingProbe;

// Each test gets a fresh fixture: the link reads the board from `flash`, and the dialog writes its
// file to `out` in the fixture's directory, so tests compare that file's text and the link's
// recorded accesses.
struct UploadTest : bhtest::ops::OperationFixture {
    RecordingProbe probe;
    // Board memory by address. Addresses missing from the map come back as $FF, as the blank-group
    // and erased-range tests expect, so an empty map is an erased flash.
    std::map<uint64_t, uint8_t> flash;
    // Handed to every dialog Make builds, through SetBusyFlag.
    uint8_t busy = 0;
    std::string out;

    void SetUp() override {
        // With decimal as the default input radix a bare number would be read as decimal, so every
        // address typed here carries a '$'. Dollar display makes the dialog write addresses as
        // $00001000, the form the messages below expect.
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        link.memory = &flash;
        // Uploads run to completion with this status; the no-answer test switches it to 250 once
        // the upload has started.
        link.status = 4;
        out = dir.file("up.s19");
    }
    // FormActivate comes last because it reads what the setters gave it: with empty range edits it
    // fills them from the flash range $1000-$2FFF at eight digits, and it enables Upload only when
    // a file name is set. The defaults are CPU type 0 with 8-bit accesses.
    std::unique_ptr<TUploadDialog> Make(int32_t cpuType = 0, int32_t accessWidth = 8) {
        auto d = std::make_unique<TUploadDialog>(link, probe);
        d->SetBusyFlag(&busy);
        d->SetAddressDisplayWidth(8);
        d->SetFlashStartAddress(0x1000);
        d->SetFlashRange(bh::FlashRange{0x1000, 0x2FFF, false});
        d->SetCpuType(cpuType);
        d->SetAccessWidth(accessWidth);
        d->fields.UploadToFileEdit = out;
        d->FormActivate();
        return d;
    }
    // A dialog made afresh whose upload of the byte at $1000 goes to `file`, not yet
    // started; the messages and the board's accesses before it are forgotten.
    std::unique_ptr<TUploadDialog> OneByteUploadTo(const std::string& file) {
        // Clearing both first lets ExpectOpenRefused demand exactly one message and no board
        // access at all.
        sink.Clear();
        link.accesses.clear();
        auto d = Make();
        d->fields.UploadToFileEdit = file;
        d->fields.StartUploadAtEdit = "$1000";
        d->fields.EndUploadAtEdit = "$1000";
        return d;
    }
    // The upload to `file` refused as the file was opened: the one message names the
    // file and `reason`, no run goes on and nothing was read from the board.
    void ExpectOpenRefused(const TUploadDialog& d, const std::string& file, const std::string& reason) {
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error opening " + file + ": " + reason});
        EXPECT_FALSE(d.InProgress());
        EXPECT_TRUE(link.accesses.empty());
    }
    // Returns whatever is in `out` after the run, so after a refusal it is the file's earlier
    // content, not anything the dialog wrote.
    std::string Upload(TUploadDialog& d, const std::string& from, const std::string& to) {
        d.fields.StartUploadAtEdit = from;
        d.fields.EndUploadAtEdit = to;
        d.UploadButtonClick();
        RunTicks(d, 20, 1000);
        return bhtest::ReadFile(out);
    }
};

// The S0 record every file starts with; a fully erased range yields this line alone.
const std::string kHeader = "S00600004844521B\r\n";
// The S7 termination record that closes a file with data lines.
const std::string kTrailer = "S705800000007A\r\n";

TEST_F(UploadTest, ThreeBytesGiveTheHeaderOneLineAndTheTrailer) {
    flash = {{0x1000, 1}, {0x1001, 2}, {0x1002, 3}};
    auto d = Make();
    // In the data line, 08 counts 4 address bytes, 3 data bytes and the checksum; the bytes
    // 08+00+00+10+00+01+02+03 sum to $1E, whose ones' complement low byte is $E1.
    EXPECT_EQ(Upload(*d, "$1000", "$1002"), kHeader + "S30800001000010203E1\r\n" + kTrailer);
    EXPECT_EQ(d->View().Label, "Upload Complete");
    EXPECT_EQ(d->View().Gauge, 100);
    EXPECT_TRUE(d->View().StartEnabled);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
    // Pins SRecordLine to that same line, so the later tests can build their expected lines with
    // it.
    EXPECT_EQ(SRecordLine(0x1000, std::vector<uint8_t>{1, 2, 3}.data(), 3), "S30800001000010203E1");
}

TEST_F(UploadTest, BlankGroupsLeaveGapsAndTheLastByteIsIncluded) {
    // 1025 bytes: two reads; a group whose only data is its first byte is written, an
    // all-$FF group is not; the byte at End is in the file.
    flash[0x1000] = 0x00;
    flash[0x1040] = 0x41;
    flash[0x1400] = 0x99;
    auto d = Make();
    // $1000 to $1400 is $401 = 1025 bytes: one 1024-byte read, then one more for the byte at End.
    const std::string text = Upload(*d, "$1000", "$1400");
    std::string expected = kHeader;
    // Lines carry 32-byte groups: $1000-$101F holds only $00 at its start, $1020-$103F is all $FF
    // and gets no line, $1040-$105F holds $41 at its start. Erased bytes inside a written group
    // stay in its line as $FF.
    std::vector<uint8_t> g0(32, 0xFF), g2(32, 0xFF);
    g0[0] = 0x00;
    g2[0] = 0x41;
    expected += SRecordLine(0x1000, g0.data(), 32) + "\r\n";
    expected += SRecordLine(0x1040, g2.data(), 32) + "\r\n";
    const uint8_t last = 0x99;
    // The byte at End forms a one-byte group of its own.
    expected += SRecordLine(0x1400, &last, 1) + "\r\n" + kTrailer;
    EXPECT_EQ(text, expected);
    ASSERT_EQ(link.accesses.size(), 2u);
    EXPECT_EQ(link.accesses[0].address, 0x1000u);
    EXPECT_EQ(link.accesses[0].data.size(), 1024u);
    EXPECT_EQ(link.accesses[1].address, 0x1400u);
    EXPECT_EQ(link.accesses[1].data.size(), 1u);
}

// The note of a blank range stands over the completed upload's status line.
TEST_F(UploadTest, AnErasedRangeGivesTheHeaderOnlyAndSaysSo) {
    auto d = Make();
    // under passes each message on to sink, as the check on sink.Texts shows, and records beside
    // it the label the dialog showed at that moment.
    bhtest::ops::LabelAtMessage under(sink);
    under.frame = d.get();
    bh::ScopedMessageSink scope(under);
    EXPECT_EQ(Upload(*d, "$1000", "$10FF"), kHeader);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Flash within address range is blank. Resulting file is empty"});
    const std::vector<std::pair<std::string, std::string>> shown{
        {"Flash within address range is blank. Resulting file is empty", "Upload Complete"}};
    // The pair proves the status line already read Upload Complete when the blank note was shown.
    EXPECT_EQ(under.shown, shown);
    EXPECT_EQ(d->View().Label, "Upload Complete");
}

TEST_F(UploadTest, RangesAndAccessSizes) {
    // Each byte is its address's low byte, so no group is blank and each range yields lines from
    // Start to End.
    for (uint64_t a = 0x1000; a < 0x3000; ++a) flash[a] = static_cast<uint8_t>(a);
    struct Case {
        int32_t cpu, width;
        const char* from;
        const char* to;
        uint64_t readAt;
        uint8_t size;
        uint64_t firstLine;
    };
    // readAt and size are the first access's address and byte size, firstLine the first S3 line's
    // address. A 16-bit width reads 2 bytes, 32 and 64 read 4, an odd Start or a single byte falls
    // back to 1; CPU type 90 at 8 bits reads 4 bytes from $1000, below Start, yet the file still
    // begins at $1002.
    for (const Case& c : {Case{0, 16, "$1000", "$1FFF", 0x1000, 2, 0x1000},
                          Case{0, 32, "$1000", "$13FF", 0x1000, 4, 0x1000},
                          Case{0, 64, "$1000", "$13FF", 0x1000, 4, 0x1000},
                          Case{0, 16, "$1001", "$1010", 0x1001, 1, 0x1001},  // ragged: byte access
                          Case{0, 16, "$1000", "$1000", 0x1000, 1, 0x1000},  // one byte
                          Case{90, 8, "$1002", "$1012", 0x1000, 4, 0x1002}}) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.cpu) + "/" + std::to_string(c.width));
        link.accesses.clear();
        auto d = Make(c.cpu, c.width);
        const std::string text = Upload(*d, c.from, c.to);
        ASSERT_FALSE(link.accesses.empty());
        EXPECT_EQ(link.accesses[0].address, c.readAt);
        EXPECT_EQ(link.accesses[0].size, c.size);
        // Leaves room for the header, the S3 type, its count and eight address digits.
        ASSERT_GT(text.size(), kHeader.size() + 12);
        char addr[9];
        std::snprintf(addr, sizeof addr, "%08X", static_cast<unsigned>(c.firstLine));
        // Skipping the header, "S3" and the two count digits leaves the first line's eight-digit
        // address.
        EXPECT_EQ(text.substr(kHeader.size() + 4, 8), addr);
        // Nothing outside [Start, End] is written.
        const uint64_t end = TIOUtils::StringToNumber64(c.to);
        const size_t lastLine = text.rfind("S3");
        const uint64_t lastAddr = std::stoull(text.substr(lastLine + 4, 8), nullptr, 16);
        // The count covers 4 address bytes and 1 checksum besides the data, so 5 is taken off: a
        // count of $08 means 3 data bytes.
        const uint64_t lastCount = std::stoull(text.substr(lastLine + 2, 2), nullptr, 16) - 5;
        // The last line's last byte must be End itself, $13FF in the 32-bit case.
        EXPECT_EQ(lastAddr + lastCount - 1, end);
    }
}

TEST_F(UploadTest, BadRangesAndEntriesStopWithTheirMessages) {
    struct Case {
        const char* from;
        const char* to;
        std::string message;
    };
    // A backwards range says so; a range leaving the flash names the flash's range.
    const std::string outside = " is not within flash address range $00001000 - $00002FFF, Upload Aborted";
    // Start after End is refused whether one byte apart or across the whole flash; either end
    // outside $1000-$2FFF is refused with the flash's range, $FFFFFFFF included.
    for (const Case& c : {Case{"$1010", "$100F", "Addresses $00001010 to $0000100F are backwards: the start must not "
                                                 "be after the end, Upload Aborted"},
                          Case{"$2FFF", "$1000", "Addresses $00002FFF to $00001000 are backwards: the start must not "
                                                 "be after the end, Upload Aborted"},
                          Case{"$0FFF", "$1010", "$00000FFF - $00001010" + outside},
                          Case{"$1000", "$3000", "$00001000 - $00003000" + outside},
                          Case{"$1000", "$FFFFFFFF", "$00001000 - $FFFFFFFF" + outside},
                          Case{"zz", "$1010", ""}}) {
        SCOPED_TRACE(c.from);
        sink.Clear();
        // The file still reads "old" afterwards only if each refusal came before the file was
        // touched.
        bhtest::WriteFile(out, "old");
        auto d = Make();
        Upload(*d, c.from, c.to);
        EXPECT_FALSE(d->InProgress());
        ASSERT_FALSE(sink.Texts().empty());
        if (!c.message.empty()) {
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        }
        // Each refusal happens before any read from the board.
        EXPECT_TRUE(link.accesses.empty());
        EXPECT_EQ(bhtest::ReadFile(out), "old");
    }
}

// After an upload that completed, a refused range leaves no completion beside it.
TEST_F(UploadTest, ARefusedRangeClearsTheLastCompletion) {
    flash = {{0x1000, 1}};
    auto d = Make();
    // A first upload that completes, so each refusal below has a completion to clear.
    Upload(*d, "$1000", "$100F");
    ASSERT_EQ(d->View().Label, "Upload Complete");
    ASSERT_EQ(d->View().Gauge, 100);
    for (const auto& [from, to] : {std::pair{"$1010", "$100F"}, std::pair{"$1000", "$3000"}, std::pair{"zz", "$1010"}}) {
        SCOPED_TRACE(from);
        sink.Clear();
        Upload(*d, from, to);
        // Each refusal gives exactly one message.
        EXPECT_EQ(sink.Count(), 1u);
        EXPECT_FALSE(d->InProgress());
        EXPECT_EQ(d->View().Label, "");
        EXPECT_EQ(d->View().Gauge, 0);
        EXPECT_TRUE(d->View().StartEnabled);
        // A valid range after the refusal completes again, so the refusal leaves the dialog
        // usable.
        Upload(*d, "$1000", "$100F");
        EXPECT_EQ(d->View().Label, "Upload Complete");
    }
}

TEST_F(UploadTest, TheDefaultRangeIsTheWholeFlashAndTypedRangesSurviveReactivation) {
    auto d = Make();
    // The defaults are the flash range, padded to the eight-digit display width.
    EXPECT_EQ(d->fields.StartUploadAtEdit, "$00001000");
    EXPECT_EQ(d->fields.EndUploadAtEdit, "$00002FFF");
    EXPECT_TRUE(d->View().StartEnabled);
    d->fields.StartUploadAtEdit = "$1100";
    // Reactivating keeps a range the user typed instead of restoring the default.
    d->FormActivate();
    EXPECT_EQ(d->fields.StartUploadAtEdit, "$1100");
    // Upload needs a file name.
    d->fields.UploadToFileEdit.clear();
    d->FormActivate();
    EXPECT_FALSE(d->View().StartEnabled);
}

TEST_F(UploadTest, BrowsingPicksTheFileAndCancellingDisablesUpload) {
    bh::ScriptedFileChooser chooser;
    auto d = Make();
    d->SetFileChooser(&chooser);
    // The save chooser returns nextSave; an empty nextSave acts as a cancelled choice.
    chooser.nextSave = dir.file("picked.s19");
    d->ProgramBrowseButtonClick();
    EXPECT_EQ(d->fields.UploadToFileEdit, chooser.nextSave);
    EXPECT_TRUE(d->View().StartEnabled);
    chooser.nextSave.clear();
    d->ProgramBrowseButtonClick();
    // Cancelling keeps the previous name in the edit but disables Upload.
    EXPECT_EQ(d->fields.UploadToFileEdit, dir.file("picked.s19"));
    EXPECT_FALSE(d->View().StartEnabled);
}

TEST_F(UploadTest, FailuresAndAbortsLeaveThePreviousFileByteForByte) {
    // Every byte is data, so each group is written and $1000-$2FFF takes several reads, leaving
    // room to break in after the first.
    for (uint64_t a = 0x1000; a < 0x3000; ++a) flash[a] = 0x5A;
    const std::string old = "S00600004844521B\r\nS30800001000010203E1\r\nS705800000007A\r\n";
    struct Case {
        const char* name;
        // failAccess is the zero-based index of the access the link fails, -1 for none; shortBy
        // shortens a reply by that many bytes; an empty label is not checked.
        std::function<void(TUploadDialog&)> during;  // after the first chunk
        int failAccess;
        uint32_t shortBy;
        std::vector<std::string> messages;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"error byte", [](TUploadDialog& d) { d.ProcessSequence(3, 4); }, -1, 0, {}, "Sequence Aborted"},
        {"close", [](TUploadDialog& d) { d.UploadCancelBtnClick(); }, -1, 0, {}, ""},
        {"form closed", [](TUploadDialog& d) { d.FormClose(); }, -1, 0, {}, ""},
        {"second read fails", nullptr, 1, 0, {"Flash Read Failed, Upload Aborted"}, "Upload Aborted"},
        {"short reply", nullptr, -1, 3, {"Flash Read Failed, Upload Aborted"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        link.accesses.clear();
        link.failAccess = c.failAccess;
        link.shortBy = c.shortBy;
        bhtest::WriteFile(out, old);
        auto d = Make();
        d->fields.StartUploadAtEdit = "$1000";
        d->fields.EndUploadAtEdit = "$2FFF";
        d->UploadButtonClick();
        // Runs after UploadButtonClick has started the first chunk and before any tick.
        if (c.during) c.during(*d);
        RunTicks(*d, 20, 1000);
        EXPECT_FALSE(d->InProgress());
        // The failed run's partial output never reaches the named file.
        EXPECT_EQ(bhtest::ReadFile(out), old);
        EXPECT_EQ(sink.Texts(), c.messages);
        if (!c.label.empty()) {
            EXPECT_EQ(d->View().Label, c.label);
        }
        // Whatever label each case shows, it is never the completion one.
        EXPECT_NE(d->View().Label, "Upload Complete");
        // No temporary is left behind.
        size_t files = 0;
        // out must be the only regular file left in the directory, so no temporary of the upload
        // stays there.
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
        EXPECT_EQ(files, 1u);
    }
    // Clears the link's injected faults.
    link.failAccess = -1;
    link.shortBy = 0;
}

TEST_F(UploadTest, ATargetThatNeverAnswersStoppedEndsTheUpload) {
    for (uint64_t a = 0x1000; a < 0x3000; ++a) flash[a] = 0x5A;
    bhtest::WriteFile(out, "old");
    auto d = Make();
    d->fields.StartUploadAtEdit = "$1000";
    d->fields.EndUploadAtEdit = "$2FFF";
    d->UploadButtonClick();
    // Set after the click, so the upload has started before the target stops answering.
    link.status = 250;
    const int ticks = RunTicks(*d, 20, 5000);
    // The dialog gives up by itself after 1001 ticks, short of the 5000 passed to RunTicks, with
    // one message and the file untouched.
    EXPECT_EQ(ticks, 1001);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"No response from Target, Upload Aborted"});
    EXPECT_EQ(bhtest::ReadFile(out), "old");
}

TEST_F(UploadTest, SixtyFourBitTargetsWriteS3RecordsOrAreRefusedAbove4GB) {
    flash = {{0x1000, 1}, {0x1001, 2}, {0x1002, 3}};
    auto d = Make();
    d->SetAddressDisplayWidth(16);
    // A sixteen-digit display width changes nothing for addresses below 4 GB: the same S3 line.
    EXPECT_EQ(Upload(*d, "$1000", "$1002"), kHeader + "S30800001000010203E1\r\n" + kTrailer);
    sink.Clear();
    bhtest::WriteFile(out, "old");
    // Built without Make so its flash starts at $100000000, above what the 32-bit address field of
    // an S3 record holds.
    auto high = std::make_unique<TUploadDialog>(link, probe);
    high->SetAddressDisplayWidth(16);
    high->SetFlashStartAddress(0x100000000ull);
    high->SetFlashRange(bh::FlashRange{0x100000000ull, 0x10000FFFFull, false});
    high->fields.UploadToFileEdit = out;
    high->FormActivate();
    // The default start is shown at the sixteen-digit width.
    EXPECT_EQ(high->fields.StartUploadAtEdit, "$0000000100000000");
    Upload(*high, "$100000000", "$1000000FF");
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Addresses above $FFFFFFFF do not fit S3 records, Upload Aborted"});
    EXPECT_EQ(bhtest::ReadFile(out), "old");
}

// The uploaded file is a file like any other the user makes: a new one gets 0666 less
// the umask, a replaced one keeps its mode.
TEST_F(UploadTest, ANewFileGetsTheUsualModeAndAReplacedFileKeepsItsMode) {
    flash = {{0x1000, 1}, {0x1001, 2}, {0x1002, 3}};
    // A new file's mode is 0666 with the umask's bits removed: umask 022 gives 0644, 027 gives
    // 0640, 002 gives 0664. A replaced file keeps its mode whatever the umask, e.g. 0664 under
    // umask 077.
    struct Case {
        const char* name;
        mode_t umask;
        int existing;  // mode of the file before the upload, -1: no file
        mode_t expected;
    } cases[] = {
        {"new, umask 022", 022, -1, 0644},
        {"new, umask 027", 027, -1, 0640},
        {"new, umask 002", 002, -1, 0664},
        {"replaced 0664", 077, 0664, 0664},
        {"replaced 0644", 022, 0644, 0644},
        {"replaced 0640", 002, 0640, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no file; only the replacement cases then make one with the given
        // mode.
        std::filesystem::remove(out);
        if (c.existing >= 0) {
            bhtest::WriteFile(out, "old");
            ASSERT_EQ(::chmod(out.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        // The umask applies only around the upload and is restored right after, so other cases and
        // tests keep their own.
        const mode_t previous = ::umask(c.umask);
        auto d = Make();
        const std::string text = Upload(*d, "$1000", "$1002");
        ::umask(previous);
        EXPECT_EQ(text, kHeader + "S30800001000010203E1\r\n" + kTrailer);
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        // 07777 keeps the permission and special bits and drops the file-type bits.
        EXPECT_EQ(st.st_mode & 07777, c.expected);
    }
}

// The file named is a link to a file not made yet (a dangling link, as after the file
// was moved away): the upload writes the file the link names, and the link stays; the
// program's image reader reads the uploaded bytes back through the link.
TEST_F(UploadTest, AnUploadThroughADanglingLinkCreatesTheLinkedFile) {
    flash = {{0x1000, 0x11}, {0x1001, 0x22}, {0x1020, 0x33}};
    std::filesystem::create_directory(dir.file("kept"));
    // The link's relative target resolves against the link's own folder, so it names
    // kept/flash.s19 there, which does not exist yet.
    std::filesystem::create_symlink("kept/flash.s19", out);
    auto d = Make();
    // $1000 and $1001 share the group $1000-$101F; $1020 is End and forms a group of its own.
    const std::string text = Upload(*d, "$1000", "$1020");
    EXPECT_TRUE(text.starts_with(kHeader) && text.ends_with(kTrailer)) << text;
    EXPECT_EQ(d->View().Label, "Upload Complete");
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
    // The name stays a link, and the file it points at is now a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(out));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("kept/flash.s19"))));

    TObjectReader reader;
    ASSERT_TRUE(reader.OpenObjectFile(out, 1));
    std::map<uint64_t, uint8_t> back;
    TBuffer buf{};
    uint64_t address = 0;
    uint16_t length = 0;
    // Gathers every block the reader returns into an address map, however the file splits its
    // lines.
    while (reader.NewGetBuffer64(1024, address, buf, length))
        for (uint16_t i = 0; i < length; ++i) back[address + i] = buf[i];
    EXPECT_FALSE(reader.ReadFailed());
    reader.CloseObjectFile();
    // Every byte of the range that is not erased, and erased bytes only around them.
    for (const auto& [a, value] : flash) EXPECT_EQ(back.count(a) ? back[a] : -1, value) << std::hex << a;
    // Any extra byte may only be the $FF padding of a written group.
    for (const auto& [a, value] : back) {
        if (!flash.count(a)) {
            EXPECT_EQ(value, 0xFF) << std::hex << a;
        }
    }
}

// A file that cannot be created names the reason, and nothing is read from the board.
TEST_F(UploadTest, AFileThatCannotBeCreatedNamesTheReason) {
    flash = {{0x1000, 1}};
    bhtest::WriteFile(dir.file("plain"), "a file, not a folder");
    struct Case {
        std::string file, reason;
    };
    // A folder's name: refused before anything is read, with the reason.
    const std::string folder = dir.file("folder.s19");
    std::filesystem::create_directory(folder);
    // A refused replacement names the resolved path, while a refused creation names the folder as
    // given.
    const std::string folderPath = std::filesystem::canonical(folder).string();
    std::vector<Case> cases = {
        {dir.file("missing/up.s19"), "cannot create a file in " + dir.file("missing") + ": No such file or directory"},
        {dir.file("plain/up.s19"), "cannot create a file in " + dir.file("plain") + ": Not a directory"},
        {folder, "cannot replace " + folderPath + ": Is a directory"},
    };
    const std::string locked = dir.file("locked");
    std::filesystem::create_directory(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    if (::geteuid() != 0)  // root writes into any folder
        cases.push_back({locked + "/up.s19", "cannot create a file in " + locked + ": Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto d = OneByteUploadTo(c.file);
        d->UploadButtonClick();
        ExpectOpenRefused(*d, c.file, c.reason);
        // No file is made at the refused name.
        EXPECT_FALSE(std::filesystem::is_regular_file(c.file));
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The folder named as the upload's file is neither replaced nor written into.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    ::chmod(locked.c_str(), 0755);
}

// Upload's file a FIFO, a read-only file or a link to a device node made here: refused
// before anything is read from the board, and the node or file stays as it was.
TEST_F(UploadTest, AFileThatIsNoRegularFileOrReadOnlyIsRefused) {
    flash = {{0x1000, 1}};
    // Reasons name resolved paths, which is why the link to the FIFO is reported as pipe.s19.
    const std::string real = std::filesystem::canonical(dir.path()).string() + "/";
    const std::string fifo = dir.file("pipe.s19");
    ASSERT_TRUE(bhtest::MakeFifo(fifo));
    std::filesystem::create_symlink("pipe.s19", dir.file("link.s19"));
    const std::string locked = dir.file("locked.s19");
    bhtest::WriteFile(locked, "old");
    // A read-only file in a writable folder: refused, and left reading "old".
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    struct Case {
        std::string file, reason;
    };
    std::vector<Case> cases = {
        {fifo, real + "pipe.s19 is not a regular file"},
        {dir.file("link.s19"), real + "pipe.s19 is not a regular file"},
        {locked, real + "locked.s19 is read-only"},
    };
    const std::string null = dir.file("null");
    // The device-node case is added only when MakeDeviceNode returns empty; null.s19 is then a
    // link to that node.
    if (bhtest::MakeDeviceNode(null, bhtest::MemDevice::Null).empty()) {
        std::filesystem::create_symlink(null, dir.file("null.s19"));
        cases.push_back({dir.file("null.s19"), real + "null is not a regular file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto d = OneByteUploadTo(c.file);
        // Opening a FIFO for writing blocks until a reader opens it, so the click must return
        // without opening pipe.s19 for writing.
        ASSERT_TRUE(bhtest::FinishesWithoutWaitingOn(fifo, [&] { d->UploadButtonClick(); }));
        ExpectOpenRefused(*d, c.file, c.reason);
    }
    // The FIFO, the read-only file and the device node keep their type and content.
    EXPECT_EQ(bhtest::NodeType(fifo), S_IFIFO);
    EXPECT_EQ(bhtest::ReadFile(locked), "old");
    if (std::filesystem::exists(dir.file("null.s19"))) {
        EXPECT_EQ(bhtest::NodeType(null), S_IFCHR);
    }
}

// A file that cannot take the upload's place at the end (a folder of that name made
// meanwhile) names the file and the reason, with an error box; the folder stays.
TEST_F(UploadTest, AFileThatCannotBeWrittenAtTheEndNamesTheReason) {
    for (uint64_t a = 0x1000; a < 0x3000; ++a) flash[a] = 0x5A;
    const std::string file = dir.file("late.s19");
    auto d = Make();
    d->fields.UploadToFileEdit = file;
    d->fields.StartUploadAtEdit = "$1000";
    d->fields.EndUploadAtEdit = "$2FFF";
    d->UploadButtonClick();
    // The upload is under way before a folder appears at its file's name.
    ASSERT_TRUE(d->InProgress());
    std::filesystem::create_directory(file);
    // A file inside makes the folder non-empty, so it cannot simply be removed to make room.
    bhtest::WriteFile(file + "/inside", "x");
    // The message names the folder's resolved path.
    const std::string path = std::filesystem::canonical(file).string();
    RunTicks(*d, 20, 1000);
    EXPECT_FALSE(d->InProgress());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error writing " + file + ": cannot replace " + path +
                                                     ": Is a directory, Upload Aborted"});
    ASSERT_EQ(sink.Entries().size(), 1u);
    // The failure is reported as an error, not as a note.
    EXPECT_EQ(sink.Entries()[0].kind, bh::MessageKind::Error);
    EXPECT_EQ(d->View().Label, "Upload Aborted");
    EXPECT_EQ(bhtest::ReadFile(file + "/inside"), "x");
    size_t entries = 0;
    // Counts entries that are not directories; late.s19 is a folder, so any count means a leftover
    // temporary.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += !e.is_directory();
    EXPECT_EQ(entries, 0u);  // no temporary left behind
}

}  // namespace
