#pragma once
// Image file reader: Motorola S-records, Intel HEX and ELF executables (32-bit and
// 64-bit, either byte order), handed out as address-tagged blocks of at most a
// requested length, plus the whole-image loader of the on-chip CMF flash.
//
// Use: OpenObjectFile, then NewGetBuffer (or NewGetBuffer64) until it returns false,
// then CloseObjectFile (after every open, successful or not). A false from
// NewGetBuffer is either the end of the image or a failure; ReadFailed() tells them
// apart. Every failure has been reported to the user by the time the call returns
// (message sink), as "Error reading file <file>[, line <n>]: <what is wrong>".
//
// Blocks of S-records and ELF files start at a multiple of the granularity G given to
// OpenObjectFile (G is clamped to 1..MaxLen of each call); the pad in front of the
// data is $FF, or the bytes that earlier data put in that G-unit. Intel HEX blocks
// are built from whole records (split only at MaxLen or a boundary) and start at a
// multiple of G the same way; a HEX block cut short while its data goes on ends at a
// multiple of G. No block is longer than MaxLen, the pad in front of its data
// included, whatever the address its data starts at; nor longer than TBufferSize.
//
// A byte the image gives twice with different values (overlapping records or ELF
// segments) is a read failure at the end of the image, naming its address: read to the
// end, the image never hands over one value of such a byte as its own. The same value
// twice is taken. While blocks are handed out the reader keeps the stretches of
// addresses given so far (TAddressRanges); where a block's data falls on them, the file
// is read again at the end to compare those bytes only, a window of at most
// kAgainWindow of them at a time. The whole-image loader keeps its own rule instead.
//
// A boundary given to OpenObjectFile (TBlockBoundary) is never crossed: in every
// format, a block that reaches a boundary ends there and the rest of the data comes in
// the next block, from the boundary on. A boundary size that is a multiple of G, moved
// by a multiple of G, therefore leaves every block starting at a multiple of G.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/AddressRanges.h"
#include "files/ElfImage.h"
#include "files/ImageFile.h"

constexpr size_t TBufferSize = 16501;
using TBuffer = std::array<uint8_t, TBufferSize>;

// The addresses blocks end at when they reach them: every A where A + Shift is a
// multiple of Size (no such address with a Size of 0). A caller that moves the image by
// an offset before using it passes that offset as the Shift, so that the boundaries
// fall where it needs them after the move.
struct TBlockBoundary {
    uint32_t Size = 0;
    uint64_t Shift = 0;
    // Bytes from `address` up to the next boundary (any number without boundaries).
    uint64_t Room(uint64_t address) const { return Size == 0 ? ~0ull : Size - (address + Shift) % Size; }
};

class TObjectReader {
public:
    TObjectReader();
    ~TObjectReader();
    TObjectReader(const TObjectReader&) = delete;
    TObjectReader& operator=(const TObjectReader&) = delete;

    // Recognises the format from the content and prepares delivery, in blocks that
    // start at multiples of Granularity and end at each of `Boundary`'s addresses they
    // reach. False after a reported failure.
    bool OpenObjectFile(const std::string& FileName, uint32_t Granularity, TBlockBoundary Boundary = {});

    // Next block: Len bytes in Dest that belong at Addr .. Addr + Len - 1. False when no
    // block is left or reading failed (ReadFailed()). The pointer forms need a
    // destination of at least TBufferSize bytes. NewGetBuffer gives the low 32 bits of
    // a 64-bit ELF address; NewGetBuffer64 gives it whole.
    bool NewGetBuffer(uint16_t MaxLen, uint32_t& Addr, TBuffer& Dest, uint16_t& Len);
    bool NewGetBuffer(uint16_t MaxLen, uint32_t& Addr, uint8_t* Dest, uint16_t& Len);
    bool NewGetBuffer64(uint16_t MaxLen, uint64_t& Addr, TBuffer& Dest, uint16_t& Len);
    bool NewGetBuffer64(uint16_t MaxLen, uint64_t& Addr, uint8_t* Dest, uint16_t& Len);

    // Closes the file, ends reading and releases the buffers (the whole image too).
    // Always true.
    bool CloseObjectFile();

    // Loads the whole image into one $FF-filled memory image covering Base ..
    // Base + $100000; each file address plus Offset is its place. BlockCount: the
    // number of BlockSize units that hold the data (0 for an image without data).
    // SectorCount and SectorSize play no part. False after a reported failure
    // (overlapping data, data outside the image range, a read failure).
    bool LoadImage(const std::string& FileName, uint32_t Offset, uint32_t& BlockCount,
                   uint32_t BlockSize, uint32_t SectorCount, uint32_t SectorSize, uint32_t Base);
    // Next block of the loaded image: a multiple of 64 bytes (MaxLen cut down to a
    // multiple of 64; a MaxLen below 64 gives blocks of MaxLen). Bytes without data
    // are $FF. False when the image has been handed out.
    bool GetImageBlock(uint16_t MaxLen, uint32_t& Addr, TBuffer& Dest, uint16_t& Len);
    bool GetImageBlock(uint16_t MaxLen, uint32_t& Addr, uint8_t* Dest, uint16_t& Len);

    // The stretches of the last block handed out (NewGetBuffer, GetImageBlock) that hold
    // no data of the image, as offsets [first, end) from the block's first byte, in
    // address order: the pad in front of a block that starts inside a G-unit, the gaps
    // between records joined into one run, the filler of the whole image. Empty for a
    // block of data only.
    using TFiller = std::vector<std::pair<uint32_t, uint32_t>>;
    const TFiller& LastFiller() const { return lastFiller_; }

    // True when the last open or delivery ended in a failure, not at the end of the
    // image. Cleared by the next OpenObjectFile.
    bool ReadFailed() const { return failed_; }
    // 0 none, 1 S-record, 2 Intel HEX, 3 ELF.
    int Format() const { return format_; }
    // True while records remain to be read from the file.
    bool Reading() const { return reading_; }

    uint32_t HexBase = 0;     // Intel HEX address base of the last extended-address record
    uint8_t LineMode = 0;     // 1 when the first line ends in CR LF
    uint32_t Granularity = 1; // alignment unit of the blocks
    TBlockBoundary Boundary;  // where blocks end (OpenObjectFile)
    uint8_t UsePhysical = 0;  // ELF: addresses from p_paddr (1) or p_vaddr (0)

    static constexpr uint32_t kImageSpan = 0x100000;  // whole image: Base .. Base + kImageSpan
    // Bytes given more than once compared in one reading of the file.
    static constexpr uint64_t kAgainWindow = uint64_t{4} << 20;

private:
    enum RecordResult { kRecordFailed = -1, kRecordsEnded = 0, kRecordData = 1, kHexEndRecord = 2 };

    bool Deliver(uint16_t MaxLen, uint64_t& Addr, uint8_t* Dest, uint16_t& Len);
    // Notes the data of the block just handed out among the addresses given.
    void NoteGiven(uint64_t Addr, uint16_t Len);
    // Reads the file again for the bytes given more than once; false after reporting
    // one given two values.
    bool CompareGivenAgain();
    bool DeliverSrec(size_t chunk, uint32_t g, uint64_t& Addr, uint8_t* Dest, uint16_t& Len);
    bool DeliverHex(size_t maxLen, uint32_t g, uint64_t& Addr, uint8_t* Dest, uint16_t& Len);
    bool DeliverElf(size_t chunk, uint32_t g, uint64_t& Addr, uint8_t* Dest, uint16_t& Len);
    uint8_t ElfByteAt(uint64_t address);

    RecordResult NextRecord();
    RecordResult NextSrecRecord();
    RecordResult NextHexRecord();
    // Reports "Error reading file" with the file's name, the line being read (text
    // formats) and `reason` (every refusal says what is wrong), and ends reading.
    RecordResult ReadFailure(const std::string& reason);
    std::string ReadErrorText(const std::string& reason) const;
    void EndRecords();
    void ResetDelivery();

    // S-record runs.
    void StartRun(uint64_t addr, const std::vector<uint8_t>& data, uint32_t g);
    bool Joins(uint64_t addr) const;
    void AppendFiller(uint64_t from, uint64_t to);
    void AppendData(uint64_t addr, const std::vector<uint8_t>& data);
    void CloseRun();
    bool IsFiller(uint64_t p) const;
    void KeepData(uint64_t from, uint64_t to);

    std::string fileName_;
    bh::image::TImageFile file_;
    std::string line_;
    uint64_t lineNumber_ = 0;  // lines read from the file so far
    int format_ = 0;
    bool reading_ = false;
    bool failed_ = false;
    bool anyData_ = false;  // a data record was read since the file was opened
    // A text image read block by block without a data record fails ("the file holds
    // no data records"); LoadImage takes it as an image of no blocks.
    bool needData_ = true;

    // The record just read.
    uint64_t recAddr_ = 0;
    std::vector<uint8_t> recData_;

    // The carried record: one that did not join the previous run or block.
    bool carry_ = false;
    uint64_t carryAddr_ = 0;
    std::vector<uint8_t> carryData_;

    // The S-record run being delivered. Only the undelivered part is held: from
    // run_[runPos_] (at runAddr_) to the end, whose address is runNext_.
    std::vector<uint8_t> run_;
    size_t runPos_ = 0;
    uint64_t runAddr_ = 0;
    uint64_t runNext_ = 0;
    bool runOpen_ = false;  // later records may still join
    uint32_t runG_ = 1;
    // Filler ranges [from, to) of the run still in the buffer.
    std::vector<std::pair<uint64_t, uint64_t>> runFill_;
    // Filler of the last block handed out (LastFiller).
    TFiller lastFiller_;
    // Notes the filler ranges [from, to) of `fill` that fall in the block at `addr` of
    // `len` bytes as its filler.
    void NoteFiller(const std::vector<std::pair<uint64_t, uint64_t>>& fill, uint64_t addr, uint64_t len);
    // Data bytes still to keep after the last run start or filler.
    uint64_t keepAhead_ = 0;
    // Data bytes of runs within 2G of their edges: a later run puts them in place of
    // its filler, so no later block pads over data an earlier block delivered.
    std::unordered_map<uint64_t, uint8_t> shared_;
    // Set by LoadImage: filler is plain $FF. The whole image takes every byte in place
    // (a later $FF never replaces data there), and repeating earlier data in a filler
    // would read as that address written twice.
    bool plainFiller_ = false;

    // Intel HEX: the last unit of the last block handed out (its bytes from
    // hexTailAddr_), for the pad of a block that starts inside that unit.
    std::vector<uint8_t> hexTail_;
    uint64_t hexTailAddr_ = 0;

    // The addresses data was given at, those given more than once, whether they are
    // compared at the end of the image (not by the whole-image loader), and whether
    // that has been done.
    bh::image::TAddressRanges given_;
    bh::image::TAddressRanges givenAgain_;
    bool checkAgain_ = true;
    bool againChecked_ = false;

    // ELF.
    bh::image::TElfInfo elf_;
    size_t segment_ = 0;
    uint64_t segmentOffset_ = 0;

    // Whole image: the bytes, and which of them hold data of the file (1) or filler (0).
    std::vector<uint8_t> image_;
    std::vector<uint8_t> imageData_;
    bool imageLoaded_ = false;
    uint64_t imageBase_ = 0;
    uint64_t imageLowest_ = 0;
    uint64_t imageHighest_ = 0;
    uint64_t imageNext_ = 0;
};

// The process-wide reader (created at start-up by the main window).
extern TObjectReader* ObjectReader;
