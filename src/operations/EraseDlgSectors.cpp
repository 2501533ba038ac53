/*
 * Builds the sector table for the erase, blank check and checksum dialogs and keeps their From and
 * To lists in step with it. BuildDialogTable refuses a missing INI, a chip with no sectors, or
 * more sectors than bh::kMaxDialogSectors, before it builds anything. FillLists fills both lists
 * when a dialog is shown. FromEntered and ToEntered narrow one list to the other box's current
 * text. CheckListText and ReadRange validate typed texts. The list handling never shows a message;
 * the checks show one and then return false.
 */
#include "operations/EraseDlgSectors.h"

#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operations/OperationCommon.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace bh_sectors {
namespace {

// A list text as a sector number, quietly; false when it is none.
bool QuietNumber(const std::string& text, int64_t& value) {
    // TryStrToInt reports a bad text by returning nothing rather than throwing, so no message
    // appears and `value` keeps its old contents.
    const std::optional<int32_t> number = bh::TryStrToInt(text);
    if (number) value = *number;
    return number.has_value();
}

// Replaces `items` with the decimal numbers first..last inclusive. When first is greater than
// last, as in Fill(items, 3, 2), the list ends up empty.
void Fill(std::vector<std::string>& items, int64_t first, int64_t last) {
    items.clear();
    for (int64_t i = first; i <= last; ++i) items.push_back(std::to_string(i));
}

}  // namespace

bool BuildDialogTable(const TLargeIniFile* ini, const std::string& chip, uint32_t chips, uint64_t base,
                      uint64_t maxAddress, bh::SectorTable& table) {
    // The table is cleared first, so every false return below leaves it empty.
    table = bh::SectorTable{};
    if (!ini) {
        bh::ShowMessage("Invalid Flash INI file : SectorCount");
        return false;
    }
    const bh::SectorLayout layout = bh::ReadSectorLayout(*ini, chip);
    if (layout.count == 0) {
        bh::ShowMessage("Invalid Flash INI file : SectorCount");
        return false;
    }
    if (layout.count > bh::kMaxDialogSectors) {
        bh::ShowMessage("Sector Count of " + std::to_string(layout.count) + " is above the limit of " +
                        std::to_string(bh::kMaxDialogSectors) + " Sectors");
        return false;
    }
    // A chip count of 0 is treated as one chip.
    table = bh::BuildSectorTable(layout, chips == 0 ? 1 : chips, base, maxAddress);
    return true;
}

void FillLists(TSectorLists& lists, uint32_t count) {
    const std::string from = lists.FromText, to = lists.ToText;
    Fill(lists.FromItems, 1, count);
    Fill(lists.ToItems, 1, count);
    int64_t f = 0, t = 0;
    // The old texts are checked against the new count. With count 8, texts "2" and "5" are both
    // kept. With "2" and "12", From becomes "1" and To becomes "8".
    if (QuietNumber(from, f) && QuietNumber(to, t) && f >= 1 && t >= 1 && f <= count && t <= count) {
        lists.FromText = from;
        lists.ToText = to;
        return;
    }
    // A count of 0 leaves both lists empty and both texts blank; front() and back() are only
    // reached when the lists hold items.
    lists.FromText = count ? lists.FromItems.front() : "";
    lists.ToText = count ? lists.ToItems.back() : "";
}

void FromEntered(TSectorLists& lists, uint32_t count) {
    lists.FromItems.clear();
    int64_t to = 0;
    // An unreadable To text leaves the From list empty and the From text unchanged.
    if (!QuietNumber(lists.ToText, to)) return;
    // A To above the count is capped. With count 8 and To "12", From lists 1..8 and selects "1". A
    // To below 1 makes Fill produce nothing, so the From text is kept.
    if (to > static_cast<int64_t>(count)) to = count;
    Fill(lists.FromItems, 1, to);
    if (!lists.FromItems.empty()) lists.FromText = lists.FromItems.front();
}

void ToEntered(TSectorLists& lists, uint32_t count) {
    lists.ToItems.clear();
    int64_t from = 0;
    if (!QuietNumber(lists.FromText, from)) return;
    // A From below 1 is raised to 1. With From "3" and count 8, the To list is 3..8 and "8" is
    // selected. A From above the count gives an empty list and keeps the To text.
    if (from < 1) from = 1;
    Fill(lists.ToItems, from, count);
    if (!lists.ToItems.empty()) lists.ToText = lists.ToItems.back();
}

std::string EmptySectorBoxText(const std::string& box) {
    return "The " + box + " sector box is empty: choose a sector number from its list";
}

bool CheckListText(const std::string& text, bool emptyIsError, const std::string& box) {
    // Only spaces and tabs count as blank, and an empty string is blank too.
    const bool blank = text.find_first_not_of(" \t") == std::string::npos;
    if (blank && !emptyIsError) return true;
    if (blank) {
        bh::ShowError(EmptySectorBoxText(box));
        return false;
    }
    try {
        // StrToInt is called only to see whether it throws. The value is thrown away, so the
        // sector range is not checked here.
        bh::StrToInt(text);
        return true;
    } catch (const bh::EConvertError& e) {
        bh::ShowError(e.what());
        return false;
    }
}

std::string RangeText(int64_t from, int64_t to, uint32_t count) {
    return "Sectors " + std::to_string(from) + " to " + std::to_string(to) + " are not within Sectors 1 to " +
           std::to_string(count);
}

std::string BackwardsText(int64_t from, int64_t to) {
    return bh_ops::BackwardsText("Sectors", std::to_string(from), std::to_string(to), "From sector", "To sector");
}

bool ReadRange(const TSectorLists& lists, uint32_t count, TSectorNumberRule rule, uint32_t& from, uint32_t& to) {
    return ReadRange(lists.FromText, lists.ToText, count, rule, from, to);
}

bool ReadRange(const std::string& fromText, const std::string& toText, uint32_t count, TSectorNumberRule rule,
               uint32_t& from, uint32_t& to) {
    int64_t f = 0, t = 0;
    // Both boxes are checked for blank before either is converted, From first. An empty From is
    // therefore reported even when To is also wrong.
    for (const auto& [text, box] : {std::pair{&fromText, "From"}, std::pair{&toText, "To"}}) {
        if (text->find_first_not_of(" \t") == std::string::npos) {
            bh::ShowMessage(EmptySectorBoxText(box));
            return false;
        }
    }
    if (rule == TSectorNumberRule::Plain) {
        try {
            f = bh::StrToInt(fromText);
            t = bh::StrToInt(toText);
        } catch (const bh::EConvertError& e) {
            bh::ShowMessage(e.what());
            return false;
        }
    } else {
        try {
            // The 64-bit result is cut to its low 32 bits and read as signed. So 0xFFFFFFFF
            // becomes -1 and fails the range check below, instead of passing as a huge sector
            // number.
            f = static_cast<int32_t>(static_cast<uint32_t>(TIOUtils::StringToNumber64(fromText)));
            if (!TIOUtils::LastConversionValid()) return false;  // the number entry said why
            t = static_cast<int32_t>(static_cast<uint32_t>(TIOUtils::StringToNumber64(toText)));
            if (!TIOUtils::LastConversionValid()) return false;
        } catch (const bh::EConvertError& e) {
            bh::ShowMessage(e.what());
            return false;
        }
    }
    // Range is checked before order. With count 8, From 0 and To 5 gets RangeText, while From 5
    // and To 3 passes this check and gets BackwardsText.
    const auto inTable = [count](int64_t n) { return n >= 1 && n <= static_cast<int64_t>(count); };
    if (!inTable(f) || !inTable(t)) {
        bh::ShowMessage(RangeText(f, t, count));
        return false;
    }
    if (t < f) {
        bh::ShowMessage(BackwardsText(f, t));
        return false;
    }
    // Both values lie in 1..count here, so the casts keep them unchanged.
    from = static_cast<uint32_t>(f);
    to = static_cast<uint32_t>(t);
    return true;
}

}  // namespace bh_sectors
