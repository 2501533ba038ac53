#include "Plugins.h"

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

}  // namespace sim
