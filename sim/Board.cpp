/*
 * Simulates a debug interface and the CPU behind it, answering byte-packet commands. Configuration
 * first builds a complete memory map, from RAM regions and flash banks, plus a routine runner, and
 * only then swaps them in and powers the board on. Each DoCommand call waits out the configured
 * latency, which Cancel can cut short, then takes mutex_, polls the CPU, applies any injected
 * faults, dispatches to Handle, echoes the command and logs it. The host must open the link (0xF0)
 * and initialise the interface (0x10 or 0x1A) before target commands succeed. The test-access and
 * fault setters take the same mutex, so they never interleave with a command.
 */
#include "Board.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>

#include "Deadline.h"
#include "Plugins.h"

namespace sim {
namespace {

constexpr uint32_t kLatencySpinUs = 300;  // the last part of a call's latency is spun, not slept
// Upper bound on log entries; AppendLog drops the oldest entries once this or the byte limit is
// passed.
constexpr size_t kLogLimit = 100000;           // commands kept
// 32 << 20 is 33,554,432 bytes, counted over the logged command packets only.
constexpr size_t kLogByteLimit = size_t{32} << 20;  // bytes of packets kept

// Big-endian decode, e.g. bytes 12 34 give 0x1234.
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t BE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// Writes the low `bytes` bytes of v most significant first; higher bytes are dropped, so v=0x12345
// with bytes=2 gives 23 45.
void PutBE(uint8_t* p, uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// The only access widths the memory commands accept.
bool ValidSize(unsigned s) { return s == 1 || s == 2 || s == 4 || s == 8; }

// Keeps the trailing slash so file names can be appended directly: "/usr/lib/x.so" gives
// "/usr/lib/"; a path with no slash gives "./".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string ProgramDir() {
    char buf[4096];
    // readlink does not NUL-terminate, so the returned length n bounds the string; any failure
    // falls back to the working directory.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return "./";
    return DirectoryOf(std::string(buf, static_cast<size_t>(n)));
}

// The directory of the library (or program) this code was linked into.
std::string LibraryDir() {
    Dl_info info{};
    // dladdr on this function's own address names the object it was linked into; if that lookup
    // fails or yields no name, the program's directory is used.
    if (::dladdr(reinterpret_cast<void*>(&LibraryDir), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return ProgramDir();
    std::string path = info.dli_fname;
    // A name with no directory part cannot be turned into a directory, so the program's directory
    // stands in.
    if (path.find('/') == std::string::npos) return ProgramDir();
    return DirectoryOf(path);
}

}  // namespace

Board::Board() {
    std::string error;
    // The built-in board is expected to configure; its error text is discarded.
    ConfigureLocked(BoardConfig::Default(), error);
}

// ---------------------------------------------------------------------------
// Configuration

bool Board::ConfigureLocked(const BoardConfig& config, std::string& error) {
    // Built in a local so that any refusal below leaves the current board untouched.
    MemoryMap memory;
    for (const RamRegion& r : config.ram) {
        // Free checks that the range is not yet claimed; any overlap rejects the whole
        // configuration.
        if (!memory.Free(r.base, r.size)) {
            error = "[" + r.section + "] overlaps another region";
            return false;
        }
        memory.AddRam(r);
    }
    // Flash banks are built only when a general flash factory is registered; a section's own
    // family factory, if one exists, takes precedence over it.
    if (FlashFactory lanes = GetFlashFactory()) {
        for (const IniSection* s : config.SectionsStartingWith("Flash")) {
            std::string why;
            const FlashFactory own = FindFlashFamily(s->Get("Family"));
            std::unique_ptr<FlashBank> bank = own ? own(*s, config, why) : lanes(*s, config, why);
            if (!bank) {
                // A factory that refuses without giving a reason gets a generic message.
                error = "[" + s->name + "] " + (why.empty() ? "cannot be built" : why);
                return false;
            }
            if (!memory.Free(bank->Base(), bank->Size())) {
                error = "[" + s->name + "] overlaps another region";
                return false;
            }
            memory.AddFlash(std::move(bank));
        }
    }
    std::unique_ptr<RoutineRunner> runner;
    // A family-specific runner factory is preferred over the general one; with neither, runner_
    // stays null and the runner-dependent paths are skipped.
    if (RoutineRunnerFactory factory = GetFamilyRunnerFactory(config.family)) runner = factory(config);
    else if (RoutineRunnerFactory factory = GetRoutineRunnerFactory()) runner = factory(config);

    // From here on nothing can fail, so the new board replaces the old one as a whole.
    config_ = config;
    memory_ = std::move(memory);
    runner_ = std::move(runner);
    cpu_.Configure(config_, &memory_);
    latencyUs_ = config_.latencyUs;
    faults_ = Faults();
    // Hooks and the target-specific handler belong to the previous configuration; they are cleared
    // before the extensions run, so each extension can install its own again.
    targetSpecific_ = nullptr;
    registerHook_ = nullptr;
    memoryHook_ = nullptr;
    lastTargetSpecific_.clear();
    for (const BoardExtension& extend : BoardExtensions()) extend(*this);
    // Runs after the extensions, so a register hook they install sees the kAllRegisters
    // notification.
    PowerOnLocked();
    return true;
}

bool Board::Configure(const BoardConfig& config, std::string& error) {
    std::lock_guard lock(mutex_);
    try {
        return ConfigureLocked(config, error);  // builds everything before it replaces anything
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the regions of this board";
        return false;
    }
}

bool Board::ConfigureFile(const std::string& path, std::string& error) {
    BoardConfig c;
    // A file that fails to load leaves the board as it was.
    if (!c.Load(path, error)) return false;
    return Configure(c, error);
}

bool Board::ConfigureText(const std::string& text, std::string& error) {
    BoardConfig c;
    if (!c.Parse(text, error)) return false;
    return Configure(c, error);
}

bool Board::ConfigureDefault(std::string& error) {
    // TAMBLETS_BOARD, when set, names the board file; otherwise board.ini is searched for.
    const char* env = std::getenv("TAMBLETS_BOARD");
    // Beside the library, where an installed library's files lie (<prefix>/lib/burnhaven/
    // and <prefix>/share/burnhaven/), then beside the program.
    std::vector<std::string> dirs = {LibraryDir()};
    // E.g. "/usr/lib/burnhaven/" gives "/usr/lib/burnhaven/../../share/burnhaven/", that is
    // /usr/share/burnhaven/.
    dirs.push_back(dirs[0] + "../../share/burnhaven/");
    // Added only when different, so the same directory is not searched twice.
    if (ProgramDir() != dirs[0]) dirs.push_back(ProgramDir());
    return ConfigureSearch(env ? env : "", dirs, error);
}

bool Board::ConfigureSearch(const std::string& named, const std::vector<std::string>& dirs, std::string& error) {
    // A bare file name is looked for where board.ini would be, then taken as given (in
    // the working directory); a path is taken as given.
    const bool bare = !named.empty() && named.find('/') == std::string::npos;
    // A bare name that is found nowhere stays as given and is opened relative to the working
    // directory; an empty name with no board.ini found leaves path empty.
    std::string path = named;
    if (named.empty() || bare) {
        for (const std::string& dir : dirs) {
            const std::string candidate = dir + (bare ? named : "board.ini");
            // A candidate counts when it can be opened for reading.
            if (std::ifstream(candidate).good()) {
                path = candidate;
                break;
            }
        }
    }
    const BoardConfig builtIn = BoardConfig::Default();
    std::string ignored;
    if (path.empty()) {
        std::string where;
        for (const std::string& dir : dirs) where += (where.empty() ? "" : " or ") + dir;
        std::fprintf(stderr, "libtamblets: no board.ini in %s; using the built-in board (%s: RAM at $00100000)\n",
                     where.c_str(), builtIn.name.c_str());
        // No file at all is not an error: the built-in board is used and its result returned.
        return Configure(builtIn, error);
    }
    BoardConfig c;
    if (c.Load(path, error) && Configure(c, error)) {
        std::fprintf(stderr, "libtamblets: board file %s (%s)\n", path.c_str(), c.name.c_str());
        return true;
    }
    std::fprintf(stderr, "libtamblets: %s; using the built-in board\n", error.c_str());
    // On a bad file the built-in board is still installed, but false is returned so the caller
    // sees the file's error.
    Configure(builtIn, ignored);
    return false;
}

void Board::RegistersChanged(uint32_t number) {
    // number is one register or kAllRegisters.
    if (registerHook_) registerHook_(*this, number);
}

// With no described chain any chain is accepted; otherwise the count must match and each device
// code in the packet, starting at cmd[6], must equal the configured code truncated to a byte.
bool Board::ChainMatches(const uint8_t* cmd, uint16_t count) const {
    if (config_.chain.empty()) return true;
    if (count != config_.chain.size()) return false;
    for (size_t i = 0; i < config_.chain.size(); ++i)
        if (cmd[6 + i] != static_cast<uint8_t>(config_.chain[i].code)) return false;
    return true;
}

// Zeroes RAM and resets the CPU. The host must then open and initialise again, chain definitions
// are forgotten and the log is emptied; faults are left alone.
void Board::PowerOnLocked() {
    memory_.ZeroRam();
    cpu_.PowerOn();
    RegistersChanged(kAllRegisters);
    initialized_ = false;
    open_ = false;
    commands_ = 0;
    chainCount_ = 0;
    chainUndefined_.clear();
    log_.clear();
    logBytes_ = 0;
}

void Board::PowerOn() {
    std::lock_guard lock(mutex_);
    PowerOnLocked();
    // Unlike PowerOnLocked, a user power-on also clears injected faults (ConfigureLocked resets
    // them itself).
    faults_ = Faults();
}

// ---------------------------------------------------------------------------
// The protocol front end

bool Board::WaitOutLatency(uint64_t generation) {
    const uint32_t us = latencyUs_.load();
    // Returns true when a Cancel happened since the generation was captured, even with no latency
    // to wait.
    if (us == 0) return cancelGeneration_.load() != generation;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(us);
    auto cancelled = [&] { return cancelGeneration_.load() != generation; };
    // A timed wait wakes late by up to a few hundred microseconds: sleep until shortly
    // before the deadline, then spin to it, so a call takes its latency and no more.
    // (A latency shorter than the spin is spun whole.)
    return WaitUntilDeadline(
        deadline, std::chrono::microseconds(kLatencySpinUs), [] { return Clock::now(); },
        [&](Clock::time_point until) {
            std::unique_lock lock(waitMutex_);
            // The predicate makes a cancel end the sleep early; wait_until then returns true.
            return waitCv_.wait_until(lock, until, cancelled);
        },
        cancelled, [] { std::this_thread::yield(); });
}

// The generation is bumped under waitMutex_ so a waiter cannot test the predicate and then sleep
// past the notification; every call that captured an older generation reports cancelled.
void Board::Cancel() {
    {
        std::lock_guard lock(waitMutex_);
        ++cancelGeneration_;
    }
    waitCv_.notify_all();
}

// Priority is power fault 0x08, then cable fault 0x10, then uninitialised 0x80, then run state.
// staleStopped makes a still-running CPU report 4, the stopped code.
uint8_t Board::StatusByte(bool staleStopped) const {
    if (faults_.power) return 0x08;
    if (faults_.cable) return 0x10;
    if (!initialized_) return 0x80;
    switch (cpu_.State()) {
        case RunState::Running: return staleStopped ? 4 : 0;
        case RunState::InReset: return 1;
        case RunState::Stopped: return 4;
    }
    return 0;
}

void Board::DoCommand(const uint8_t* cmd, uint8_t* reply) {
    // Nothing the board does may end its host: whatever goes wrong inside becomes an
    // error reply the link reports.
    try {
        DoCommandUnguarded(cmd, reply);
    } catch (...) {
        // An exception thrown under the board's lock has already released it through unwinding, so
        // the lock can be taken again here for the status.
        reply[0] = cmd[0];
        reply[1] = cmd[1];
        reply[3] = kErrInternal;
        try {
            std::lock_guard lock(mutex_);
            reply[2] = StatusByte(false);
        } catch (...) {
            // If even locking throws, 0x80 (uninitialised) is reported as the status.
            reply[2] = 0x80;
        }
    }
}

void Board::DoCommandUnguarded(const uint8_t* cmd, uint8_t* reply) {
    // A cancel from the moment the call came in counts, also one that lands before a wait
    // has begun.
    const uint64_t generation = cancelGeneration_.load();
    bool cancelled = WaitOutLatency(generation);
    // A target-specific command also waits the runner's own delay, but only when no handler is
    // installed, because an installed handler overrides the runner.
    if (cmd[1] == 0xE0 && !cancelled) {
        // The target's own time for a target-specific command.
        uint32_t delay = 0;
        {
            std::lock_guard lock(mutex_);
            // The declared payload length is clamped so the runner never reads past the packet
            // buffer.
            const size_t len = std::min<size_t>(BE16(&cmd[2]), kBufferSize - 4);
            if (runner_ && !targetSpecific_) delay = runner_->TargetSpecificDelayUs(&cmd[4], len);
        }
        if (delay) {
            std::unique_lock lock(waitMutex_);
            // Waited outside mutex_ so other calls and test access are not blocked; returns true
            // if a Cancel arrives during the delay.
            cancelled = waitCv_.wait_for(lock, std::chrono::microseconds(delay),
                                         [&] { return cancelGeneration_.load() != generation; });
        }
    }

    std::lock_guard lock(mutex_);
    ++commands_;
    // Every call is a status poll.
    const bool stale = cpu_.Poll(runner_.get());
    memory_.Tick();

    LogEntry entry;
    entry.seq = commands_;
    const uint8_t code = cmd[1];
    // Busy replies: a positive count answers that many commands busy, while -1 from FaultBusy
    // stays busy until cleared. Only bytes 2 and 3 of the reply are written, and the command does
    // nothing.
    if (faults_.busy != 0) {
        // The interface has not answered: only the busy status is there.
        if (faults_.busy > 0) --faults_.busy;
        reply[2] = 250;
        reply[3] = 0;
        entry.command.assign(cmd, cmd + 2);
        entry.status = 250;
        AppendLog(std::move(entry));
        return;
    }

    bool injected = false;
    uint8_t injectedError = 0;
    // Counts down once per command, so nth=3 fails the third command; after firing, or when set to
    // 0, it stays off.
    if (faults_.errorOnCommand > 0 && --faults_.errorOnCommand == 0) {
        injected = true;
        injectedError = faults_.errorOnCommandCode;
    }
    // A cancel wins over an injected error: the reply carries the timeout code.
    if (cancelled) {
        injected = true;
        injectedError = kErrTimeout;
    }
    // An injected error skips Handle entirely, so the command has no effect on the board.
    if (injected) {
        reply[1] = code;
        reply[2] = StatusByte(stale);
        reply[3] = injectedError;
        entry.command.assign(cmd, cmd + 2);
    } else {
        Handle(cmd, reply, entry, stale);
    }
    // code is 0..255, so a noEcho value outside that range never matches; a match leaves reply
    // byte 0 unwritten.
    if (static_cast<int>(code) == faults_.noEcho) {
        entry.echoed = false;
    } else {
        reply[0] = cmd[0];
        reply[1] = code;
        entry.echoed = true;
        entry.echo = code;
    }
    // Taken after handling, so the log records exactly what the reply carries.
    entry.status = reply[2];
    entry.error = reply[3];
    AppendLog(std::move(entry));
}

uint64_t Board::GetAddress(const uint8_t* p) const {
    uint64_t a = 0;
    // addressBytes bytes, most significant first, then masked; e.g. 4 bytes 00 10 00 00 give
    // 0x00100000.
    for (int i = 0; i < config_.addressBytes; ++i) a = (a << 8) | p[i];
    return a & config_.addressMask;
}

uint8_t Board::MemoryError(uint64_t addr, size_t count) {
    // Per-address faults hit when any faulted address lies in [addr, addr+count); the subtraction
    // form cannot overflow at the top of the address space.
    for (const auto& [a, e] : faults_.errorAt)
        if (a >= addr && a - addr < count) return e;
    Faults& f = faults_;
    // The window [accessLow, accessHigh) is armed only when low < high; an access hits if its last
    // byte, addr+count-1, reaches low. E.g. skip=1 with count=2: the first hit passes, the next
    // two fail, then the window is cleared.
    if (f.accessLow < f.accessHigh && count > 0 && addr < f.accessHigh && addr + (count - 1) >= f.accessLow) {
        if (f.accessSkip > 0) {
            --f.accessSkip;
            return 0;
        }
        if (!f.accessCable) {
            const uint8_t error = f.accessError;
            // A count of 0 keeps the window failing forever.
            if (f.accessCount > 0 && --f.accessCount == 0) f.accessLow = f.accessHigh = 0;
            return error;
        }
        // A cable-mode hit disconnects the cable for good and disarms the window, so every later
        // target command fails with the cable error.
        f.accessLow = f.accessHigh = 0;
        f.cable = true;
        return kErrCableDisconnected;
    }
    return 0;
}

uint8_t Board::ReadMemory(uint64_t addr, uint8_t* out, size_t count, unsigned size) {
    // A faulted read returns before touching out, leaving the reply bytes as they were.
    if (uint8_t e = MemoryError(addr, count)) return e;
    return memory_.Read(addr, out, count, size);
}

uint8_t Board::WriteMemory(uint64_t addr, const uint8_t* data, size_t count, unsigned size) {
    if (uint8_t e = MemoryError(addr, count)) return e;
    const uint8_t error = memory_.Write(addr, data, count, size);
    // The memory hook runs only after a write that succeeded.
    if (error == 0 && memoryHook_) memoryHook_(*this, addr, count);
    return error;
}

void Board::Handle(const uint8_t* cmd, uint8_t* reply, LogEntry& log, bool stale) {
    const uint8_t prefix = cmd[0];
    const uint8_t code = cmd[1];
    // Only the bytes counted here are logged, truncated to the buffer size, so each case sets
    // length before any early exit.
    size_t length = 2;  // bytes of the packet read, for the log
    uint8_t error = kErrNone;
    const int ab = config_.addressBytes;

    // Every path ends here and fills status, error and log; the echo bytes are written by the
    // caller.
    auto finish = [&]() {
        reply[2] = StatusByte(stale);
        reply[3] = error;
        log.command.assign(cmd, cmd + std::min(length, kBufferSize));
    };

    // Commands the interface answers itself, always with the fixed prefix.
    const bool interfaceCommand = code == 0xF0 || code == 0x02 || code == 0x1C || code == 0x10 ||
                                  code == 0x11 || code == 0x1A || code == 0x1F;
    if (interfaceCommand && prefix != 0x55) {
        error = kErrInvalidParameter;
        return finish();
    }
    // A CPU command's prefix is 0x55 plus the CPU's chain position, e.g. 0x57 for chainIndex 2.
    if (!interfaceCommand && prefix != static_cast<uint8_t>(0x55 + config_.chainIndex)) {
        // No CPU sits at that position of the scan chain.
        error = kErrInvalidParameter;
        return finish();
    }
    // Until the host has opened the connection (and again after it closed it) only the
    // open and close commands are answered.
    if (!open_ && code != 0xF0 && code != 0x1C) {
        length = 2;
        error = kErrNotOpen;
        return finish();
    }
    // A described chain must be known whole before its CPU is reached.
    if (!interfaceCommand && std::find(chainUndefined_.begin(), chainUndefined_.end(), true) != chainUndefined_.end()) {
        error = kErrInvalidParameter;
        return finish();
    }
    // Commands that reach the target need power, the cable and an initialised interface.
    auto targetReachable = [&]() {
        // Checked in this order, so a power fault hides a cable fault, which hides an
        // uninitialised interface.
        if (faults_.power) error = kErrPowerFailed;
        else if (faults_.cable) error = kErrCableDisconnected;
        else if (!initialized_) error = kErrNotInitialized;
        return error == kErrNone;
    };
    // Register and memory access need the CPU under debug control.
    auto cpuStopped = [&]() {
        if (!targetReachable()) return false;
        if (cpu_.State() != RunState::Stopped) error = kErrProcessorRunning;
        return error == kErrNone;
    };

    switch (code) {
        case 0x00:  // status poll
            length = 3;
            // The status poll works before initialisation; only power and cable faults make it
            // fail.
            if (faults_.power) error = kErrPowerFailed;
            else if (faults_.cable) error = kErrCableDisconnected;
            break;
        case 0x01:  // interface and driver version (also the checksummed driver query)
            length = 3;
            PutBE(&reply[4], config_.interfaceVersion, 2);
            reply[6] = 0;
            reply[7] = 0;
            {
                // A non-negative fault version overrides the configured one. It is split into two
                // bytes: 301 gives 150 and 151, and the fault cap of 510 gives 255 and 255.
                const int v = faults_.driverVersion >= 0 ? faults_.driverVersion : config_.driverVersion;
                reply[8] = static_cast<uint8_t>(v / 2);
                reply[9] = static_cast<uint8_t>(v - v / 2);
            }
            break;
        case 0xE1:  // interface type (checksummed driver query)
            length = 3;
            // The two bytes must sum to 0 mod 256; with code 0xE1 that needs cmd[2] = 0x1F.
            if (static_cast<uint8_t>(cmd[1] + cmd[2]) != 0) {
                error = kErrChecksum;
                break;
            }
            reply[4] = config_.interfaceType;
            break;
        case 0xF0: {  // open
            length = 3;
            connectionCode_ = cmd[2];
            // Code 0x40 carries two length-prefixed strings, the address and then the port: ipLen
            // 9 and portLen 4 make a packet of 5+9+4 = 18 bytes.
            if (connectionCode_ == 0x40) {
                const size_t ipLen = cmd[3];
                const size_t portLen = cmd[4 + ipLen];
                length = 5 + ipLen + portLen;
                if (ipLen == 0 || portLen == 0) error = kErrInvalidParameter;
            }
            // The link opens only when the packet was accepted.
            if (error == kErrNone) open_ = true;
            break;
        }
        case 0x02:  // serial baud rate
            length = 6;
            baud_ = BE32(&cmd[2]);
            // The rate is stored even when it is refused.
            if (baud_ == 0) error = kErrInvalidParameter;
            break;
        case 0x1C:  // close
            // Closing does not clear initialised_; only a power-on does.
            open_ = false;
            break;
        case 0x10: {  // initialise for one CPU
            length = 5;
            // The divisor is stored before any check, so it also changes on a refused init.
            divisor_ = BE16(&cmd[2]);
            if (faults_.power) error = kErrPowerFailed;
            else if (faults_.cable) error = kErrCableDisconnected;
            else if (config_.cpuType >= 0 && cmd[4] != static_cast<uint8_t>(config_.cpuType)) error = kErrInvalidCpu;
            else if (config_.chainIndex != 0 || config_.chain.size() > 1)
                error = kErrInvalidParameter;  // the CPU sits on a chain
            else {
                initialized_ = true;
                chainCount_ = 1;
            }
            break;
        }
        case 0x11:
            length = 4;
            // Stored with no check and no reply data.
            speed_ = BE16(&cmd[2]);
            break;
        case 0x12:  // status mask (the status bits in force), then zeroed error counters
            if (!targetReachable()) break;
            reply[4] = StatusByte(stale);
            // 18 bytes: nine 16-bit counters, all zero, at reply[5..22].
            std::memset(&reply[5], 0, 18);  // nine 16-bit error counters
            break;
        case 0x14:
            length = 3;
            if (targetReachable()) functionCode_ = cmd[2];
            break;
        case 0x15:
            length = 4;
            if (targetReachable()) controlFlags_ = BE16(&cmd[2]);
            break;
        case 0x16:
            length = 6;
            if (targetReachable()) registerBuffer_ = BE32(&cmd[2]);
            break;
        case 0x18:
            length = 3;
            if (targetReachable()) targetOption_ = cmd[2];
            break;
        case 0x1A: {  // initialise a scan chain
            const uint16_t count = BE16(&cmd[4]);
            // On a count refusal only the 6-byte header is logged; otherwise the device codes that
            // follow are included.
            length = 6;
            divisor_ = BE16(&cmd[2]);
            if (count < 1 || count > 201) {
                error = kErrInvalidParameter;
                break;
            }
            length = 6u + count;
            if (faults_.power) error = kErrPowerFailed;
            else if (faults_.cable) error = kErrCableDisconnected;
            else if (config_.chainIndex >= count) error = kErrInvalidParameter;
            else if (config_.cpuType >= 0 && cmd[6 + config_.chainIndex] != static_cast<uint8_t>(config_.cpuType))
                error = kErrInvalidCpu;
            else if (!ChainMatches(cmd, count))
                error = kErrInvalidParameter;  // not the chain this board has
            else {
                initialized_ = true;
                chainCount_ = count;
                // Devices defined once stay defined when the chain is initialised again
                // (at another clock) until the board is powered off.
                if (chainUndefined_.empty()) {
                    chainUndefined_.assign(config_.chain.size(), false);
                    // Code 255 marks a device the host must define with 0x1F before CPU commands
                    // pass.
                    for (size_t i = 0; i < config_.chain.size(); ++i) chainUndefined_[i] = config_.chain[i].code == 255;
                }
            }
            break;
        }
        case 0x1F: {
            length = 12;
            const uint16_t index = BE16(&cmd[2]);
            // With a described chain, the device must be an undefined one (code 255) and the IR
            // length at cmd[4] and the bypass length at cmd[10] must match; bytes 6 to 9 are not
            // checked. With no described chain any valid index is accepted and changes nothing.
            if (!initialized_ || index >= chainCount_) {
                error = kErrInvalidParameter;
            } else if (!config_.chain.empty()) {
                const BoardConfig::ChainDevice& d = config_.chain[index];
                if (d.code != 255 || BE16(&cmd[4]) != d.irLength || BE16(&cmd[10]) != d.bypassLength)
                    error = kErrInvalidParameter;
                else
                    chainUndefined_[index] = false;
            }
            break;
        }
        case 0x20:  // run from PC
        case 0x21:  // run from address
            // For 0x21 the address follows the code, so the logged packet grows by addressBytes.
            if (code == 0x21) length = 2u + ab;
            if (!targetReachable()) break;
            if (cpu_.State() == RunState::Running) {
                error = kErrProcessorRunning;
                break;
            }
            if (cpu_.State() == RunState::InReset) {
                error = 5;  // "Target Being Held in Reset"
                break;
            }
            // The address becomes the PC before the CPU is started.
            if (code == 0x21) cpu_.SetReg(static_cast<int>(cpu_.PcRegister()), GetAddress(&cmd[2]));
            cpu_.Run(runner_.get());
            // The status in this reply reflects the new run state rather than the poll taken
            // before handling.
            stale = false;
            break;
        case 0x22:
            if (targetReachable()) cpu_.Stop();
            // Cleared even when the target was unreachable.
            stale = false;
            break;
        case 0x23:
            if (targetReachable()) {
                cpu_.ResetAndRun();
                RegistersChanged(kAllRegisters);
            }
            stale = false;
            break;
        case 0x24:
            if (targetReachable()) {
                // resetPolls is passed on to the CPU model.
                cpu_.ResetAndHalt(config_.resetPolls);
                RegistersChanged(kAllRegisters);
            }
            stale = false;
            break;
        case 0x25:
            if (cpuStopped()) cpu_.Step();
            break;
        case 0x30: {  // read registers
            length = 6;
            const uint32_t first = BE16(&cmd[2]);
            const uint32_t last = BE16(&cmd[4]);
            if (!cpuStopped()) break;
            const unsigned w = cpu_.RegisterWidth();
            // At most 256 bytes of values are returned, e.g. 64 registers when they are 4 bytes
            // wide.
            if (last < first || (last - first + 1) * w > 256) {
                error = kErrInvalidParameter;
                break;
            }
            // Every register number is checked before any value is written into the reply.
            for (uint32_t n = first; n <= last; ++n)
                if (!cpu_.HasRegister(n)) error = kErrInvalidRegister;
            if (error) break;
            size_t at = 5;
            for (uint32_t n = first; n <= last; ++n, at += w) PutBE(&reply[at], cpu_.Reg(static_cast<int>(n)), w);
            reply[4] = static_cast<uint8_t>((last - first + 1) * w);
            break;
        }
        case 0x31: {  // write registers
            const uint32_t first = BE16(&cmd[2]);
            const unsigned bytes = cmd[4];
            length = 5u + bytes;
            if (!cpuStopped()) break;
            // Values are register-wide; a 64-bit CPU also takes 32-bit values.
            unsigned w = cpu_.RegisterWidth();
            // E.g. a 64-bit CPU sent 12 bytes: 12 % 8 != 0, so the width becomes 4 and three
            // registers are written.
            if (bytes % w != 0) w = 4;
            if (bytes % w != 0) {
                error = kErrInvalidParameter;
                break;
            }
            const unsigned count = bytes / w;
            // All numbers are checked first, so one bad register means none are written.
            for (unsigned i = 0; i < count; ++i)
                if (!cpu_.HasRegister(first + i)) error = kErrInvalidRegister;
            if (error) break;
            for (unsigned i = 0; i < count; ++i) {
                uint64_t v = 0;
                for (unsigned j = 0; j < w; ++j) v = (v << 8) | cmd[5 + i * w + j];
                cpu_.SetReg(static_cast<int>(first + i), v);
                // The hook is told of each register individually.
                RegistersChanged(first + i);
            }
            break;
        }
        case 0x32: {  // read memory
            length = 4u + ab;
            const uint64_t addr = GetAddress(&cmd[2]);
            const unsigned size = cmd[2 + ab];
            const unsigned count = cmd[3 + ab];
            // Zeroed first, so a refused read reports no bytes.
            reply[4] = 0;
            if (!cpuStopped()) break;
            // Size, count and address must all agree, e.g. size 4 at 0x1002 is refused because
            // 0x1002 % 4 is 2.
            if (!ValidSize(size) || count % size != 0 || addr % size != 0) {
                error = kErrInvalidParameter;
                break;
            }
            error = ReadMemory(addr, &reply[5], count, size);
            if (error == kErrNone) reply[4] = static_cast<uint8_t>(count);
            break;
        }
        case 0x33: {  // write memory
            const uint64_t addr = GetAddress(&cmd[2]);
            unsigned size = cmd[2 + ab];
            // The count is the second byte after the size; the byte right after the size is not
            // read.
            const unsigned count = cmd[4 + ab];
            length = 5u + ab + count;
            if (!cpuStopped()) break;
            if (size == 0) size = 1;  // a plain byte stream
            if (!ValidSize(size) || count % size != 0 || addr % size != 0) {
                error = kErrInvalidParameter;
                break;
            }
            error = WriteMemory(addr, &cmd[5 + ab], count, size);
            break;
        }
        case 0x34: {  // fill target RAM
            length = 15;
            // Fill takes a fixed 4-byte address, whatever addressBytes is, and masks it.
            const uint64_t addr = BE32(&cmd[2]) & config_.addressMask;
            const uint32_t value = BE32(&cmd[6]);
            const uint32_t bytes = BE32(&cmd[10]);
            const unsigned width = cmd[14];
            if (!cpuStopped()) break;
            if ((width != 1 && width != 2 && width != 4) || bytes % width != 0 || addr % width != 0) {
                error = kErrInvalidParameter;
                break;
            }
            uint8_t pattern[4];
            for (unsigned i = 0; i < width; ++i) {
                // E.g. value 0x11223344 with width 2 gives bytes 33 44 on a big-endian board and
                // 44 33 on a little-endian one.
                const unsigned shift = config_.bigEndian ? 8 * (width - 1 - i) : 8 * i;
                pattern[i] = static_cast<uint8_t>(value >> shift);
            }
            // The whole range must lie in mapped memory first. After that, a fault stops the loop
            // with the earlier units already written.
            if (!memory_.Covered(addr, bytes)) {
                error = kErrBusError;
                break;
            }
            for (uint64_t off = 0; off < bytes && error == kErrNone; off += width)
                error = WriteMemory(addr + off, pattern, width, width);
            break;
        }
        case 0x40: {  // write a block
            const uint64_t addr = GetAddress(&cmd[2]);
            unsigned size = cmd[2 + ab];
            // Layout: prefix, code, address, size, two unread bytes, a 16-bit length, then the
            // data at header; e.g. addressBytes 4 gives header 11.
            const size_t header = 7u + ab;
            const size_t len = BE16(&cmd[5 + ab]);
            length = header;
            // Refused before the data is read, so only the header is logged.
            if (header + len > kBufferSize) {
                error = kErrInvalidParameter;
                break;
            }
            length = header + len;
            if (!cpuStopped()) break;
            if (size == 0) size = 1;  // a plain byte stream
            if (!ValidSize(size) || len % size != 0 || addr % size != 0) {
                error = kErrInvalidParameter;
                break;
            }
            error = WriteMemory(addr, &cmd[header], len, size);
            break;
        }
        case 0x41: {  // read a block
            length = 6u + ab;
            const uint64_t addr = GetAddress(&cmd[2]);
            unsigned size = cmd[2 + ab];
            const size_t len = BE16(&cmd[4 + ab]);
            const size_t header = 6u + ab;  // status bytes, address echo, length
            // The reply echoes the address at reply[4], with the length after it zeroed, so a
            // refusal reports 0 bytes.
            PutBE(&reply[4], addr, ab);
            reply[4 + ab] = 0;
            reply[5 + ab] = 0;
            if (!cpuStopped()) break;
            // The reply has to hold the header plus the data; otherwise the buffer-full error is
            // returned.
            if (header + len > kBufferSize) {
                error = kErrBufferFull;
                break;
            }
            if (size == 0) size = 1;
            if (!ValidSize(size) || len % size != 0 || addr % size != 0) {
                error = kErrInvalidParameter;
                break;
            }
            error = ReadMemory(addr, &reply[header], len, size);
            // A short-read fault lowers only the reported length, never the data read: len 64 with
            // shortRead 16 reports 48, and shortRead of at least len reports 0.
            if (error == kErrNone) PutBE(&reply[4 + ab], len - std::min<size_t>(len, faults_.shortRead), 2);
            break;
        }
        case 0xE0: {  // target-specific escape
            const size_t len = BE16(&cmd[2]);
            if (4 + len > kBufferSize) {
                error = kErrInvalidParameter;
                length = 4;
                break;
            }
            length = 4 + len;
            if (!targetReachable()) break;
            // Recorded before handling, so it holds the payload even when the handler then fails.
            lastTargetSpecific_.assign(&cmd[4], &cmd[4] + len);
            // An installed handler takes precedence over the runner; with neither, the command
            // succeeds with no reply payload.
            if (targetSpecific_) error = targetSpecific_(*this, &cmd[4], len, &reply[4], kBufferSize - 4);
            else if (runner_) runner_->TargetSpecific(cpu_, &cmd[4], len, &reply[4], kBufferSize - 4, error);
            break;
        }
        default:
            error = kErrUnknownCommand;
            break;
    }
    finish();
}

void Board::AppendLog(LogEntry&& entry) {
    // Logging switched off drops entries, and neither counter changes.
    if (!logOn_) return;
    logBytes_ += entry.command.size();
    log_.push_back(std::move(entry));
    // Oldest entries go until both limits hold, but the newest entry is always kept, even if it
    // alone exceeds the byte limit.
    while (log_.size() > kLogLimit || (logBytes_ > kLogByteLimit && log_.size() > 1)) {
        logBytes_ -= log_.front().command.size();
        log_.pop_front();
    }
}

// ---------------------------------------------------------------------------
// Test access

bool Board::Peek(uint64_t addr, uint8_t* out, size_t len) {
    std::lock_guard lock(mutex_);
    // Goes straight to the memory map, skipping fault injection and the memory hook.
    return memory_.Peek(addr, out, len);
}

bool Board::Poke(uint64_t addr, const uint8_t* data, size_t len) {
    std::lock_guard lock(mutex_);
    return memory_.Poke(addr, data, len);
}

bool Board::GetRegister(uint32_t number, uint64_t& value) {
    std::lock_guard lock(mutex_);
    if (!cpu_.HasRegister(number)) return false;
    value = cpu_.Reg(static_cast<int>(number));
    return true;
}

bool Board::SetRegister(uint32_t number, uint64_t value) {
    std::lock_guard lock(mutex_);
    if (!cpu_.HasRegister(number)) return false;
    // Unlike the 0x31 command, this does not call the register hook.
    cpu_.SetReg(static_cast<int>(number), value);
    return true;
}

uint8_t Board::Status() {
    std::lock_guard lock(mutex_);
    return StatusByte(false);
}

RunState Board::CpuState() {
    std::lock_guard lock(mutex_);
    return cpu_.State();
}

Board::LinkInfo Board::Link() {
    std::lock_guard lock(mutex_);
    // A snapshot of the link settings last sent by the host; a refused open or baud command may
    // still have changed them.
    return LinkInfo{connectionCode_, divisor_, baud_, open_};
}

uint64_t Board::CommandCount() {
    std::lock_guard lock(mutex_);
    return commands_;
}

size_t Board::LogCount() {
    std::lock_guard lock(mutex_);
    return log_.size();
}

size_t Board::LogBytes() {
    std::lock_guard lock(mutex_);
    return logBytes_;
}

bool Board::LogAt(size_t index, LogEntry& entry) {
    std::lock_guard lock(mutex_);
    if (index >= log_.size()) return false;
    // A copy, so the caller keeps it after the log moves on.
    entry = log_[index];
    return true;
}

std::vector<LogEntry> Board::Log() {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

void Board::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
    logBytes_ = 0;
}

void Board::EnableLog(bool on) {
    std::lock_guard lock(mutex_);
    logOn_ = on;
}

void Board::FaultErrorOnCommand(uint32_t nth, uint8_t error) {
    std::lock_guard lock(mutex_);
    faults_.errorOnCommand = nth;
    faults_.errorOnCommandCode = error;
}

void Board::FaultErrorAtAddress(uint64_t address, uint8_t error) {
    std::lock_guard lock(mutex_);
    auto& v = faults_.errorAt;
    // Any earlier fault at the same address is replaced; error 0 just removes it.
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& p) { return p.first == address; }), v.end());
    if (error) v.emplace_back(address, error);
}

void Board::FaultOnAccess(uint64_t low, uint64_t high, uint32_t skip, uint32_t count, bool cable, uint8_t error) {
    std::lock_guard lock(mutex_);
    faults_.accessLow = low;
    faults_.accessHigh = high;
    faults_.accessSkip = skip;
    faults_.accessCount = count;
    faults_.accessCable = cable;
    faults_.accessError = error;
}

void Board::FaultBusy(int32_t replies) {
    std::lock_guard lock(mutex_);
    // Any negative count is stored as -1, which stays busy until cleared.
    faults_.busy = replies < 0 ? -1 : replies;
}

void Board::FaultCableDisconnected(bool on) {
    std::lock_guard lock(mutex_);
    faults_.cable = on;
}

void Board::FaultPowerFailed(bool on) {
    std::lock_guard lock(mutex_);
    faults_.power = on;
}

void Board::FaultNoEcho(int code) {
    std::lock_guard lock(mutex_);
    faults_.noEcho = code;
}

void Board::FaultShortRead(uint32_t bytes) {
    std::lock_guard lock(mutex_);
    faults_.shortRead = bytes;
}

void Board::FaultDriverVersion(int version) {
    std::lock_guard lock(mutex_);
    // Capped at 510 so that both halves of the split version fit in a byte.
    faults_.driverVersion = version > 510 ? 510 : version;
}

void Board::ClearFaults() {
    std::lock_guard lock(mutex_);
    faults_ = Faults();
}

void Board::SetRoutineRunner(std::unique_ptr<RoutineRunner> runner) {
    std::lock_guard lock(mutex_);
    // Replaces the runner until the next Configure, which builds its own.
    runner_ = std::move(runner);
}

void Board::SetRegisterHook(RegisterHook hook) {
    std::lock_guard lock(mutex_);
    registerHook_ = std::move(hook);
}

void Board::SetTargetSpecificHandler(TargetSpecificHandler handler) {
    std::lock_guard lock(mutex_);
    targetSpecific_ = std::move(handler);
}

std::vector<uint8_t> Board::LastTargetSpecific() {
    std::lock_guard lock(mutex_);
    return lastTargetSpecific_;
}

// Created on first use; the static initialiser runs exactly once even with concurrent callers, and
// the board is never destroyed.
Board& GlobalBoard() {
    static Board* board = [] {
        auto* b = new Board();  // lives as long as the library
        std::string error;
        b->ConfigureDefault(error);  // says on standard error which board is in use
        return b;
    }();
    return *board;
}

}  // namespace sim
