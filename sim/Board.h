#pragma once
// The simulated board: the protocol front end of the debug interface in front of the
// memory map and the CPU core. DoCommand takes one command packet and writes its
// reply (byte 1 echo, byte 2 status, byte 3 error, data from byte 4) exactly as the
// command link reads it; it is safe to call from several threads.
//
// Status byte: $08 power failed, $10 cable disconnected, $80 before the interface is
// initialised, else the CPU: 0 running, 4 stopped, 1 held in reset. A failed command
// always carries an error byte the link reports (never 0, 6 or 22).
//
// Every call is one status poll: before the command is handled a running routine
// advances one poll, a reset hold counts down and every flash bank ticks.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BoardConfig.h"
#include "CpuCore.h"
#include "Hooks.h"
#include "MemoryMap.h"

namespace sim {

// Size the board assumes for the command and reply buffers of its callers.
constexpr size_t kBufferSize = 16501;

// Error bytes the board answers with.
enum : uint8_t {
    kErrNone = 0,
    kErrPowerFailed = 2,
    kErrCableDisconnected = 3,
    kErrInvalidRegister = 9,
    kErrProcessorRunning = 12,
    kErrUnknownCommand = 13,
    kErrChecksum = 18,
    kErrInvalidParameter = 20,
    kErrInternal = 21,        // "Internal Processing Error": the board itself failed
    kErrInvalidCpu = 23,
    kErrNotInitialized = 24,  // "BDM Error": the interface has not been initialised
    kErrNotOpen = 24,         // "BDM Error": the connection has not been opened (or was closed)
    kErrBufferFull = 25,
    kErrTimeout = 30,         // the call was cancelled
};

struct LogEntry {
    uint64_t seq = 0;              // 1 for the first command since power-on
    std::vector<uint8_t> command;  // the packet as the board read it
    bool echoed = false;           // false when no echo was written (busy, no-echo fault)
    uint8_t echo = 0;
    uint8_t status = 0;
    uint8_t error = 0;
};

class Board {
public:
    Board();  // the built-in default board
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Configuration (each also powers the board on afresh and clears faults and log).
    bool Configure(const BoardConfig& config, std::string& error);
    bool ConfigureFile(const std::string& path, std::string& error);
    bool ConfigureText(const std::string& text, std::string& error);
    // The board file named by $TAMBLETS_BOARD (a bare file name is looked for in the
    // directories below first), else board.ini beside the library, else in the
    // installed share directory, else in the program's directory, else the built-in
    // default; standard error says which. False (with the default in force) when the
    // file found cannot be used.
    bool ConfigureDefault(std::string& error);
    // The same with the named file (empty: none) and the directories (each ending in
    // '/') given.
    bool ConfigureSearch(const std::string& named, const std::vector<std::string>& dirs, std::string& error);
    void PowerOn();  // power cycle with the current configuration: RAM cleared, flash kept
    const BoardConfig& Config() const { return config_; }

    void DoCommand(const uint8_t* command, uint8_t* reply);
    void Cancel();  // wakes every call waiting out its latency; they fail with error 30

    // ---- Test access ----
    bool Peek(uint64_t addr, uint8_t* out, size_t len);
    bool Poke(uint64_t addr, const uint8_t* data, size_t len);
    bool GetRegister(uint32_t number, uint64_t& value);
    bool SetRegister(uint32_t number, uint64_t value);
    uint8_t Status();  // what the next reply's status would read before its poll
    RunState CpuState();
    uint64_t CommandCount();
    // What the link last opened and set: interface code of the open packet, debug clock
    // divisor of the last initialisation, serial baud rate, and whether it is open.
    struct LinkInfo {
        uint8_t interfaceCode = 0;
        uint16_t divisor = 0;
        uint32_t baud = 0;
        bool open = false;
    };
    LinkInfo Link();

    size_t LogCount();
    bool LogAt(size_t index, LogEntry& entry);
    std::vector<LogEntry> Log();
    void ClearLog();
    void EnableLog(bool on);  // the log keeps the last 100000 commands, at most 32 MB of packets
    size_t LogBytes();        // bytes of the packets the log holds

    void SetLatencyUs(uint32_t us) { latencyUs_ = us; }
    uint32_t LatencyUs() const { return latencyUs_; }

    // ---- Fault injection ----
    void FaultErrorOnCommand(uint32_t nth, uint8_t error);   // nth call from now (1 = next); 0 off
    void FaultErrorAtAddress(uint64_t address, uint8_t error);  // error 0 removes it
    // Accesses touching [low, high), after `skip` of them, carry `error` (`count` of
    // them, 0 every one), or the first pulls the cable.
    void FaultOnAccess(uint64_t low, uint64_t high, uint32_t skip, uint32_t count, bool cable, uint8_t error);
    void FaultBusy(int32_t replies);      // -1 every reply busy, N the next N replies, 0 off
    void FaultCableDisconnected(bool on);
    void FaultPowerFailed(bool on);
    void FaultNoEcho(int code);           // replies to this command code carry no echo; -1 off
    void FaultDriverVersion(int version); // -1: the board file's version
    void FaultShortRead(uint32_t bytes);  // block-read replies ($41) carry this many bytes fewer; 0 off
    void ClearFaults();

    // ---- Plug-ins ----
    void SetRoutineRunner(std::unique_ptr<RoutineRunner> runner);
    // Handler of the target-specific command $E0: gets the payload, may write reply
    // data from reply[4] (at most `room` bytes) and returns the error byte.
    using TargetSpecificHandler = std::function<uint8_t(Board&, const uint8_t* payload, size_t len,
                                                        uint8_t* replyData, size_t room)>;
    void SetTargetSpecificHandler(TargetSpecificHandler handler);
    // Called under the board's lock after the debug interface wrote a register
    // (its number) and after every reset of the registers (kAllRegisters). A board
    // extension sets it during configuration with registerHook() (no lock taken).
    static constexpr uint32_t kAllRegisters = 0xFFFFFFFFu;
    using RegisterHook = std::function<void(Board&, uint32_t number)>;
    void SetRegisterHook(RegisterHook hook);
    RegisterHook& registerHook() { return registerHook_; }
    // Called under the board's lock after the debug interface wrote memory without a
    // fault ([addr, addr + count)): a register block whose base register lies in
    // memory moves when it is written. Set by a board extension with memoryHook().
    using MemoryHook = std::function<void(Board&, uint64_t addr, size_t count)>;
    MemoryHook& memoryHook() { return memoryHook_; }
    TargetSpecificHandler& targetSpecificHandler() { return targetSpecific_; }
    std::vector<uint8_t> LastTargetSpecific();

    // Runs f(board) under the board's lock (for plug-ins and their test hooks).
    template <class F>
    auto WithLock(F&& f) {
        std::lock_guard lock(mutex_);
        return f(*this);
    }
    // Unlocked access: only inside WithLock or a handler.
    MemoryMap& Memory() { return memory_; }
    CpuCore& Cpu() { return cpu_; }
    RoutineRunner* Runner() { return runner_.get(); }

private:
    struct Faults {
        uint32_t errorOnCommand = 0;  // countdown
        uint8_t errorOnCommandCode = 0;
        std::vector<std::pair<uint64_t, uint8_t>> errorAt;
        int32_t busy = 0;
        bool cable = false;
        bool power = false;
        int noEcho = -1;
        int driverVersion = -1;
        uint32_t shortRead = 0;
        // Accesses in [accessLow, accessHigh) fail (empty: none).
        uint64_t accessLow = 0, accessHigh = 0;
        uint32_t accessSkip = 0;   // accesses still let through
        uint32_t accessCount = 0;  // failures left (0: no end)
        bool accessCable = false;
        uint8_t accessError = 0;
    };

    bool ConfigureLocked(const BoardConfig& config, std::string& error);
    void PowerOnLocked();
    // The codes of an InitializeTargetChain packet against the board's [Chain].
    bool ChainMatches(const uint8_t* cmd, uint16_t count) const;
    void RegistersChanged(uint32_t number);
    uint8_t StatusByte(bool staleStopped) const;
    void DoCommandUnguarded(const uint8_t* cmd, uint8_t* reply);
    // True when the board was cancelled after `generation` was read (at the call's entry).
    bool WaitOutLatency(uint64_t generation);
    void Handle(const uint8_t* cmd, uint8_t* reply, LogEntry& log, bool staleStopped);
    uint8_t MemoryError(uint64_t addr, size_t count);
    uint8_t ReadMemory(uint64_t addr, uint8_t* out, size_t count, unsigned size);
    uint8_t WriteMemory(uint64_t addr, const uint8_t* data, size_t count, unsigned size);
    uint64_t GetAddress(const uint8_t* p) const;
    void AppendLog(LogEntry&& entry);

    std::mutex mutex_;
    BoardConfig config_;
    MemoryMap memory_;
    CpuCore cpu_;
    std::unique_ptr<RoutineRunner> runner_;
    TargetSpecificHandler targetSpecific_;
    RegisterHook registerHook_;
    MemoryHook memoryHook_;
    std::vector<uint8_t> lastTargetSpecific_;
    Faults faults_;
    bool initialized_ = false;
    bool open_ = false;
    uint64_t commands_ = 0;
    // Interface settings the host sent (kept for the log and for tests).
    uint32_t baud_ = 0;
    uint8_t connectionCode_ = 0;
    uint16_t divisor_ = 0;
    uint16_t speed_ = 0;
    uint16_t controlFlags_ = 0;
    uint8_t functionCode_ = 0;
    uint8_t targetOption_ = 0;
    uint32_t registerBuffer_ = 0;
    int chainCount_ = 0;
    // Devices of a described chain ([Chain]) the host still has to define ($1F).
    std::vector<bool> chainUndefined_;

    bool logOn_ = true;
    std::deque<LogEntry> log_;
    size_t logBytes_ = 0;

    std::atomic<uint32_t> latencyUs_{0};
    std::mutex waitMutex_;
    std::condition_variable waitCv_;
    std::atomic<uint64_t> cancelGeneration_{0};
};

// The process-wide board of libtamblets.so, configured by ConfigureDefault on first use.
Board& GlobalBoard();

}  // namespace sim
