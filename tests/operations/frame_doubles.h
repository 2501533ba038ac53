#pragma once
// Recording doubles of the link, the flash engine and the image reader for driving
// operation dialogs one tick at a time.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/Messages.h"

#include "operations/OperationFrame.h"
#include "operations/OperationPorts.h"

namespace bhtest::ops {

// A message sink that notes, with each message shown while `frame` is set, the status
// line of `frame` standing then (what the user reads under the message box), and passes
// every message on to `inner`.
class LabelAtMessage : public bh::MessageSink {
public:
    explicit LabelAtMessage(bh::MessageSink& inner) : inner_(inner) {}
    const TOperationFrame* frame = nullptr;
    std::vector<std::pair<std::string, std::string>> shown;  // message, status line
    void Show(bh::MessageKind kind, const std::string& text) override {
        if (frame) shown.emplace_back(text, frame->View().Label);
        inner_.Show(kind, text);
    }
    bool Confirm(const std::string& text, const bh::QuestionBox& box) override { return inner_.Confirm(text, box); }

private:
    bh::MessageSink& inner_;
};

class FakeLink : public TOperationLink {
public:
    // Results of VerifyConnection in turn; when empty, `pollOk`.
    std::deque<bool> pollResults;
    bool pollOk = true;
    int polls = 0;
    int stops = 0;
    std::vector<uint8_t> errorsShown;
    uint8_t status = 0, error = 0;
    // Flash contents seen by ReadMemory (missing bytes read $FF); readFails makes it fail.
    std::map<uint64_t, uint8_t>* memory = nullptr;
    bool readFails = false;
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    std::function<void()> onPoll;  // runs inside VerifyConnection

    bool VerifyConnection() override {
        ++polls;
        if (onPoll) onPoll();
        if (!pollResults.empty()) {
            bool r = pollResults.front();
            pollResults.pop_front();
            return r;
        }
        return pollOk;
    }
    void DisplayBDMError(uint8_t code) override { errorsShown.push_back(code); }
    bool StopTarget() override {
        ++stops;
        return true;
    }
    uint8_t ReplyStatus(uint8_t& e) override {
        e = error;
        return status;
    }
    bool ReadMemory(uint64_t address, uint32_t length, uint8_t* out) override {
        reads.emplace_back(address, length);
        if (readFails) return false;
        ReadFromMemory(address, length, out);
        return true;
    }
    // Sized reads and writes, in the order sent.
    struct Access {
        bool write;
        uint64_t address;
        uint8_t size, mode, flag;
        std::vector<uint8_t> data;  // written bytes (reads: what was returned)
    };
    std::vector<Access> accesses;
    // Fails the sized access with this index (0-based) when >= 0.
    int failAccess = -1;
    // A read returns this many bytes fewer than asked (a short reply).
    uint32_t shortBy = 0;
    // Answers a sized read (when unset: `memory`, $FF where it holds nothing).
    std::function<void(uint64_t address, uint32_t length, uint8_t* out)> onRead;
    std::function<void(const Access&)> onWrite;
    bool ReadSized(uint64_t address, uint8_t size, uint8_t mode, uint32_t length, uint8_t* out) override {
        Access a{false, address, size, mode, 0, {}};
        const bool fail = failAccess == static_cast<int>(accesses.size());
        if (fail || shortBy > 0) {
            accesses.push_back(a);
            return false;
        }
        if (onRead)
            onRead(address, length, out);
        else
            ReadFromMemory(address, length, out);
        a.data.assign(out, out + length);
        accesses.push_back(a);
        return true;
    }
    bool WriteSized(uint64_t address, uint8_t size, uint8_t mode, uint8_t flag, uint32_t length,
                    const uint8_t* data) override {
        Access a{true, address, size, mode, flag, std::vector<uint8_t>(data, data + length)};
        const bool fail = failAccess == static_cast<int>(accesses.size());
        accesses.push_back(a);
        if (fail) return false;
        if (onWrite) onWrite(accesses.back());
        return true;
    }

    // `memory`'s bytes, $FF where it holds nothing.
    void ReadFromMemory(uint64_t address, uint32_t length, uint8_t* out) const {
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t v = 0xFF;
            if (memory) {
                auto it = memory->find(address + i);
                if (it != memory->end()) v = it->second;
            }
            out[i] = v;
        }
    }
};

class RecordingProbe : public TOperationProbe {
public:
    struct Call {
        std::string what;  // "Program", "Buffered", "Load", "Verify", ...
        TBlock block;      // Data points at `data`
        std::vector<uint8_t> data;
        std::vector<TFlashCommandStep> steps;
    };
    std::vector<Call> calls;
    bool loadOk = true, programOk = true, verifyStartOk = true;
    // Results of GetProgramResult in turn (true when empty); fail address for false.
    std::deque<bool> programResults;
    uint64_t failAddress = 0;
    // False: a failed program result names no address (the engine leaves it as given).
    bool failNamesAddress = true;
    std::deque<bool> verifyResults;
    uint32_t checksum = 0;
    int aborts = 0;
    int results = 0;
    std::vector<bool> downloadData;
    // When set, every ProgramBlock/BufferedProgramBlock with data writes into it.
    std::map<uint64_t, uint8_t>* flash = nullptr;
    // Runs whenever a routine is started (program, erase or verify).
    std::function<void()> onStart;

    bool LoadSequence(uint16_t count, const TFlashCommandStep* steps) override {
        Call c;
        c.what = "Load";
        c.steps.assign(steps, steps + count);
        calls.push_back(std::move(c));
        return loadOk;
    }
    bool Record(const char* what, const TBlock& b) {
        Call c;
        c.what = what;
        c.block = b;
        if (b.Data) c.data.assign(b.Data, b.Data + b.Length);
        c.block.Data = nullptr;
        if (flash && b.Data)
            for (uint32_t i = 0; i < b.Length; ++i) (*flash)[b.Address + i] = b.Data[i];
        calls.push_back(std::move(c));
        if (programOk && onStart) onStart();
        return programOk;
    }
    bool ProgramBlock(const TBlock& b) override { return Record("Program", b); }
    bool BufferedProgramBlock(const TBlock& b) override { return Record("Buffered", b); }
    bool GetProgramResult(uint64_t& fail) override {
        ++results;
        bool r = true;
        if (!programResults.empty()) {
            r = programResults.front();
            programResults.pop_front();
        }
        if (!r && failNamesAddress) fail = failAddress;
        return r;
    }
    void SetDownloadData(bool v) override { downloadData.push_back(v); }
    bool StartVerify(uint32_t bits, uint16_t length, uint64_t address, const uint8_t* data) override {
        Call c;
        c.what = "Verify";
        c.block.Width = bits;
        c.block.Length = length;
        c.block.Address = address;
        c.data.assign(data, data + length);
        calls.push_back(std::move(c));
        if (verifyStartOk && onStart) onStart();
        return verifyStartOk;
    }
    bool GetVerifyResult(uint64_t& fail, uint32_t& expected, uint32_t& actual) override {
        bool r = true;
        if (!verifyResults.empty()) {
            r = verifyResults.front();
            verifyResults.pop_front();
        }
        if (!r) {
            fail = failAddress;
            expected = verifyExpected;
            actual = verifyActual;
        }
        return r;
    }
    // What a failed compare gives, in values of `verifyValueBytes` bytes.
    uint32_t verifyExpected = 0x12, verifyActual = 0x34, verifyValueBytes = 1;
    uint32_t VerifyValueBytes() const override { return verifyValueBytes; }
    bool StartChecksum(uint64_t, uint64_t) override { return true; }
    uint32_t GetChecksum() override { return checksum; }
    bool StartBlankCheck(uint64_t, uint64_t) override { return true; }
    bool GetBlankCheckResult(uint64_t&, uint32_t&) override { return true; }
    void AbortTargetThread() override { ++aborts; }
    // Byte order of the bus values: the target's (big-endian unless told otherwise).
    bool bigEndian = true;
    bool flashBigEndian = true;
    void BusValueBytes(uint64_t value, uint32_t bytes, uint8_t* out) const override {
        for (uint32_t i = 0; i < bytes; ++i)
            out[i] = static_cast<uint8_t>(value >> (8 * (bigEndian ? bytes - 1 - i : i)));
    }
    uint64_t BusBytesValue(const uint8_t* in, uint32_t bytes, bool flashOrder) const override {
        const bool big = flashOrder ? flashBigEndian : bigEndian;
        uint64_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in[i]) << (8 * (big ? bytes - 1 - i : i));
        return v;
    }

    std::vector<const Call*> Of(const std::string& what) const {
        std::vector<const Call*> out;
        for (const auto& c : calls)
            if (c.what == what) out.push_back(&c);
        return out;
    }
};

// An image reader over blocks held in memory. Each open delivers `images[k]` for the
// k-th open (the last one again when there are fewer), split to the caller's length
// and at the boundaries given to the open.
class FakeImage : public TOperationImage {
public:
    struct Block {
        uint64_t address;
        std::vector<uint8_t> bytes;
        // Stretches of `bytes` that are the reader's filler, not image data ([first, end)).
        TFiller filler = {};
    };
    using Image = std::vector<Block>;
    std::vector<Image> images;
    bool failOpen = false;
    // When >= 0: reading fails (as a damaged file would) after this many blocks, in the
    // opens from the `failFromOpen`-th on (counted from 0 like `opens`).
    int failReadAfterBlocks = -1;
    int failFromOpen = 0;
    int opens = 0, closes = 0, loads = 0;
    uint32_t lastGranularity = 0;
    TBlockBoundary lastBoundary;
    uint32_t lastLoadOffset = 0, lastLoadBase = 0;
    bool open = false;

    static Image Bytes(uint64_t address, size_t count, uint8_t first = 1) {
        Block b{address, {}};
        for (size_t i = 0; i < count; ++i) b.bytes.push_back(static_cast<uint8_t>(first + i));
        return Image{b};
    }

    // A refused open is reported as the reader reports it.
    static std::string OpenFailureText(const std::string& name) {
        return "Error reading file " + name + ": Permission denied";
    }
    bool OpenObjectFile(const std::string& name, uint32_t granularity, TBlockBoundary boundary) override {
        lastGranularity = granularity;
        lastBoundary = boundary;
        if (failOpen) {
            bh::ShowError(OpenFailureText(name));
            return false;
        }
        current_ = images.empty() ? Image{} : images[std::min<size_t>(opens, images.size() - 1)];
        ++opens;
        block_ = 0;
        pos_ = 0;
        blocksOut_ = 0;
        readFailed_ = false;
        open = true;
        return true;
    }
    bool Next(uint16_t maxLen, uint64_t& addr, uint8_t* dest, uint16_t& len) {
        if (failReadAfterBlocks >= 0 && opens > failFromOpen && blocksOut_ >= failReadAfterBlocks) {
            readFailed_ = true;
            return false;
        }
        ++blocksOut_;
        while (block_ < current_.size() && pos_ >= current_[block_].bytes.size()) {
            ++block_;
            pos_ = 0;
        }
        if (block_ >= current_.size()) return false;
        const Block& b = current_[block_];
        addr = b.address + pos_;
        const size_t n = static_cast<size_t>(
            std::min<uint64_t>({maxLen, b.bytes.size() - pos_, lastBoundary.Room(addr)}));
        for (size_t i = 0; i < n; ++i) dest[i] = b.bytes[pos_ + i];
        lastFiller_.clear();
        for (const auto& [from, to] : b.filler) {
            const size_t a = std::max<size_t>(from, pos_), e = std::min<size_t>(to, pos_ + n);
            if (a < e) lastFiller_.emplace_back(static_cast<uint32_t>(a - pos_), static_cast<uint32_t>(e - pos_));
        }
        len = static_cast<uint16_t>(n);
        pos_ += n;
        return true;
    }
    bool NewGetBuffer(uint16_t maxLen, uint32_t& addr, uint8_t* dest, uint16_t& len) override {
        uint64_t a = 0;
        if (!Next(maxLen, a, dest, len)) return false;
        addr = static_cast<uint32_t>(a);
        return true;
    }
    bool NewGetBuffer64(uint16_t maxLen, uint64_t& addr, uint8_t* dest, uint16_t& len) override {
        return Next(maxLen, addr, dest, len);
    }
    bool ReadFailed() const override { return readFailed_; }
    void CloseObjectFile() override {
        ++closes;
        open = false;
        whole_.clear();
    }
    // The whole image from `base`, moved by `offset`, handed out in 64-byte blocks.
    bool LoadImage(const std::string& name, uint32_t offset, uint32_t& blockCount, uint32_t blockSize,
                   uint32_t, uint32_t, uint32_t base) override {
        ++loads;
        lastLoadOffset = offset;
        lastLoadBase = base;
        if (!OpenObjectFile(name, 1, {})) return false;
        uint64_t lo = ~0ull, hi = 0;
        for (const auto& b : current_) {
            lo = std::min(lo, b.address + offset);
            hi = std::max(hi, b.address + offset + b.bytes.size());
        }
        if (current_.empty()) return false;
        wholeBase_ = base + ((lo - base) / blockSize) * blockSize;
        const uint64_t end = base + ((hi - base + blockSize - 1) / blockSize) * blockSize;
        whole_.assign(end - wholeBase_, 0xFF);
        wholeData_.assign(whole_.size(), false);
        for (const auto& b : current_)
            for (size_t i = 0; i < b.bytes.size(); ++i) {
                whole_[b.address + offset + i - wholeBase_] = b.bytes[i];
                wholeData_[b.address + offset + i - wholeBase_] = true;
            }
        blockCount = static_cast<uint32_t>(whole_.size() / blockSize);
        wholePos_ = 0;
        return true;
    }
    bool GetImageBlock(uint16_t maxLen, uint32_t& addr, uint8_t* dest, uint16_t& len) override {
        if (wholePos_ >= whole_.size()) return false;
        const size_t n = std::min<size_t>(maxLen, whole_.size() - wholePos_);
        addr = static_cast<uint32_t>(wholeBase_ + wholePos_);
        lastFiller_.clear();
        for (size_t i = 0; i < n; ++i) {
            dest[i] = whole_[wholePos_ + i];
            if (wholeData_[wholePos_ + i]) continue;
            if (!lastFiller_.empty() && lastFiller_.back().second == i)
                ++lastFiller_.back().second;
            else
                lastFiller_.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1));
        }
        len = static_cast<uint16_t>(n);
        wholePos_ += n;
        return true;
    }

    const TFiller& LastFiller() const override { return lastFiller_; }

private:
    Image current_;
    TFiller lastFiller_;
    std::vector<bool> wholeData_;
    size_t block_ = 0, pos_ = 0;
    int blocksOut_ = 0;
    bool readFailed_ = false;
    std::vector<uint8_t> whole_;
    uint64_t wholeBase_ = 0;
    size_t wholePos_ = 0;
};

// A flash chip on an 8-bit bus that reports the protection of its sectors the AMD
// way: after a $90 write it answers status reads (word 2 of a sector: 1 protected,
// 0 not), after $F0 it reads its array again (the link's memory). Sectors of
// `sectorSize` bytes from `base`; `locked` holds the protected ones (1-based).
struct ProtectingChip {
    uint64_t base = 0, sectorSize = 0x1000;
    std::set<uint32_t> locked;
    bool autoselect = false;  // answering status reads

    void Attach(FakeLink& link) {
        link.onWrite = [this](const FakeLink::Access& a) {
            if (a.data.empty()) return;
            if (a.data[0] == 0x90) autoselect = true;
            else if (a.data[0] == 0xF0) autoselect = false;
        };
        link.onRead = [this, &link](uint64_t address, uint32_t length, uint8_t* out) {
            if (!autoselect) {
                link.ReadFromMemory(address, length, out);
                return;
            }
            std::fill(out, out + length, 0);
            const auto sector = static_cast<uint32_t>((address - base) / sectorSize) + 1;
            if ((address - base) % sectorSize == 2 && locked.count(sector)) out[0] = 1;
        };
    }
};

}  // namespace bhtest::ops
