#pragma once
// The sector range of the erase, blank check and checksum dialogs: the From and To
// lists, what entering them does, and the checks a typed range must pass before a
// run starts. The sector table itself comes from the one sector rule
// (bh::BuildSectorTable).
#include <cstdint>
#include <string>
#include <vector>

#include "files/SectorTable.h"

class TLargeIniFile;

// The two lists as the dialog shows them.
struct TSectorLists {
    std::vector<std::string> FromItems;
    std::vector<std::string> ToItems;
    std::string FromText;
    std::string ToText;
    bool Enabled = false;  // "specific sectors" chosen
};

// How a typed sector number is read.
enum class TSectorNumberRule : uint8_t {
    Plain,        // bh::StrToInt: decimal, or hex after "$", "0x" or "x"
    NumberEntry,  // TIOUtils::StringToNumber64, low 32 bits
};

namespace bh_sectors {

// Builds the sector table of `chip` with the one sector rule. False after a message
// when the chip has no sectors ("Invalid Flash INI file : SectorCount") or more than
// the dialogs hold (4096); `table` is then empty.
bool BuildDialogTable(const TLargeIniFile* ini, const std::string& chip, uint32_t chips, uint64_t base,
                      uint64_t maxAddress, bh::SectorTable& table);

// Shown: both lists hold 1..count; the texts the lists had are kept when both are
// sector numbers within 1..count, otherwise From selects the first and To the last.
void FillLists(TSectorLists& lists, uint32_t count);

// From entered: 1..To (capped at the sector count), the first selected. An empty or
// unreadable To text leaves the list empty; entering shows no message (a text is
// checked when its own list is left, CheckListText).
void FromEntered(TSectorLists& lists, uint32_t count);
// To entered: From..count, the last selected; same rules for the From text.
void ToEntered(TSectorLists& lists, uint32_t count);

// A list being left: its text must be a sector number by plain conversion, else the
// conversion's message is shown and false returned. An empty text passes unless
// `emptyIsError` (Blank Check converts the text as it is); it is then named as an empty
// box (EmptySectorBoxText), `box` being "From" or "To".
bool CheckListText(const std::string& text, bool emptyIsError, const std::string& box);
// "The <box> sector box is empty: choose a sector number from its list".
std::string EmptySectorBoxText(const std::string& box);

// Reads the typed range and checks 1 <= from <= to <= count: a range outside the
// table (RangeText) or running backwards (BackwardsText) is refused. False after a
// message.
bool ReadRange(const std::string& fromText, const std::string& toText, uint32_t count, TSectorNumberRule rule,
               uint32_t& from, uint32_t& to);
bool ReadRange(const TSectorLists& lists, uint32_t count, TSectorNumberRule rule, uint32_t& from, uint32_t& to);

// The message for a range outside the sector table.
std::string RangeText(int64_t from, int64_t to, uint32_t count);
// The message for a range whose From sector lies after its To sector.
std::string BackwardsText(int64_t from, int64_t to);

}  // namespace bh_sectors
