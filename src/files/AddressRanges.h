#pragma once
// A set of addresses held as merged stretches [first, last]: what an image has given so
// far, and the addresses it gave again. Memory grows with the number of separate
// stretches, never with the bytes they hold.
#include <cstdint>
#include <map>

namespace bh::image {

class TAddressRanges {
public:
    // Adds [first, last] (first <= last). The addresses of it that were held already go
    // into `again` when one is given.
    void Add(uint64_t first, uint64_t last, TAddressRanges* again = nullptr);
    bool Empty() const { return ranges_.empty(); }
    void Clear() { ranges_.clear(); }
    // The stretches in address order, first -> last.
    const std::map<uint64_t, uint64_t>& Ranges() const { return ranges_; }

private:
    std::map<uint64_t, uint64_t> ranges_;
};

}  // namespace bh::image
