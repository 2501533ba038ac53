#pragma once
// The C interface of libtamblets.so: do_command, the entry the command link binds,
// and the test-only sim_ functions. Every function is safe to call from any thread.
// Return values: 0 for success and -1 for failure unless stated otherwise.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One command packet in, its reply out (buffers of 16501 bytes owned by the caller).
void do_command(uint8_t* command, uint8_t* reply);

// ---- Configuration ----
// Loads a board file (NULL: $TAMBLETS_BOARD, else board.ini beside the library, else
// board.ini in the program's directory, else the built-in board; standard error says
// which) and powers the board on. On failure the board
// keeps its previous configuration and sim_last_error tells why.
int sim_configure(const char* path);
int sim_configure_text(const char* text);   // the same from board file text
size_t sim_last_error(char* out, size_t cap);  // length of the text; copies a NUL-terminated prefix
// Value of a key of the board file in force; -1 when absent.
int sim_config_value(const char* section, const char* key, char* out, size_t cap);
// Power cycle: RAM cleared, flash kept, CPU running, interface not initialised,
// faults, log and command count cleared.
void sim_reset(void);

// ---- Memory and registers (raw: flash without command decoding) ----
int sim_peek(uint64_t address, uint8_t* out, size_t len);
int sim_poke(uint64_t address, const uint8_t* data, size_t len);
int sim_get_register(uint32_t number, uint64_t* value);
int sim_set_register(uint32_t number, uint64_t value);
// Status byte the next reply would carry (before that call's poll).
int sim_status(void);
// 0 stopped, 1 running, 2 held in reset.
int sim_cpu_state(void);
// The interface code of the last open, the divisor of the last initialisation, the
// serial baud rate last set and whether the link is open (any pointer may be null).
int sim_link_info(uint8_t* interface_code, uint16_t* divisor, uint32_t* baud, int* open);

// ---- Command log ----
uint64_t sim_command_count(void);  // calls since power-on
size_t sim_log_count(void);
// Copies entry `index` (0 = oldest kept); returns the packet length or -1.
long sim_log_command(size_t index, uint8_t* out, size_t cap);
// Reply of entry `index`: echo (-1 when none was written), status, error.
int sim_log_reply(size_t index, int* echo, uint8_t* status, uint8_t* error);
void sim_log_clear(void);
void sim_log_enable(int on);

// ---- Timing ----
void sim_set_latency_us(uint32_t microseconds);  // delay of every call
void sim_cancel(void);  // wakes every call waiting out its latency; it fails with error 30

// ---- Fault injection ----
void sim_fault_clear(void);
void sim_fault_error_on_command(uint32_t nth, uint8_t error);  // nth call from now; 0 off
void sim_fault_error_at_address(uint64_t address, uint8_t error);  // accesses touching it; 0 off
void sim_fault_busy(int32_t replies);       // -1 forever, N the next N replies, 0 off
void sim_fault_cable_disconnected(int on);
void sim_fault_power_failed(int on);
void sim_fault_no_echo(int command_code);   // -1 off
void sim_fault_driver_version(int version); // -1 off
void sim_fault_short_read(uint32_t bytes);  // block-read replies carry this many bytes fewer; 0 off
// Memory accesses of the link that touch [low, high) fail once `skip` of them have
// passed: with `cable` the first to fail pulls the cable (which stays pulled, as
// sim_fault_cable_disconnected(1)), else `count` of them (0: every one until the fault
// is cleared) carry `error`. low == high: off.
void sim_fault_on_access(uint64_t low, uint64_t high, uint32_t skip, uint32_t count, int cable, uint8_t error);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include "SymbolBinder.h"

// Resolves the sim_ functions of a loaded libtamblets.so through a lookup function
// (dlsym, or bh::DriverSymbol), for tests that reach the board through the library.
namespace sim {
struct Api {
    decltype(&::sim_configure) configure = nullptr;
    decltype(&::sim_configure_text) configure_text = nullptr;
    decltype(&::sim_last_error) last_error = nullptr;
    decltype(&::sim_config_value) config_value = nullptr;
    decltype(&::sim_reset) reset = nullptr;
    decltype(&::sim_peek) peek = nullptr;
    decltype(&::sim_poke) poke = nullptr;
    decltype(&::sim_get_register) get_register = nullptr;
    decltype(&::sim_set_register) set_register = nullptr;
    decltype(&::sim_status) status = nullptr;
    decltype(&::sim_cpu_state) cpu_state = nullptr;
    decltype(&::sim_link_info) link_info = nullptr;
    decltype(&::sim_command_count) command_count = nullptr;
    decltype(&::sim_log_count) log_count = nullptr;
    decltype(&::sim_log_command) log_command = nullptr;
    decltype(&::sim_log_reply) log_reply = nullptr;
    decltype(&::sim_log_clear) log_clear = nullptr;
    decltype(&::sim_log_enable) log_enable = nullptr;
    decltype(&::sim_set_latency_us) set_latency_us = nullptr;
    decltype(&::sim_cancel) cancel = nullptr;
    decltype(&::sim_fault_clear) fault_clear = nullptr;
    decltype(&::sim_fault_error_on_command) fault_error_on_command = nullptr;
    decltype(&::sim_fault_error_at_address) fault_error_at_address = nullptr;
    decltype(&::sim_fault_busy) fault_busy = nullptr;
    decltype(&::sim_fault_cable_disconnected) fault_cable_disconnected = nullptr;
    decltype(&::sim_fault_power_failed) fault_power_failed = nullptr;
    decltype(&::sim_fault_no_echo) fault_no_echo = nullptr;
    decltype(&::sim_fault_driver_version) fault_driver_version = nullptr;
    decltype(&::sim_fault_short_read) fault_short_read = nullptr;
    decltype(&::sim_fault_on_access) fault_on_access = nullptr;

    // Lookup: void* (*)(const char* name). True when every function was found.
    template <class Lookup>
    bool Resolve(Lookup&& lookup) {
        SymbolBinder get(lookup);
        get(configure, "sim_configure");
        get(link_info, "sim_link_info");
        get(configure_text, "sim_configure_text");
        get(last_error, "sim_last_error");
        get(config_value, "sim_config_value");
        get(reset, "sim_reset");
        get(peek, "sim_peek");
        get(poke, "sim_poke");
        get(get_register, "sim_get_register");
        get(set_register, "sim_set_register");
        get(status, "sim_status");
        get(cpu_state, "sim_cpu_state");
        get(command_count, "sim_command_count");
        get(log_count, "sim_log_count");
        get(log_command, "sim_log_command");
        get(log_reply, "sim_log_reply");
        get(log_clear, "sim_log_clear");
        get(log_enable, "sim_log_enable");
        get(set_latency_us, "sim_set_latency_us");
        get(cancel, "sim_cancel");
        get(fault_clear, "sim_fault_clear");
        get(fault_error_on_command, "sim_fault_error_on_command");
        get(fault_error_at_address, "sim_fault_error_at_address");
        get(fault_busy, "sim_fault_busy");
        get(fault_cable_disconnected, "sim_fault_cable_disconnected");
        get(fault_power_failed, "sim_fault_power_failed");
        get(fault_no_echo, "sim_fault_no_echo");
        get(fault_driver_version, "sim_fault_driver_version");
        get(fault_short_read, "sim_fault_short_read");
        get(fault_on_access, "sim_fault_on_access");
        return get.AllFound();
    }
};
}  // namespace sim
#endif
