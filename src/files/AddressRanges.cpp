/*
 * Merges a new stretch into the held ones and records the addresses that overlap.
 */
#include "files/AddressRanges.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace bh::image {

void TAddressRanges::Add(uint64_t first, uint64_t last, TAddressRanges* again) {
    // The first stretch that may overlap or touch [first, last].
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin()) {
        const auto before = std::prev(it);
        // The stretch before may hold first or end at first - 1; touching stretches are merged as
        // well.
        if (before->second >= first || before->second + 1 == first) it = before;
    }
    uint64_t from = first, to = last;
    // Holding [10,19] and [30,39], Add(15,30) puts [15,19] and [30,30] into again and leaves
    // [10,39]. The UINT64_MAX test keeps last + 1 from wrapping.
    while (it != ranges_.end() && (it->first <= last || (last != UINT64_MAX && it->first == last + 1))) {
        const uint64_t a = std::max(it->first, first), b = std::min(it->second, last);
        if (again && a <= b) again->Add(a, b);
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = ranges_.erase(it);
    }
    ranges_.emplace(from, to);
}

}  // namespace bh::image
