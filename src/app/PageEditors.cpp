/*
 * Reads and checks the text typed into the CPU page grids and the TLB grid of MainState.
 * ReadNumberField parses one number and reports why it failed, and the message builders turn that
 * fault into text. ParseRegisterCell, ParseMemoryRow and ParseTlbRow each check one cell or row.
 * ParseCpuPage and ParseTlbPage walk the rows in use and stop at the first refused cell, which
 * Refused shows and stores in wrong_cell. The page exits copy parsed values into the state only
 * when the whole page passed, so a refused page keeps the previous values.
 */
#include "app/PageEditors.h"

#include <algorithm>

#include "app/BoardWrites.h"
#include "files/IOUtil.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace bh {
namespace {

// Strips only spaces and tabs, at both ends; an all-blank text gives an empty string.
std::string Trimmed(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// A missing column reads as a reference to a static empty string, so short rows behave like rows
// with blank cells.
const std::string& Cell(const std::vector<std::string>& cells, size_t c) {
    static const std::string kEmpty;
    return c < cells.size() ? cells[c] : kEmpty;
}

std::string FlagMessage(const std::string& address) {
    return "Write/Read Memory value at " + address + " must be either 0 or 1";
}

}  // namespace

// Accepts a $ or 0x prefix for hex, a trailing d for decimal, and otherwise the default input
// radix; a sign is refused outright, and ReadAddressEntry strips a minus itself before calling.
std::optional<uint64_t> ReadNumberField(const std::string& text, int bits, NumberFault& fault) {
    const std::string t = Trimmed(text);
    fault = NumberFault::None;
    if (t.empty()) {
        fault = NumberFault::Blank;
        return std::nullopt;
    }
    // Every early return below reports NotANumber unless a later step changes the fault.
    fault = NumberFault::NotANumber;
    if (t[0] == '-' || t[0] == '+') return std::nullopt;
    // The digits as the form reads them: a refused conversion of well-formed digits
    // is a number too big for 64 bits.
    std::string digits;
    const char* allowed = "0123456789";
    uint64_t value = 0;
    try {
        // The whole text, $ included, is handed to StrToInt64, and the 0x and hex-radix branches
        // rebuild that $ form; the digits here are checked only by the conversion.
        if (t[0] == '$') {
            digits = t.substr(1);
            allowed = "0123456789abcdefABCDEF";
            value = static_cast<uint64_t>(StrToInt64(t));
        } else if (t.size() >= 3 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            digits = t.substr(2);
            allowed = "0123456789abcdefABCDEF";
            value = static_cast<uint64_t>(StrToInt64("$" + digits));
        } else if (t.back() == 'd' || t.back() == 'D') {
            digits = t.substr(0, t.size() - 1);
            if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
            value = static_cast<uint64_t>(StrToInt64(digits));
        } else if (TIOUtils::DefaultInputRadix() == HEX_RADIX) {
            digits = t;
            allowed = "0123456789abcdefABCDEF";
            if (t.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
            value = static_cast<uint64_t>(StrToInt64("$" + t));
        } else {
            digits = t;
            if (t.find_first_not_of(allowed) != std::string::npos) return std::nullopt;
            value = static_cast<uint64_t>(StrToInt64(t));
        }
    } catch (const EConvertError&) {
        // A lone "$" leaves digits empty, so it stays NotANumber rather than TooBig.
        if (!digits.empty() && digits.find_first_not_of(allowed) == std::string::npos) fault = NumberFault::TooBig;
        return std::nullopt;
    }
    // For 32 bits the limit is FieldLimit(4) = $FFFFFFFF, so "$100000000" is TooBig; 64 bits needs
    // no check because the conversion already bounds it.
    if (bits < 64 && value > FieldLimit(bits / 8)) {
        fault = NumberFault::TooBig;
        return std::nullopt;
    }
    fault = NumberFault::None;
    return value;
}

std::optional<uint64_t> ParseNumberField(const std::string& text, int bits) {
    NumberFault fault;
    return ReadNumberField(text, bits, fault);
}

// Parses the text again only to learn the fault; a TooBig message prints the limit with bits/4
// digits, 8 for 32 bits.
std::string CellNumberMessage(const std::string& text, int bits) {
    NumberFault fault;
    ReadNumberField(text, bits, fault);
    switch (fault) {
        case NumberFault::Blank:
            return "nothing entered";
        case NumberFault::TooBig:
            return Trimmed(text) + " is too big: at most " +
                   TIOUtils::NumberToString(static_cast<int64_t>(FieldLimit(bits / 8)), bits / 4);
        default:
            return Trimmed(text) + " is not a valid number";
    }
}

// The message repeats the text untrimmed, as the user typed it.
std::string NumberFieldMessage(const std::string& text) {
    if (Trimmed(text).empty()) return "Field is Blank. Entry Ignored";
    return text + " is not a valid number. Entry Ignored";
}

// With the minus stripped, "-5" parses and then falls to the range message, because negative is
// never accepted.
std::optional<uint64_t> ReadAddressEntry(const std::string& text, uint64_t max_address, std::string& message) {
    const std::string t = Trimmed(text);
    const bool negative = !t.empty() && t[0] == '-';
    NumberFault fault;
    const std::optional<uint64_t> value = ReadNumberField(negative ? t.substr(1) : t, 64, fault);
    if (value && !negative && *value <= max_address) return value;
    // A well-formed number too large for 64 bits is as far out of range as any other
    // address above the top, never "not a valid number".
    if (!value && fault != NumberFault::TooBig) {
        message = NumberFieldMessage(text);
    } else {
        // The printed range uses 16 digits only when the top address needs more than 32 bits.
        const int digits = max_address > 0xFFFFFFFFull ? 16 : 8;
        message = text + " is not an address from " + TIOUtils::NumberToString(0, digits) + " to " +
                  TIOUtils::NumberToString(static_cast<int64_t>(max_address), digits) + ". Entry Ignored";
    }
    return std::nullopt;
}

// Sizes of 8 bytes or more give all ones without shifting by 64; 2 bytes give $FFFF, and 0 or
// fewer give 0.
uint64_t FieldLimit(int bytes) {
    if (bytes >= 8) return ~uint64_t{0};
    if (bytes <= 0) return 0;
    return (uint64_t{1} << (8 * bytes)) - 1;
}

// Registers of 8 or more bytes are read as 64 bits, others as 32; sizes 1 to 3 are limited to
// their own bytes. For Size 2, "$10000" parses but exceeds $FFFF and is refused, with the limit
// printed in 4 digits.
std::optional<uint64_t> ParseRegisterCell(const TSimRegister& reg, const std::string& cell, std::string& message) {
    const int bits = reg.Size >= 8 ? 64 : 32;
    const uint64_t limit = reg.Size >= 1 && reg.Size <= 3 ? FieldLimit(reg.Size) : FieldLimit(bits / 8);
    const auto too_big = [&] {
        message = reg.Name + " value must be less than or equal to " +
                  TIOUtils::NumberToString(static_cast<int64_t>(limit), 2 * std::min(reg.Size >= 1 ? reg.Size : 4, 8));
        return std::nullopt;
    };
    NumberFault fault;
    const std::optional<uint64_t> value = ReadNumberField(cell, bits, fault);
    // A value too big for 32 or 64 bits gets the same limit message as one that only exceeds the
    // register's size.
    if (fault == NumberFault::TooBig) return too_big();
    if (!value) {
        message = reg.Name + " value: " + CellNumberMessage(cell, bits);
        return std::nullopt;
    }
    if (*value > limit) return too_big();
    return value;
}

// Columns are 0 address, 1 value, 2 size, 3 write/read flag; the order of checks decides which
// column is reported, and wrong starts at 0 so address faults point at the address.
std::optional<TSimRegister> ParseMemoryRow(const std::vector<std::string>& cells, int address_bytes,
                                           std::string& message, int* column) {
    const std::string address = Trimmed(Cell(cells, 0));
    const std::string& value_cell = Cell(cells, 1);
    TSimRegister row;
    int wrong = 0;  // the column of the check that failed
    const auto refused = [&] {
        if (column) *column = wrong;
        return std::nullopt;
    };

    // a./b. The address (or the wait time).
    if (address == "WAIT") {
        // A WAIT row reads only its value cell; the size and flag columns are ignored and the row
        // is stored with Size 8.
        const std::optional<uint64_t> ms = ParseNumberField(value_cell, 32);
        if (!ms) {
            message = CellNumberMessage(value_cell, 32);
            wrong = 1;
            return refused();
        }
        // A pause is bounded: the set-up waits it out while the window waits.
        if (*ms > kMaxWaitRowMs) {
            message = "WAIT of " + std::to_string(*ms) + " ms is too long: a WAIT row pauses 0 to " +
                      std::to_string(kMaxWaitRowMs) + " ms";
            wrong = 1;
            return refused();
        }
        row.Name = "WAIT";
        row.Size = 8;
        row.Value = *ms;
        return row;
    }
    // The register number follows the same number rules, so with hex input "R10" is register 16.
    if (!address.empty() && address[0] == 'R') {
        const std::optional<uint64_t> reg = ParseNumberField(address.substr(1), 32);
        if (!reg) {
            message = address + " is not a register: R and a register number";
            return refused();
        }
        row.Name = "REG";
        row.Address = *reg;
    } else {
        // Targets with 8-byte addresses take 64-bit addresses; all others are limited to 32 bits.
        const int bits = address_bytes == 8 ? 64 : 32;
        const std::optional<uint64_t> at = ParseNumberField(address, bits);
        if (!at) {
            message = CellNumberMessage(Cell(cells, 0), bits);
            return refused();
        }
        row.Name = " ";
        row.Address = *at;
    }

    // c. Write or read, and the value of a write row.
    const std::string flag = Trimmed(Cell(cells, 3));
    if (flag != "0" && flag != "1") {
        message = FlagMessage(Cell(cells, 0));
        wrong = 3;
        return refused();
    }
    row.ReadFlag = flag == "1" ? 1 : 0;
    // The value cell of a read row is not parsed at all.
    if (row.ReadFlag == 0) {
        const std::optional<uint64_t> value = ParseNumberField(value_cell, 64);
        if (!value) {
            message = CellNumberMessage(value_cell, 64);
            wrong = 1;
            return refused();
        }
        row.Value = *value;
    }

    // d. The size.
    const std::string size = Trimmed(Cell(cells, 2));
    // Compared as trimmed text, so " 16 " passes but "016" or "$10" is refused.
    if (size != "8" && size != "16" && size != "32" && size != "64") {
        message = "Memory Location Size must be 8,16,32 or 64";
        wrong = 2;
        return refused();
    }
    row.Size = StrToInt(size);

    // e. A write value must fit its size.
    if (row.ReadFlag == 0 && row.Size < 64 && row.Value > FieldLimit(row.Size / 8)) {
        message = "value at " + Cell(cells, 0) + " must be less than or equal to " +
                  TIOUtils::NumberToString(static_cast<int64_t>(FieldLimit(row.Size / 8)), row.Size / 4);
        wrong = 1;
        return refused();
    }
    return row;
}

// Writes a parsed row back as four cells in the column order ParseMemoryRow reads, with asterisks
// in place of a read row's value.
std::vector<std::string> MemoryRowCells(const TSimRegister& row, int address_bytes) {
    if (row.Name == "WAIT")
        return {"WAIT", TIOUtils::NumberToString(static_cast<int64_t>(row.Value), 2), "8", "0"};
    std::string address = row.Name == "REG" ? "R" + std::to_string(row.Address)
                                            : TIOUtils::NumberToString(static_cast<int64_t>(row.Address),
                                                                       2 * address_bytes);
    std::string value = row.ReadFlag ? "********"
                                     : TIOUtils::NumberToString(static_cast<int64_t>(row.Value), row.Size / 4);
    return {address, value, std::to_string(row.Size), row.ReadFlag ? "1" : "0"};
}

// Reads at most field_count cells, and no more than the entry holds, each as a 32-bit number;
// fields past field_count stay zero. The bit pattern is kept, so $FFFFFFFF is stored as -1.
std::optional<TTlbEntry> ParseTlbRow(const std::vector<std::string>& cells, int field_count, std::string& message,
                                     int* column) {
    TTlbEntry entry{};
    for (int j = 0; j < field_count && j < static_cast<int>(entry.size()); ++j) {
        const std::string& cell = Cell(cells, static_cast<size_t>(j));
        const std::optional<uint64_t> value = ParseNumberField(cell, 32);
        if (!value) {
            message = CellNumberMessage(cell, 32);
            if (column) *column = j;
            return std::nullopt;
        }
        entry[static_cast<size_t>(j)] = static_cast<int32_t>(static_cast<uint32_t>(*value));
    }
    return entry;
}

// The first field is written in plain decimal, the others through NumberToString.
std::vector<std::string> TlbRowCells(const TTlbEntry& entry, int field_count) {
    std::vector<std::string> cells;
    for (int j = 0; j < field_count && j < static_cast<int>(entry.size()); ++j) {
        const uint32_t v = static_cast<uint32_t>(entry[static_cast<size_t>(j)]);
        cells.push_back(j == 0 ? std::to_string(v) : TIOUtils::NumberToString(v, 4));
    }
    return cells;
}

// Stops at the first row that is empty or has an empty first cell, so rows after a gap are
// ignored: filled rows 1, 2 and 4 count as 2.
size_t RowsInUse(const GridRows& rows, size_t limit) {
    size_t n = 0;
    while (n < rows.size() && n < limit && !rows[n].empty() && !rows[n][0].empty()) ++n;
    return n;
}

namespace {

// Indexed by the column ParseMemoryRow reports, 0 to 3, to name it in the message.
const char* const kMemoryColumns[] = {"Address", "Value", "Size", "Write(0) / Read(1)"};

// Parses every register cell and memory row in use; the first wrong cell is returned.
// Null outputs are not filled.
std::optional<PageProblem> ParseCpuPage(const MainState& s, std::vector<uint64_t>* values,
                                        std::vector<TSimRegister>* rows) {
    // The register value comes from column 2 of the matching grid row; a missing grid row reads as
    // blank and is refused as "nothing entered". Values stay parallel to sim_register.
    std::string message;
    for (size_t i = 0; i < s.sim_register.size(); ++i) {
        const std::string cell =
            i < s.cpu_register_grid.size() ? Cell(s.cpu_register_grid[i], 2) : std::string();
        const TSimRegister& reg = s.sim_register[i];
        const std::optional<uint64_t> v = ParseRegisterCell(reg, cell, message);
        if (!v) {
            PageProblem problem;
            problem.cell = {GridId::Registers, static_cast<int>(i), 2};
            problem.message = message;
            return problem;
        }
        if (values)
            values->push_back(GivesOffsetBase(reg)
                                  ? BaseRegisterForm(*v, s.sim_start_address_mask, s.SimStartRegisterShift)
                                  : *v);
    }
    const size_t used = RowsInUse(s.memory_grid, kMaxMemoryRows);
    for (size_t r = 0; r < used; ++r) {
        int column = 0;
        const std::optional<TSimRegister> row = ParseMemoryRow(s.memory_grid[r], s.AddressBytes, message, &column);
        if (!row) {
            PageProblem problem;
            problem.cell = {GridId::Memory, static_cast<int>(r), column};
            // Rows are counted from 1, e.g. "Write To Memory row 3, Size: Memory Location Size
            // must be 8,16,32 or 64".
            problem.message =
                "Write To Memory row " + std::to_string(r + 1) + ", " + kMemoryColumns[column] + ": " + message;
            return problem;
        }
        if (rows) rows->push_back(*row);
    }
    return std::nullopt;
}

std::optional<PageProblem> ParseTlbPage(const MainState& s, std::vector<TTlbEntry>* entries) {
    const size_t used = RowsInUse(s.tlb_set_grid, kMaxTlbEntries);
    std::string message;
    for (size_t r = 0; r < used; ++r) {
        int column = 0;
        const std::optional<TTlbEntry> e = ParseTlbRow(s.tlb_set_grid[r], s.TlbFieldCount, message, &column);
        if (!e) {
            const size_t c = static_cast<size_t>(column);
            // Uses the grid's header for the column when it has one, else "column N" counted from
            // 1.
            const std::string name = c < s.tlb_headers.size() && !s.tlb_headers[c].empty()
                                         ? s.tlb_headers[c]
                                         : "column " + std::to_string(c + 1);
            PageProblem problem;
            problem.cell = {GridId::TlbSet, static_cast<int>(r), column};
            problem.message = "Set TLB Entries row " + std::to_string(r + 1) + ", " + name + ": " + message;
            return problem;
        }
        if (entries) entries->push_back(*e);
    }
    return std::nullopt;
}

// True means the page was refused: the message has been shown and wrong_cell marks the cell for
// the window to select.
bool Refused(MainState& s, const std::optional<PageProblem>& problem) {
    if (!problem) return false;
    ShowMessage(problem->message);
    s.wrong_cell = problem->cell;
    return true;
}

}  // namespace

// Null outputs check a page without collecting any values.
std::optional<PageProblem> CpuPageProblem(const MainState& s) { return ParseCpuPage(s, nullptr, nullptr); }
std::optional<PageProblem> TlbPageProblem(const MainState& s) { return ParseTlbPage(s, nullptr); }

bool CheckCpuPage(MainState& s) { return !Refused(s, CpuPageProblem(s)); }
bool CheckTlbPage(MainState& s) { return !Refused(s, TlbPageProblem(s)); }

bool CPUPageExit(MainState& s) {
    std::vector<uint64_t> values;
    std::vector<TSimRegister> rows;
    // On refusal nothing in the state is changed; afterwards values holds one entry per
    // sim_register.
    if (Refused(s, ParseCpuPage(s, &values, &rows))) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        TSimRegister& reg = s.sim_register[i];
        reg.Value = values[i];
        // A base register typed as an address shows the register's form it was taken as.
        if (!GivesOffsetBase(reg) || i >= s.cpu_register_grid.size() || s.cpu_register_grid[i].size() < 3) continue;
        std::string unused;
        // Reads the cell again: when its plain value differs from the stored base form, the cell
        // is rewritten with the stored value in 2 * Size digits.
        if (ParseRegisterCell(reg, s.cpu_register_grid[i][2], unused) != reg.Value)
            s.cpu_register_grid[i][2] = TIOUtils::NumberToString(static_cast<int64_t>(reg.Value), 2 * reg.Size);
    }
    // Every index is below the rows in use, so it exists in memory_grid; the flag cell is
    // rewritten without the spaces trimming allowed.
    for (size_t r = 0; r < rows.size(); ++r) {
        auto& cells = s.memory_grid[r];
        if (cells.size() < 4) cells.resize(4);
        cells[3] = rows[r].ReadFlag ? "1" : "0";
    }
    // Only the rows in use are kept; earlier memory rows are replaced as a whole.
    s.memory = std::move(rows);
    return true;
}

bool TLBPageExit(MainState& s) {
    std::vector<TTlbEntry> entries;
    if (Refused(s, ParseTlbPage(s, &entries))) return false;
    // The set entries are replaced as a whole, so rows dropped from the grid leave the state too.
    s.TlbEntries = std::move(entries);
    return true;
}

}  // namespace bh
