#include "app/PageEditors.h"

#include "files/IOUtil.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace bh {
namespace {

std::string Trimmed(const std::string& text) {
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    const size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

const std::string& Cell(const std::vector<std::string>& cells, size_t c) {
    static const std::string kEmpty;
    return c < cells.size() ? cells[c] : kEmpty;
}

std::string FlagMessage(const std::string& address) {
    return "Write/Read Memory value at " + address + " must be either 0 or 1";
}

}  // namespace

std::optional<uint64_t> ParseNumberField(const std::string& text, int bits) {
    const std::string t = Trimmed(text);
    if (t.empty() || t[0] == '-' || t[0] == '+') return std::nullopt;
    try {
        uint64_t value = 0;
        if (t[0] == '$') {
            value = static_cast<uint64_t>(StrToInt64(t));
        } else if (t.size() >= 3 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            value = static_cast<uint64_t>(StrToInt64("$" + t.substr(2)));
        } else if (t.back() == 'd' || t.back() == 'D') {
            const std::string digits = t.substr(0, t.size() - 1);
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
            value = static_cast<uint64_t>(StrToInt64(digits));
        } else if (TIOUtils::DefaultInputRadix() == HEX_RADIX) {
            if (t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
            value = static_cast<uint64_t>(StrToInt64("$" + t));
        } else {
            if (t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
            value = static_cast<uint64_t>(StrToInt64(t));
        }
        if (bits < 64 && value > FieldLimit(bits / 8)) return std::nullopt;
        return value;
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

std::string NumberFieldMessage(const std::string& text) {
    if (Trimmed(text).empty()) return "Field is Blank. Entry Ignored";
    return text + " is not a valid number. Entry Ignored";
}

std::optional<uint64_t> ReadAddressEntry(const std::string& text, uint64_t max_address, std::string& message) {
    const std::string t = Trimmed(text);
    const bool negative = !t.empty() && t[0] == '-';
    const std::optional<uint64_t> value = ParseNumberField(negative ? t.substr(1) : t, 64);
    if (value && !negative && *value <= max_address) return value;
    if (!value) {
        message = NumberFieldMessage(text);
    } else {
        const int digits = max_address > 0xFFFFFFFFull ? 16 : 8;
        message = text + " is not an address from " + TIOUtils::NumberToString(0, digits) + " to " +
                  TIOUtils::NumberToString(static_cast<int64_t>(max_address), digits) + ". Entry Ignored";
    }
    return std::nullopt;
}

uint64_t FieldLimit(int bytes) {
    if (bytes >= 8) return ~uint64_t{0};
    if (bytes <= 0) return 0;
    return (uint64_t{1} << (8 * bytes)) - 1;
}

std::optional<uint64_t> ParseRegisterCell(const TSimRegister& reg, const std::string& cell, std::string& message) {
    const std::optional<uint64_t> value = ParseNumberField(cell, reg.Size >= 8 ? 64 : 32);
    if (!value) {
        message = NumberFieldMessage(cell);
        return std::nullopt;
    }
    if (reg.Size >= 1 && reg.Size <= 3 && *value > FieldLimit(reg.Size)) {
        message = reg.Name + " value must be less than or equal to " +
                  TIOUtils::NumberToString(static_cast<int64_t>(FieldLimit(reg.Size)), reg.Size);
        return std::nullopt;
    }
    return value;
}

std::optional<TSimRegister> ParseMemoryRow(const std::vector<std::string>& cells, int address_bytes,
                                           std::string& message) {
    const std::string address = Trimmed(Cell(cells, 0));
    const std::string& value_cell = Cell(cells, 1);
    TSimRegister row;

    // a./b. The address (or the wait time).
    if (address == "WAIT") {
        const std::optional<uint64_t> ms = ParseNumberField(value_cell, 32);
        if (!ms) {
            message = NumberFieldMessage(value_cell);
            return std::nullopt;
        }
        row.Name = "WAIT";
        row.Size = 8;
        row.Value = *ms;
        return row;
    }
    if (!address.empty() && address[0] == 'R') {
        const std::string number = address.substr(1);
        const std::optional<uint64_t> reg = ParseNumberField(number, 32);
        if (!reg) {
            message = NumberFieldMessage(number);
            return std::nullopt;
        }
        row.Name = "REG";
        row.Address = *reg;
    } else {
        const std::optional<uint64_t> at = ParseNumberField(address, address_bytes == 8 ? 64 : 32);
        if (!at) {
            message = NumberFieldMessage(Cell(cells, 0));
            return std::nullopt;
        }
        row.Name = " ";
        row.Address = *at;
    }

    // c. Write or read, and the value of a write row.
    const std::string flag = Trimmed(Cell(cells, 3));
    if (flag != "0" && flag != "1") {
        message = FlagMessage(Cell(cells, 0));
        return std::nullopt;
    }
    row.ReadFlag = flag == "1" ? 1 : 0;
    if (row.ReadFlag == 0) {
        const std::optional<uint64_t> value = ParseNumberField(value_cell, 64);
        if (!value) {
            message = NumberFieldMessage(value_cell);
            return std::nullopt;
        }
        row.Value = *value;
    }

    // d. The size.
    const std::string size = Trimmed(Cell(cells, 2));
    if (size != "8" && size != "16" && size != "32" && size != "64") {
        message = "Memory Location Size must be 8,16,32 or 64";
        return std::nullopt;
    }
    row.Size = StrToInt(size);

    // e. A write value must fit its size.
    if (row.ReadFlag == 0 && row.Size < 64 && row.Value > FieldLimit(row.Size / 8)) {
        message = "value at " + Cell(cells, 0) + " must be less than or equal to " +
                  TIOUtils::NumberToString(static_cast<int64_t>(FieldLimit(row.Size / 8)), row.Size / 4);
        return std::nullopt;
    }
    return row;
}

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

std::optional<TTlbEntry> ParseTlbRow(const std::vector<std::string>& cells, int field_count, std::string& message) {
    TTlbEntry entry{};
    for (int j = 0; j < field_count && j < static_cast<int>(entry.size()); ++j) {
        const std::string& cell = Cell(cells, static_cast<size_t>(j));
        const std::optional<uint64_t> value = ParseNumberField(cell, 32);
        if (!value) {
            message = NumberFieldMessage(cell);
            return std::nullopt;
        }
        entry[static_cast<size_t>(j)] = static_cast<int32_t>(static_cast<uint32_t>(*value));
    }
    return entry;
}

std::vector<std::string> TlbRowCells(const TTlbEntry& entry, int field_count) {
    std::vector<std::string> cells;
    for (int j = 0; j < field_count && j < static_cast<int>(entry.size()); ++j) {
        const uint32_t v = static_cast<uint32_t>(entry[static_cast<size_t>(j)]);
        cells.push_back(j == 0 ? std::to_string(v) : TIOUtils::NumberToString(v, 4));
    }
    return cells;
}

size_t RowsInUse(const GridRows& rows, size_t limit) {
    size_t n = 0;
    while (n < rows.size() && n < limit && !rows[n].empty() && !rows[n][0].empty()) ++n;
    return n;
}

namespace {

// Parses every register cell and memory row of the CPU page, and the TLB rows; the
// first wrong cell is returned with `message` saying why, nothing is shown. Null
// outputs are not filled.
std::optional<PageCell> CpuPageFault(const MainState& s, std::vector<uint64_t>* values,
                                     std::vector<TSimRegister>* rows, std::string& message) {
    for (size_t i = 0; i < s.sim_register.size(); ++i) {
        const std::string cell =
            i < s.cpu_register_grid.size() ? Cell(s.cpu_register_grid[i], 2) : std::string();
        const TSimRegister& reg = s.sim_register[i];
        const std::optional<uint64_t> v = ParseRegisterCell(reg, cell, message);
        if (!v) return PageCell{PageCell::Registers, i};
        if (values)
            values->push_back(GivesOffsetBase(reg)
                                  ? BaseRegisterForm(*v, s.sim_start_address_mask, s.SimStartRegisterShift)
                                  : *v);
    }
    const size_t used = RowsInUse(s.memory_grid, kMaxMemoryRows);
    for (size_t r = 0; r < used; ++r) {
        const std::optional<TSimRegister> row = ParseMemoryRow(s.memory_grid[r], s.AddressBytes, message);
        if (!row) return PageCell{PageCell::Memory, r};
        if (rows) rows->push_back(*row);
    }
    return std::nullopt;
}

std::optional<PageCell> TlbPageFault(const MainState& s, std::vector<TTlbEntry>* entries, std::string& message) {
    const size_t used = RowsInUse(s.tlb_set_grid, kMaxTlbEntries);
    for (size_t r = 0; r < used; ++r) {
        const std::optional<TTlbEntry> e = ParseTlbRow(s.tlb_set_grid[r], s.TlbFieldCount, message);
        if (!e) return PageCell{PageCell::Tlb, r};
        if (entries) entries->push_back(*e);
    }
    return std::nullopt;
}

// Shows the message of a wrong cell; true when there is none.
bool Passes(const std::optional<PageCell>& wrong, const std::string& message) {
    if (wrong) ShowMessage(message);
    return !wrong;
}

}  // namespace

bool CheckCpuPage(const MainState& s) {
    std::string message;
    return Passes(CpuPageFault(s, nullptr, nullptr, message), message);
}

bool CheckTlbPage(const MainState& s) {
    std::string message;
    return Passes(TlbPageFault(s, nullptr, message), message);
}

std::optional<PageCell> CpuPageWrongCell(const MainState& s) {
    std::string message;
    return CpuPageFault(s, nullptr, nullptr, message);
}

std::optional<PageCell> TlbPageWrongCell(const MainState& s) {
    std::string message;
    return TlbPageFault(s, nullptr, message);
}

bool CPUPageExit(MainState& s) {
    std::vector<uint64_t> values;
    std::vector<TSimRegister> rows;
    std::string message;
    if (!Passes(CpuPageFault(s, &values, &rows, message), message)) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        TSimRegister& reg = s.sim_register[i];
        reg.Value = values[i];
        // A base register typed as an address shows the register's form it was taken as.
        if (!GivesOffsetBase(reg) || i >= s.cpu_register_grid.size() || s.cpu_register_grid[i].size() < 3) continue;
        std::string unused;
        if (ParseRegisterCell(reg, s.cpu_register_grid[i][2], unused) != reg.Value)
            s.cpu_register_grid[i][2] = TIOUtils::NumberToString(static_cast<int64_t>(reg.Value), 2 * reg.Size);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        auto& cells = s.memory_grid[r];
        if (cells.size() < 4) cells.resize(4);
        cells[3] = rows[r].ReadFlag ? "1" : "0";
    }
    s.memory = std::move(rows);
    return true;
}

bool TLBPageExit(MainState& s) {
    std::vector<TTlbEntry> entries;
    std::string message;
    if (!Passes(TlbPageFault(s, &entries, message), message)) return false;
    s.TlbEntries = std::move(entries);
    return true;
}

}  // namespace bh
