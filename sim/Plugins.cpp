/*
 * Keeps the process-wide plug-in registry: one general flash factory, one general runner factory,
 * runner factories per CPU family, flash factories keyed by lowercased family name, and an ordered
 * list of board extensions. Every setter and getter takes the one shared mutex. Getters return
 * copies, so a caller can invoke a factory after the lock is released. Each store is a
 * function-local static, so registration from other files' static initialisers finds it
 * constructed whatever the initialisation order.
 */
#include "Plugins.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace sim {
namespace {

// Function-local statics: registration may run from other files' static initialisers.
std::mutex& Mutex() {
    static std::mutex m;
    return m;
}
FlashFactory& Flash() {
    static FlashFactory f;
    return f;
}
RoutineRunnerFactory& Runner() {
    static RoutineRunnerFactory f;
    return f;
}
std::map<std::string, FlashFactory>& FlashFamilies() {
    static std::map<std::string, FlashFactory> m;
    return m;
}
std::vector<BoardExtension>& Extensions() {
    static std::vector<BoardExtension> v;
    return v;
}
// Each byte passes through unsigned char because std::tolower on a negative char is undefined.
// Registration and lookup both go through here, so "Sam7" and "SAM7" share one entry.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
std::map<CpuFamily, RoutineRunnerFactory>& FamilyRunners() {
    static std::map<CpuFamily, RoutineRunnerFactory> f;
    return f;
}

}  // namespace

void SetFlashFactory(FlashFactory factory) {
    std::lock_guard lock(Mutex());
    Flash() = std::move(factory);
}

FlashFactory GetFlashFactory() {
    std::lock_guard lock(Mutex());
    return Flash();
}

void SetRoutineRunnerFactory(RoutineRunnerFactory factory) {
    std::lock_guard lock(Mutex());
    Runner() = std::move(factory);
}

RoutineRunnerFactory GetRoutineRunnerFactory() {
    std::lock_guard lock(Mutex());
    return Runner();
}

void RegisterFlashFamily(const std::string& family, FlashFactory factory) {
    std::lock_guard lock(Mutex());
    // A second registration of the same family, in any case, replaces the first.
    FlashFamilies()[Lower(family)] = std::move(factory);
}

FlashFactory FindFlashFamily(const std::string& family) {
    std::lock_guard lock(Mutex());
    auto it = FlashFamilies().find(Lower(family));
    // An empty function tells the caller that no family of that name is registered.
    return it == FlashFamilies().end() ? FlashFactory() : it->second;
}

void RegisterBoardExtension(BoardExtension extension) {
    std::lock_guard lock(Mutex());
    // Extensions keep their registration order and are not deduplicated.
    Extensions().push_back(std::move(extension));
}

std::vector<BoardExtension> BoardExtensions() {
    std::lock_guard lock(Mutex());
    // The copy lets callers run the extensions after the lock is released.
    return Extensions();
}

void SetFamilyRunnerFactory(CpuFamily family, RoutineRunnerFactory factory) {
    std::lock_guard lock(Mutex());
    FamilyRunners()[family] = std::move(factory);
}

RoutineRunnerFactory GetFamilyRunnerFactory(CpuFamily family) {
    std::lock_guard lock(Mutex());
    auto it = FamilyRunners().find(family);
    return it == FamilyRunners().end() ? RoutineRunnerFactory() : it->second;
}

}  // namespace sim
