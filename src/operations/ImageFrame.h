#pragma once
// The frame of the dialogs that work from an image file (Program, Verify): the image
// reader, the file chooser of the browse button, and choosing or typing a file, after
// which the dialog scans it afresh.
#include <cstdint>
#include <functional>
#include <string>

#include "ui/UiSeams.h"
#include "operations/OperationFrame.h"

class TImageFrame : public TOperationFrame {
public:
    TImageFrame(TOperationLink& link, TOperationProbe& probe, TOperationImage& image)
        : TOperationFrame(link, probe), image_(image) {}

    // The file chooser of the browse button (the launcher passes &bh::Files()) and
    // the directory it starts in when the file edit names none.
    void SetFileChooser(bh::FileChooser* chooser) { chooser_ = chooser; }
    void SetHomeDirectory(const std::string& dir) { homeDirectory_ = dir; }
    // The image file this dialog last read whole (a scan that completed), "" when it
    // read none: the file the launcher remembers. A file that did not open or scan (no
    // read permission, no image, damaged) is never the one remembered.
    const std::string& LastReadFile() const { return lastReadFile_; }

    // The image's first address (the bus word holding its first byte) and its last, as
    // the last scan found them.
    virtual uint64_t ImageStart() const = 0;
    virtual uint64_t ImageEnd() const = 0;

    // The message of an image file that was rewritten while the dialog was open and now
    // starts elsewhere, after a start the user moved it by (nothing was run), and of one
    // rewritten while a run read it (the run ended there).
    static std::string MovedImageText(const std::string& fileName, const std::string& newStart);
    static std::string ChangedDuringRunText(const std::string& fileName);

protected:
    // Browse (not while a run is in progress): a file chosen (caption, filter, the
    // filter shown first and the name proposed) goes into `fileEdit`, `startEdit` is
    // cleared and the image is scanned (ScanStep).
    void BrowseImage(const char* caption, const char* filter, int filterIndex, const std::string& fileName,
                     std::string& fileEdit, std::string& startEdit);
    // The file edit was left: when it names a file, `startEdit` is cleared and the
    // image is scanned. While a run is in progress the forms keep the file edit and the
    // browse button off, and neither handler changes anything.
    void FileEditExit(const std::string& fileEdit, std::string& startEdit);
    // Reads the whole image for its range and checks its blocks (the dialog's own
    // rules); shows what it found. False after a message.
    virtual bool ScanImage(const std::string& fileName) = 0;
    // The scan of a dialog opened with remembered values: `startEdit` holds the start
    // carried over, given for an image that started at `carriedImageStart` (the image
    // start edit as the launcher filled it). The carried start is kept only when the
    // image scanned still starts there; else the scan proposes the image's own start,
    // as after Browse. False when the file did not scan.
    bool ScanWithCarriedStart(const std::string& fileName, const std::string& carriedImageStart,
                              std::string& startEdit);
    // The start button was pressed: the file is scanned again, so that the run works on
    // the image the file holds now and the sectors an erase first erases are those of
    // that image, whatever was rebuilt since the dialog scanned it. A file that no
    // longer scans is not run (Start stays off until it scans again). An image that
    // still starts where it did keeps the start given for it (its new end is shown).
    // An image that now starts elsewhere takes its own start: the run goes on when the
    // start was the image's own, and is refused (MovedImageText, nothing run) when the
    // user had moved the image, since that start was given for another image. On true
    // RunFile() names the file the run reads.
    bool ScanAgainForRun(const std::string& fileName, std::string& imageStartEdit, std::string& startEdit);
    // The file of the run under way (or last run), fixed when it started: what the run
    // reads and names, whatever the file edit holds.
    const std::string& RunFile() const { return runFile_; }
    // Scans the image named in the file edit and enables the start button accordingly;
    // sets scanOk_ when the file scanned cleanly.
    virtual void ScanStep() = 0;
    // A new scan begins: until it succeeds the start button stays off, and nothing of
    // the previous file or run stays on screen (status line, gauge, image range).
    void BeginScan();
    // Empties the edits that show the image's range.
    virtual void ClearImageRange() = 0;
    // The start button is enabled only for a file that scanned cleanly and a start
    // address that was not refused: a refused file never reaches the flash, whatever
    // path re-enables the button.
    bool StartAllowed() const override { return scanOk_ && !startRefused_; }

    // Checks the start address the user entered (and whatever moves the image with
    // it) before a run; false after its own message. A bad number may raise
    // bh::EConvertError.
    virtual bool CheckStart() = 0;
    // The start button's check of the start address: a refused start leaves nothing
    // of the previous run on screen (status line, gauge) and keeps the start button
    // off until a start the dialog accepts is entered (StartEdited). A conversion
    // error is passed on after that.
    bool AcceptStart();
    // The start (or image start) edit was changed by the user: after a refused start,
    // the start button comes on again once the entry is accepted (checked quietly).
    void StartEdited();

    // The one rule of a start that moves the image (Program and Verify): the image's
    // blocks start on the bus words the family writes (and compares) whole, which a move
    // keeps only when it is a multiple of their width `unit` (the program width: the
    // flash bus width, 8 bytes on the MPC5554). The dialogs refuse another move before
    // anything is written or compared, with a message that names the width. A unit of 1
    // or less takes every move, and so does the CMF flash, which places the loaded image
    // byte by byte (Program has its own start rule for it).
    bool MoveKeepsBusWords(int64_t offset, uint32_t unit) const {
        return IsCmfVendor() || unit <= 1 || offset % static_cast<int64_t>(unit) == 0;
    }

    // The one check of where an image lands (Program and Verify alike), made before
    // anything is erased, written or compared: every byte from `start` to `end` (the
    // image's lowest and highest address), moved by `offset`, lies in the flash; a
    // move past either end of the CPU's address space never wraps into it. False after
    // the message (bh_ops::OutsideFlashText) naming the moved range and the flash's.
    bool MovedImageInFlash(uint64_t start, uint64_t end, int64_t offset) const;
    // The same check for one block of a run (`length` bytes at flash address
    // `target`): a file changed since its scan may hold bytes the scan did not have.
    bool BlockInFlash(uint64_t target, uint32_t length) const;
    // [a, b] lies in the CPU's address space and in the flash; else the message.
    bool RangeInFlash(__int128 a, __int128 b) const;
    // The highest address of the CPU (a display width of 16 digits: 64-bit).
    uint64_t MaxAddress() const { return displayWidth_ == 16 ? ~0ull : 0xFFFFFFFFull; }

    // What a scan found: the lowest and highest image address and the number of blocks
    // after the first.
    struct TImageExtent {
        uint64_t Start = 0, End = 0;
        uint32_t FurtherBlocks = 0;
    };
    // `check` sees each block (address, length, whether it is the first) and refuses
    // it after its own message.
    using TBlockCheck = std::function<bool(uint64_t address, uint32_t length, bool first)>;
    // Reads the whole image `fileName` for its extent: opened with `granularity` (a
    // file that does not open has been reported by the reader, with the cause), a
    // first block is needed ("Error Reading " + name),
    // blocks of at most `maxLen` bytes go into `buffer` (64-bit addresses with a
    // display width of 16). A read failure, reported by the reader, leaves the scan
    // incomplete. The image is closed on every exit. False when the scan did not
    // complete; `extent` is then untouched. A complete scan makes the file the last
    // one read (LastReadFile).
    bool ScanExtent(const std::string& fileName, uint32_t granularity, uint16_t maxLen, uint8_t* buffer,
                    const TBlockCheck& check, TImageExtent& extent);

    // The image block just read (`length` bytes in `data`, $FF after them) made ready
    // for the routines, for Program and Verify alike: rounded up to whole writes of
    // `width` bytes and, with `swap`, swapped (bh_ops::BusBlock); then every byte of it
    // that lies outside the image (the reader's filler in the block, the bytes the
    // rounding adds after it) holds what the flash holds at that place, read through
    // the link once per stretch, so a write or compare of the whole unit leaves those
    // bytes as they are. `target` is the flash address of the block's first byte. A
    // block of image data only in whole writes costs no read. `sent` is the length to
    // hand over; false after a failed read (the link has reported it).
    bool BlockForFlash(uint64_t target, uint8_t* data, uint32_t length, uint32_t width, bool swap,
                       uint32_t& sent);
    // True when bytes [from, to) of the last block read hold no data of the image.
    bool FillerOnly(uint32_t from, uint32_t to) const;
    void CloseImage();

    TOperationImage& image_;
    bh::FileChooser* chooser_ = nullptr;
    std::string homeDirectory_;
    std::string runFile_;
    bool imageOpen_ = false;
    std::string lastReadFile_;
    bool scanOk_ = false;
    bool startRefused_ = false;
};
