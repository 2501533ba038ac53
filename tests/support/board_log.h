#pragma once
// The simulated board's command log, as the tests that compare packets read it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "../../sim/SimApi.h"

namespace bhtest {

// The packets the board received since its log was last cleared, one each.
inline std::vector<std::vector<uint8_t>> BoardLog(sim::Api& api) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> buf(17000);
    for (size_t i = 0; i < api.log_count(); ++i) {
        const long n = api.log_command(i, buf.data(), buf.size());
        out.emplace_back(buf.begin(), buf.begin() + std::max(0L, n));
    }
    return out;
}

}  // namespace bhtest
