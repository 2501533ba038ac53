/*
 * Reads the target's valid TLB entries into the main state, copies them into the entries to set,
 * and takes the monitor address from its edit. ReadCurrentTlbEntries opens and initialises the
 * link, resets and halts the target, then reads each of the 64 indexes through ReadIndex, which
 * picks memory reads or register reads by CPU type. CurrentRow turns each valid entry into grid
 * text. AddCurrentTlbEntries relies on CurrentTlbEntries and CurrentTlbCount as that read left
 * them.
 */
#include "app/TlbReadBack.h"

#include <array>

#include "app/CpuSelect.h"
#include "app/PageEditors.h"
#include "app/Setup.h"
#include "files/IOUtil.h"
#include "platform/Messages.h"
#include "target/Probe.h"
#include "target/TargtCom.h"

namespace bh {
namespace {

constexpr int kTlbIndexes = 64;

// Assembles four bytes most significant first: bytes 12 34 56 78 give 0x12345678, which is then
// passed through the probe's EndianConvertLong.
uint32_t BigEndian32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// The grid cells of one entry: the index in decimal, then fields 1 to 4 as text from
// NumberToString with the argument given for each.
std::vector<std::string> CurrentRow(const TTlbEntry& e) {
    return {std::to_string(e[0]), TIOUtils::NumberToString(static_cast<uint32_t>(e[1]), 4),
            TIOUtils::NumberToString(static_cast<uint32_t>(e[2]), 1),
            TIOUtils::NumberToString(static_cast<uint32_t>(e[3]), 4),
            TIOUtils::NumberToString(static_cast<uint32_t>(e[4]), 4)};
}

// One TLB index; nullopt-like false when the link failed, `valid` when it holds an entry.
bool ReadIndex(MainState& s, TTargetComm& comm, const TFlashProbe& probe, int i, bool& valid, TTlbEntry& e) {
    const int32_t type = s.CpuType();
    valid = false;
    // Cleared first so a failed or invalid index leaves no fields from the previous one; on type
    // 23 field 2 stays 0.
    e = TTlbEntry{};
    // One 16-byte read per index. Bit 0x02 of byte 2 marks the entry valid, and bytes 0 to 3, byte
    // 4, bytes 8 to 11 and bytes 12 to 15 fill fields 1 to 4. Bytes 5 to 7 are not read.
    if (type == 104 || type == 105) {
        comm.ReadBigMemory(static_cast<uint64_t>(i), 4, 1, 16);
        if (!comm.WaitForCommAndReport()) return false;
        std::array<uint8_t, 16> d{};
        comm.ReplyData(d.data(), d.size());
        valid = (d[2] & 0x02) != 0;
        e[0] = i;
        e[1] = static_cast<int32_t>(probe.EndianConvertLong(BigEndian32(&d[0])));
        e[2] = d[4];
        e[3] = static_cast<int32_t>(probe.EndianConvertLong(BigEndian32(&d[8])));
        e[4] = static_cast<int32_t>(probe.EndianConvertLong(BigEndian32(&d[12])));
        return true;
    }
    // Type 23: the index into register 121, the entry from registers 123 to 125.
    const uint32_t index = static_cast<uint32_t>(i);
    if (!comm.WriteRegister(121, 4, 1, &index) || !comm.WaitForCommAndReport()) return false;
    // A register the link could not read ends the read with one message.
    uint64_t values[3] = {};
    for (int k = 0; k < 3; ++k) {
        values[k] = comm.ReadRegisterValue(static_cast<uint16_t>(123 + k));
        if (values[k] == BAD_REGISTER_VALUE) {
            ShowMessage("Unable to Read Registers");
            return false;
        }
    }
    // Bit 0 of register 124 marks the entry valid, and the register's whole value is kept as field
    // 3.
    const uint64_t attr = values[1];
    valid = (attr & 1) != 0;
    e[0] = i;
    e[1] = static_cast<int32_t>(values[0]);
    e[3] = static_cast<int32_t>(attr);
    e[4] = static_cast<int32_t>(values[2]);
    return true;
}

}  // namespace

bool ReadCurrentTlbEntries(MainState& s, TTargetComm& comm, const TFlashProbe& probe) {
    if (!OpenTargetConnection(s, comm)) return false;
    // A failed step has shown its one message (the link's own reason).
    if (!InitializeTargetInterface(s, comm, s.link.DebugClockDivisor)) {
        comm.CloseConnection();
        return false;
    }
    comm.ResetAndHaltTarget();
    if (!comm.WaitForCommAndReport()) {
        comm.CloseConnection();
        return false;
    }
    const int32_t type = s.CpuType();
    // The link was still opened and the target reset and halted for these CPUs. True here means no
    // failure; the entries and grid already held are left untouched.
    if (type != 23 && type != 104 && type != 105) {
        comm.CloseConnection();
        return true;  // nothing to read on this CPU
    }
    std::vector<TTlbEntry> read;
    GridRows rows;
    for (int i = 0; i < kTlbIndexes; ++i) {
        bool valid = false;
        TTlbEntry e{};
        if (!ReadIndex(s, comm, probe, i, valid, e)) {
            comm.CloseConnection();
            return false;  // the rows shown so far stay, the count stays
        }
        if (!valid) continue;
        read.push_back(e);
        rows.push_back(CurrentRow(e));
        // Set after each valid entry so that a failure at a later index leaves the rows read so
        // far in the grid. CurrentTlbEntries and CurrentTlbCount change only once all 64 indexes
        // were read.
        s.tlb_current_grid = rows;
    }
    s.CurrentTlbEntries = read;
    s.CurrentTlbCount = static_cast<int>(read.size());
    s.tlb_current_grid = rows;
    comm.CloseConnection();
    return true;
}

void AddCurrentTlbEntries(MainState& s) {
    // With nothing read, the message is shown and the entries to set and their grid are emptied as
    // well.
    if (s.CurrentTlbCount == 0) {
        ShowMessage("No current TLB entries to add. Please update the TLB Entries list and try again.");
        s.TlbEntries.clear();
        s.tlb_set_grid.clear();
        return;
    }
    // The copy replaces the entries to set; it does not append.
    s.TlbEntries.assign(s.CurrentTlbEntries.begin(), s.CurrentTlbEntries.begin() + s.CurrentTlbCount);
    s.tlb_set_grid.clear();
    for (size_t i = 0; i < s.TlbEntries.size(); ++i) {
        std::vector<std::string> cells(kMaxTlbFields);
        // Cells beyond TlbFieldCount, and rows past the end of the current grid, stay empty
        // strings.
        for (int j = 0; j < s.TlbFieldCount && j < kMaxTlbFields && i < s.tlb_current_grid.size(); ++j)
            cells[static_cast<size_t>(j)] = s.tlb_current_grid[i][static_cast<size_t>(j)];
        s.tlb_set_grid.push_back(cells);
    }
}

bool MiniIcacheExit(MainState& s) {
    const std::optional<uint64_t> v = ParseNumberField(s.form.edMiniIcache, 32);
    if (!v) {
        // The address in force stays, and the edit shows it again.
        ShowMessage(NumberFieldMessage(s.form.edMiniIcache));
        s.form.edMiniIcache = TIOUtils::NumberToString(static_cast<uint32_t>(s.target.XmonAddress), 8);
        return false;
    }
    // Kept as the 32-bit pattern, so 0xA0000000 is stored as a negative int32_t.
    s.target.XmonAddress = static_cast<int32_t>(static_cast<uint32_t>(*v));
    return true;
}

}  // namespace bh
