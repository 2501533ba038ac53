// The exported C interface of libtamblets.so over the process-wide board.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "Board.h"
#include "SimApi.h"

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One message is shared by every exported call, and the mutex serialises reads and writes of it.
std::mutex g_error_mutex;
std::string g_last_error;

// Success clears the message, so sim_last_error describes only the latest failing configure call;
// the result is 0 or -1.
int Result(bool ok, const std::string& error) {
    std::lock_guard lock(g_error_mutex);
    g_last_error = ok ? std::string() : error;
    return ok ? 0 : -1;
}

// Every export acts on the single board GlobalBoard returns.
sim::Board& B() { return sim::GlobalBoard(); }

// Runs an exported function's body; nothing thrown inside reaches the host, the call
// answers `failed` instead.
template <class R, class F>
R Guard(R failed, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}
// Overload for bodies without a result: an exception is swallowed and the call simply returns.
template <class F>
void Guard(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

// With a null buffer the reply stays untouched.
SIM_EXPORT void do_command(uint8_t* command, uint8_t* reply) {
    if (!command || !reply) return;
    // The lambda yields true only when DoCommand returns normally; Guard turns an exception into
    // false.
    if (Guard(false, [&] {
            B().DoCommand(command, reply);
            return true;
        }))
        return;
    // The board itself could not be made: a failure the link reports.
    reply[0] = command[0];
    reply[1] = command[1];
    reply[2] = 0x80;
    reply[3] = sim::kErrInternal;
}

SIM_EXPORT int sim_configure(const char* path) {
    return Guard(-1, [&] {
        std::string error;
        // A null path loads the default configuration instead of a file.
        const bool ok = path ? B().ConfigureFile(path, error) : B().ConfigureDefault(error);
        return Result(ok, error);
    });
}

SIM_EXPORT int sim_configure_text(const char* text) {
    return Guard(-1, [&] {
        std::string error;
        // Null text is configured as empty text.
        const bool ok = B().ConfigureText(text ? text : "", error);
        return Result(ok, error);
    });
}

// Copies at most cap-1 bytes plus a terminator and returns the full length, so truncation shows: a
// 40-character message with cap 16 writes 15 and returns 40. A null out or cap 0 only queries the
// length.
SIM_EXPORT size_t sim_last_error(char* out, size_t cap) {
    std::lock_guard lock(g_error_mutex);
    if (out && cap) {
        const size_t n = std::min(cap - 1, g_last_error.size());
        std::memcpy(out, g_last_error.data(), n);
        out[n] = '\0';
    }
    return g_last_error.size();
}

// -1 when the section or key is missing, 0 when found even with a null out, so the call doubles as
// an existence check; the lookup runs under the board's lock.
SIM_EXPORT int sim_config_value(const char* section, const char* key, char* out, size_t cap) {
    if (!section || !key) return -1;
    return Guard(-1, [&] { return B().WithLock([&](sim::Board& b) {
        const sim::IniSection* s = b.Config().Find(section);
        if (!s || !s->Has(key)) return -1;
        const std::string v = s->Get(key);
        if (out && cap) {
            const size_t n = std::min(cap - 1, v.size());
            std::memcpy(out, v.data(), n);
            out[n] = '\0';
        }
        return 0;
    }); });
}

SIM_EXPORT void sim_reset(void) { Guard([] { B().PowerOn(); }); }

SIM_EXPORT int sim_peek(uint64_t address, uint8_t* out, size_t len) {
    return out && B().Peek(address, out, len) ? 0 : -1;
}

SIM_EXPORT int sim_poke(uint64_t address, const uint8_t* data, size_t len) {
    return data && B().Poke(address, data, len) ? 0 : -1;
}

// value is written only on success.
SIM_EXPORT int sim_get_register(uint32_t number, uint64_t* value) {
    uint64_t v = 0;
    if (!value || !B().GetRegister(number, v)) return -1;
    *value = v;
    return 0;
}

SIM_EXPORT int sim_set_register(uint32_t number, uint64_t value) {
    return B().SetRegister(number, value) ? 0 : -1;
}

SIM_EXPORT int sim_status(void) { return B().Status(); }

SIM_EXPORT int sim_link_info(uint8_t* interface_code, uint16_t* divisor, uint32_t* baud, int* open) {
    const sim::Board::LinkInfo info = B().Link();
    if (interface_code) *interface_code = info.interfaceCode;
    if (divisor) *divisor = info.divisor;
    if (baud) *baud = info.baud;
    if (open) *open = info.open ? 1 : 0;
    return 0;
}

// Running maps to 1 and InReset to 2; -1 is reached only by a value outside the enum.
SIM_EXPORT int sim_cpu_state(void) {
    switch (B().CpuState()) {
        case sim::RunState::Stopped: return 0;
        case sim::RunState::Running: return 1;
        case sim::RunState::InReset: return 2;
    }
    return -1;
}

SIM_EXPORT uint64_t sim_command_count(void) { return B().CommandCount(); }
SIM_EXPORT size_t sim_log_count(void) { return B().LogCount(); }

// Copies min(cap, length) bytes with no terminator and returns the full command length, so a
// caller can size its buffer; -1 for an index outside the log.
SIM_EXPORT long sim_log_command(size_t index, uint8_t* out, size_t cap) {
    return Guard(-1L, [&] {
        sim::LogEntry e;
        if (!B().LogAt(index, e)) return -1L;
        if (out) std::memcpy(out, e.command.data(), std::min(cap, e.command.size()));
        return static_cast<long>(e.command.size());
    });
}

// echo is -1 when the entry recorded no echo.
SIM_EXPORT int sim_log_reply(size_t index, int* echo, uint8_t* status, uint8_t* error) {
    return Guard(-1, [&] {
        sim::LogEntry e;
        if (!B().LogAt(index, e)) return -1;
        if (echo) *echo = e.echoed ? e.echo : -1;
        if (status) *status = e.status;
        if (error) *error = e.error;
        return 0;
    });
}

SIM_EXPORT void sim_log_clear(void) { B().ClearLog(); }
SIM_EXPORT void sim_log_enable(int on) { B().EnableLog(on != 0); }
SIM_EXPORT void sim_set_latency_us(uint32_t microseconds) { B().SetLatencyUs(microseconds); }
SIM_EXPORT void sim_cancel(void) { B().Cancel(); }
SIM_EXPORT void sim_fault_clear(void) { B().ClearFaults(); }
SIM_EXPORT void sim_fault_error_on_command(uint32_t nth, uint8_t error) { B().FaultErrorOnCommand(nth, error); }
SIM_EXPORT void sim_fault_error_at_address(uint64_t address, uint8_t error) {
    Guard([&] { B().FaultErrorAtAddress(address, error); });
}
SIM_EXPORT void sim_fault_busy(int32_t replies) { B().FaultBusy(replies); }
SIM_EXPORT void sim_fault_cable_disconnected(int on) { B().FaultCableDisconnected(on != 0); }
SIM_EXPORT void sim_fault_power_failed(int on) { B().FaultPowerFailed(on != 0); }
SIM_EXPORT void sim_fault_no_echo(int command_code) { B().FaultNoEcho(command_code); }
SIM_EXPORT void sim_fault_short_read(uint32_t bytes) { B().FaultShortRead(bytes); }
SIM_EXPORT void sim_fault_on_access(uint64_t low, uint64_t high, uint32_t skip, uint32_t count, int cable,
                                    uint8_t error) {
    B().FaultOnAccess(low, high, skip, count, cable != 0, error);
}
SIM_EXPORT void sim_fault_driver_version(int version) { B().FaultDriverVersion(version); }
