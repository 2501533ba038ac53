#pragma once
// Checksummed driver packets: the interface-type and driver-version queries that the
// target set-up sends before it talks to the target. They use the driver library's
// do_command entry with two buffers of this module's own, not the link's.
//
// Packet: byte 0 = $55 + Device; bytes 1..N = payload (command code first);
// byte N+1 = checksum, so that bytes 1..N+1 add up to 0 modulo 256.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Driver {

constexpr size_t DRIVER_BUFFER_SIZE = 17412;

// Index on the JTAG scan chain of the device the packet addresses; set by each query.
extern uint8_t Device;
// The module's two buffers.
extern std::array<uint8_t, DRIVER_BUFFER_SIZE> CommandBuffer;
extern std::array<uint8_t, DRIVER_BUFFER_SIZE> ReplyBuffer;

// Completes the packet of N payload bytes in CommandBuffer (prefix and checksum),
// calls do_command and shows GetDriverErrorText for an error byte other than 0
// (unless the echo is $B0). Returns false when the library could not be reached
// ("Unable to Load libtamblets.so: ..." has been shown) and nothing was sent.
bool SendDriverPacket(uint16_t N);

// The queries. The reply is cleared before the packet goes out and its echo is
// checked: a reply that does not echo the command (or $B0) is stale or garbage, and
// the query shows "No valid reply from the debug interface to the ... query" and
// returns false. The value forms return 0 in that case.
bool GetDriverVersion(uint8_t Device, uint16_t& Version);  // reply[8] + reply[9]
bool GetInterfaceType(uint8_t Device, uint8_t& Type);      // reply[4]
uint16_t GetDriverVersion(uint8_t Device);
uint8_t GetInterfaceType(uint8_t Device);

// The text of an error code on this path, then " (", code as 2 hex digits, ":", the
// echoed command as 2 hex digits, ")"; "" for a code without a text.
std::string GetDriverErrorText(uint8_t Code);

}  // namespace Driver
