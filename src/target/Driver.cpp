/*
 * Builds checksummed driver packets in CommandBuffer, passes them to the driver library's
 * do_command entry and checks the ReplyBuffer it fills. Each query sets Device and the command
 * byte and clears the first 16 reply bytes. It then sends a one-byte payload through
 * SendDriverPacket and refuses a reply whose echo byte is neither the command nor $B0. Device and
 * both buffers are shared globals, so a reply is only good until the next packet goes out. The
 * value forms wrap the bool forms and give 0 on failure.
 */
#include "target/Driver.h"

#include <cstdio>
#include <cstring>

#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/ParCom.h"

namespace Driver {

uint8_t Device = 0;
std::array<uint8_t, DRIVER_BUFFER_SIZE> CommandBuffer{};
std::array<uint8_t, DRIVER_BUFFER_SIZE> ReplyBuffer{};

namespace {

// An echo that Query accepts for any command, and that keeps SendDriverPacket from showing the
// error byte.
constexpr uint8_t kNeverReportedEcho = 0xB0;
// Reply bytes a query reads (echo, status, error, data up to byte 9), cleared first.
constexpr size_t kQueryReplyBytes = 16;

std::string Hex2(uint8_t v) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// Codes 14 to 16, 28, 29 and anything above 30 have no text and give nullptr. Codes 13 and 19
// share "illegal command".
const char* ErrorText(uint8_t code) {
    switch (code) {
        case 1: return "unknown fault";
        case 2: return "power not on target";
        case 3: return "cable disconnected";
        case 4: return "can not enter debug mode";
        case 5: return "target held in reset";
        case 6: return "not yet initialized";
        case 7: return "write verify failed";
        case 8: return "fp register buff add not set";
        case 9: return "invalid register code";
        case 10: return "not implemented";
        case 11: return "clocks frozen";
        case 12: return "processor running";
        case 13: return "illegal command";
        case 17: return "target bus error";
        case 18: return "bad checksum";
        case 19: return "illegal command";
        case 20: return "invalid parameter";
        case 21: return "internal error";
        case 22: return "flash error";
        case 23: return "invalid CPU type";
        case 24: return "BDM error";
        case 25: return "buffer full";
        case 26: return "operation done";
        case 27: return "DERET sent";
        case 30: return "command timeout";
        default: return nullptr;
    }
}

// Sends the one-byte query `code` and checks that the reply answers it.
bool Query(uint8_t device, uint8_t code, const char* what) {
    Device = device;
    CommandBuffer[1] = code;
    // Both query codes are non-zero, so a reply that do_command left untouched reads as echo 0 and
    // is refused rather than taken from an earlier packet.
    std::memset(ReplyBuffer.data(), 0, kQueryReplyBytes);
    if (!SendDriverPacket(1)) return false;
    const uint8_t echo = ReplyBuffer[1];
    if (echo != code && echo != kNeverReportedEcho) {
        bh::ShowMessage(std::string("No valid reply from the debug interface to the ") + what + " query");
        return false;
    }
    return true;
}

}  // namespace

std::string GetDriverErrorText(uint8_t Code) {
    const char* text = ErrorText(Code);
    if (!text) return "";
    // Example: code 18 with echo $01 gives "bad checksum (12:01)".
    return std::string(text) + " (" + Hex2(Code) + ":" + Hex2(ReplyBuffer[1]) + ")";
}

bool SendDriverPacket(uint16_t N) {
    // Prefix, N payload bytes and checksum must all fit, so N can be at most DRIVER_BUFFER_SIZE -
    // 2, which is 17410.
    if (static_cast<size_t>(N) + 2 > DRIVER_BUFFER_SIZE) {
        bh::ShowMessage("Command not sent: driver packet of " + std::to_string(N) +
                        " bytes exceeds the limit of " + std::to_string(DRIVER_BUFFER_SIZE - 2) + " bytes");
        return false;
    }
    CommandBuffer[0] = static_cast<uint8_t>(0x55 + Device);
    unsigned sum = 0;
    for (size_t i = 1; i <= N; ++i) sum += CommandBuffer[i];
    // Example: payload {$01} has sum 1 and checksum 255, and 1 + 255 = 256 ≡ 0. The outer % 256
    // turns 256 into 0 when the sum is already a multiple of 256.
    CommandBuffer[N + 1] = static_cast<uint8_t>((256 - (sum % 256)) % 256);

    // Load runs on every packet. The dlopen loader returns a cached handle after the first
    // success, so only the symbol lookup repeats.
    void* handle = bh::TheDriverLoader().Load();
    if (!handle) {
        bh::ShowMessage(bh::DriverLoadFailureText());
        return false;
    }
    auto entry = reinterpret_cast<TDoCommand>(bh::TheDriverLoader().Lookup(handle, "do_command"));
    if (!entry) {
        bh::ShowMessage(bh::DriverEntryMissingText("do_command"));
        return false;
    }
    entry(CommandBuffer.data(), ReplyBuffer.data());
    // An error byte is only reported here; the result stays true because the packet was delivered.
    if (ReplyBuffer[1] != kNeverReportedEcho && ReplyBuffer[3] != 0)
        bh::ShowMessage(GetDriverErrorText(ReplyBuffer[3]));
    return true;
}

bool GetDriverVersion(uint8_t device, uint16_t& Version) {
    Version = 0;
    if (!Query(device, 0x01, "driver version")) return false;
    // The two bytes are added, not combined: 3 and 4 give 7.
    Version = static_cast<uint16_t>(ReplyBuffer[8] + ReplyBuffer[9]);
    return true;
}

bool GetInterfaceType(uint8_t device, uint8_t& Type) {
    Type = 0;
    if (!Query(device, 0xE1, "interface type")) return false;
    Type = ReplyBuffer[4];
    return true;
}

// The failure message was already shown by Query, so this form only needs to return 0.
uint16_t GetDriverVersion(uint8_t device) {
    uint16_t v = 0;
    GetDriverVersion(device, v);
    return v;
}

uint8_t GetInterfaceType(uint8_t device) {
    uint8_t t = 0;
    GetInterfaceType(device, t);
    return t;
}

}  // namespace Driver
