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

// Why ParseNumberField refused a text: blank, no number, or a number (well formed)
// wider than the field.
enum class NumberFault { None, Blank, NotANumber, TooBig };
std::optional<uint64_t> ReadNumberField(const std::string& text, int bits, NumberFault& fault);
// What is wrong with a grid cell's number, said without "Ignored" (the cell keeps
// what the user typed): "nothing entered", "<text> is not a valid number", "<text>
// is too big: at most <largest value>".
std::string CellNumberMessage(const std::string& text, int bits);

// An address entry of the window (target RAM start, flash start): a number by the
// number-entry rules from 0 to `max_address`. Nullopt with `message` naming the text
// (a negative or too large address says which addresses there are).
std::optional<uint64_t> ReadAddressEntry(const std::string& text, uint64_t max_address, std::string& message);

// The largest value of a field of `bytes` bytes (1..8).
uint64_t FieldLimit(int bytes);

// One configuration register value cell: a number of the register's width (8-byte
// registers take 64 bits, the others 32) that does not pass the register's size.
// On failure `message` says why, starting with the register's name ("CSBR0 value
// must be less than or equal to $FFFF", "CSBR0 value: zz is not a valid number").
std::optional<uint64_t> ParseRegisterCell(const TSimRegister& reg, const std::string& cell, std::string& message);

// One row of the memory-write grid: "Address", "Value", "Size", "Write(0) / Read(1)".
// The row as the set-up runs it, or nullopt with the message of the first failed
// check and, in `column` when given, the cell it concerns. `address_bytes` is the
// CPU's address width (4 or 8).
std::optional<TSimRegister> ParseMemoryRow(const std::vector<std::string>& cells, int address_bytes,
                                           std::string& message, int* column = nullptr);
// The cells that show a memory row (prefix of the moment, 2 x address_bytes digits).
std::vector<std::string> MemoryRowCells(const TSimRegister& row, int address_bytes);

// One row of the TLB grid: `field_count` number cells of 32 bits; on failure the
// message and, when given, the column of the first wrong cell.
std::optional<TTlbEntry> ParseTlbRow(const std::vector<std::string>& cells, int field_count, std::string& message,
                                     int* column = nullptr);
// The cells that show a TLB entry: field 0 in decimal, the others in hexadecimal with
// at least 4 digits.
std::vector<std::string> TlbRowCells(const TTlbEntry& entry, int field_count);

// Rows in use: the leading rows whose first cell is not empty (at most `limit`).
size_t RowsInUse(const GridRows& rows, size_t limit);

// The first wrong cell of the CPU page (registers, then the memory rows in use) or
// of the TLB page: the cell and a message naming it and what is wrong ("Write To
// Memory row 3, Size: Memory Location Size must be 8,16,32 or 64").
struct PageProblem {
    GridCell cell;
    std::string message;
};
std::optional<PageProblem> CpuPageProblem(const MainState& s);
std::optional<PageProblem> TlbPageProblem(const MainState& s);

// Checks before leaving the CPU page and the TLB page; the first failure is shown,
// its cell becomes `s.wrong_cell` and false is returned. The cell keeps its text.
bool CheckCpuPage(MainState& s);
bool CheckTlbPage(MainState& s);

// Page exits: check the page, then bring the tables up to date (registers, memory
// rows; TLB entries). False, with the message shown and nothing changed, when a cell
// is wrong.
bool CPUPageExit(MainState& s);
bool TLBPageExit(MainState& s);

}  // namespace bh
