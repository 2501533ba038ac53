/*
 * Keeps a process-wide list of CPU family definitions behind one mutex. Registration appends, and
 * lookup compares names case-insensitively and returns the first match.
 */
#include "CpuFamilies.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>

namespace sim {

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Registry {
    std::mutex lock;
    std::deque<CpuFamilyDef> families;  // a deque keeps the definitions in place
};

Registry& Families() {
    // A function-local static is built on first use, so registrations made from static objects in
    // other files find it ready.
    static Registry r;
    return r;
}

}  // namespace

void AddCpuFamily(CpuFamilyDef def) {
    Registry& r = Families();
    std::lock_guard<std::mutex> guard(r.lock);
    r.families.push_back(std::move(def));
}

const CpuFamilyDef* FindCpuFamily(const std::string& name) {
    Registry& r = Families();
    std::lock_guard<std::mutex> guard(r.lock);
    // With duplicate names, the family registered first wins.
    const std::string want = Lower(name);
    for (const CpuFamilyDef& d : r.families)
        if (Lower(d.name) == want) return &d;
    return nullptr;
}

}  // namespace sim
