#pragma once
// Where the flash chips and the resident-routine executor plug into the board core.
//
// The flash chips register one factory that builds a FlashBank from a [Flash...]
// section of the board file; the executor registers one factory for the board's
// RoutineRunner. Both are called each time a board is configured. Registration is
// process-wide and usually done by a static object in the plug-in's own source file:
//
//   static sim::RegisterFlashFactory reg([](const sim::IniSection& s,
//                                           const sim::BoardConfig& b, std::string& err) {
//       return MakeBank(s, b, err);  // null with err set for a bad section
//   });
//
// (The core library is linked whole into libtamblets.so and the tests, so such
// objects are never dropped by the linker.) Without a flash factory the [Flash...]
// sections are ignored; without a runner factory every run of the CPU runs away.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoardConfig.h"
#include "Hooks.h"

namespace sim {

using FlashFactory = std::function<std::unique_ptr<FlashBank>(const IniSection& section,
                                                              const BoardConfig& board,
                                                              std::string& error)>;
using RoutineRunnerFactory = std::function<std::unique_ptr<RoutineRunner>(const BoardConfig& board)>;
class Board;
// Runs at the end of every configuration (memory, CPU and runner built, before the
// power-on): a CPU family may add its own hooks to the board (Board::SetRegisterHook,
// SetTargetSpecificHandler) and memory. Unlocked access only.
using BoardExtension = std::function<void(Board& board)>;

void SetFlashFactory(FlashFactory factory);  // an empty function removes it
FlashFactory GetFlashFactory();
void SetRoutineRunnerFactory(RoutineRunnerFactory factory);
RoutineRunnerFactory GetRoutineRunnerFactory();
// A runner factory for the boards of one CPU family; it takes precedence over the
// general one for those boards.
void SetFamilyRunnerFactory(CpuFamily family, RoutineRunnerFactory factory);
RoutineRunnerFactory GetFamilyRunnerFactory(CpuFamily family);

// A flash kind of its own: a [Flash...] section whose Family key equals `family`
// (compared without case) is built by `factory` instead of the lane-wired chips.
void RegisterFlashFamily(const std::string& family, FlashFactory factory);
FlashFactory FindFlashFamily(const std::string& family);
void RegisterBoardExtension(BoardExtension extension);
std::vector<BoardExtension> BoardExtensions();

struct RegisterFlashFactory {
    explicit RegisterFlashFactory(FlashFactory f) { SetFlashFactory(std::move(f)); }
};
struct RegisterRoutineRunnerFactory {
    explicit RegisterRoutineRunnerFactory(RoutineRunnerFactory f) { SetRoutineRunnerFactory(std::move(f)); }
};
struct RegisterFlashFamilyAtStart {
    RegisterFlashFamilyAtStart(const std::string& family, FlashFactory f) { RegisterFlashFamily(family, std::move(f)); }
};
struct RegisterBoardExtensionAtStart {
    explicit RegisterBoardExtensionAtStart(BoardExtension e) { RegisterBoardExtension(std::move(e)); }
};
struct RegisterFamilyRunnerFactory {
    RegisterFamilyRunnerFactory(CpuFamily family, RoutineRunnerFactory f) {
        SetFamilyRunnerFactory(family, std::move(f));
    }
};

}  // namespace sim
