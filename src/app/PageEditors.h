#pragma once
// The editors of the CPU, TLB and Flash pages: the checks made before the user
// leaves the CPU or TLB page, and the page exits that bring the tables the set-up
// uses (configuration register values, memory-write rows, TLB entries to set) up to
// date from the grids. Every exit checks its page first and changes nothing when a
// cell is wrong; each cell is read by one parser, shared by the check, the commit
// and the board file reader.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/MainState.h"

namespace bh {

// Rows the memory-write grid offers and TLB entries its grid holds.
constexpr int kMaxMemoryRows = 399;
constexpr int kMaxTlbEntries = 64;

// A number of at most `bits` bits (32 or 64) by the number-entry rules ("$"/"0x"
// hexadecimal, trailing "d" decimal, else the default radix). Nullopt for a blank
// text, a text that is no number or a value wider than `bits`; nothing is shown.
std::optional<uint64_t> ParseNumberField(const std::string& text, int bits);
// The number entry's message for a text ParseNumberField refused.
std::string NumberFieldMessage(const std::string& text);

// An address entry of the window (target RAM start, flash start): a number by the
// number-entry rules from 0 to `max_address`. Nullopt with `message` naming the text
// (a negative or too large address says which addresses there are).
std::optional<uint64_t> ReadAddressEntry(const std::string& text, uint64_t max_address, std::string& message);

// The largest value of a field of `bytes` bytes (1..8).
uint64_t FieldLimit(int bytes);

// One configuration register value cell: a number of the register's width (8-byte
// registers take 64 bits, the others 32) that does not pass the register's size.
// On failure `message` says why.
std::optional<uint64_t> ParseRegisterCell(const TSimRegister& reg, const std::string& cell, std::string& message);

// One row of the memory-write grid: "Address", "Value", "Size", "Write(0) / Read(1)".
// The row as the set-up runs it, or nullopt with the message of the first failed
// check. `address_bytes` is the CPU's address width (4 or 8).
std::optional<TSimRegister> ParseMemoryRow(const std::vector<std::string>& cells, int address_bytes,
                                           std::string& message);
// The cells that show a memory row (prefix of the moment, 2 x address_bytes digits).
std::vector<std::string> MemoryRowCells(const TSimRegister& row, int address_bytes);

// One row of the TLB grid: `field_count` number cells of 32 bits.
std::optional<TTlbEntry> ParseTlbRow(const std::vector<std::string>& cells, int field_count, std::string& message);
// The cells that show a TLB entry: field 0 in decimal, the others in hexadecimal with
// at least 4 digits.
std::vector<std::string> TlbRowCells(const TTlbEntry& entry, int field_count);

// Rows in use: the leading rows whose first cell is not empty (at most `limit`).
size_t RowsInUse(const GridRows& rows, size_t limit);

// Checks before leaving the CPU page (registers, then the memory rows in use) and the
// TLB page; the first failure is shown and false returned.
bool CheckCpuPage(const MainState& s);
bool CheckTlbPage(const MainState& s);

// The cell those checks stop at: its grid and row; nullopt when the page passes.
// Nothing is shown.
struct PageCell {
    enum Grid { Registers, Memory, Tlb } grid;
    size_t row;
};
std::optional<PageCell> CpuPageWrongCell(const MainState& s);
std::optional<PageCell> TlbPageWrongCell(const MainState& s);

// Page exits: check the page, then bring the tables up to date (registers, memory
// rows; TLB entries). False, with the message shown and nothing changed, when a cell
// is wrong.
bool CPUPageExit(MainState& s);
bool TLBPageExit(MainState& s);

}  // namespace bh
