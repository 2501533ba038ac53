// Writes our tagged resident routine files as S-record images:
//   mkroutine <output directory>
// produces <base>_byte.mcs, <base>_half.mcs and <base>_long.mcs for every routine
// base name the CPU descriptions use: the 68000 line (cpu32, fidoa, coldfire), the
// ARM line (arm_le, arm_be, cortexm3, lpc21xx, and the XScale debug handler
// xscale_le, xscale_be), the PowerPC families (ppcbdm, ppc4xx, booke, ppc7xx, mpc8540,
// mpc5554), the MPC5554 flash driver images that flash.ini names
// (mpc5554_<function>.s19), the SC520 (sc520, a relocatable image), MIPS32 and
// MIPS64 in both byte orders (mips32_le, mips32_be, mips64_le, mips64_be, and the
// buffered-programming mips64buf_le, mips64buf_be) and the PIC32 (pic32).
// Addresses in the files are offsets from the target RAM start.
#include <cstdio>
#include <string>
#include <vector>

#include "arm/ArmTag.h"
#include "ppc/PowerPcSim.h"
#include "routine/RoutineTag.h"

namespace {

std::string Record(char type, uint32_t address, const uint8_t* data, size_t len) {
    const unsigned addrBytes = type == '1' || type == '9' || type == '0' ? 2 : 4;
    const unsigned count = static_cast<unsigned>(addrBytes + len + 1);
    unsigned sum = count;
    char buf[16];
    std::string line = "S";
    line += type;
    std::snprintf(buf, sizeof buf, "%02X", count);
    line += buf;
    for (unsigned i = addrBytes; i-- > 0;) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
    }
    for (size_t i = 0; i < len; ++i) {
        sum += data[i];
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        line += buf;
    }
    std::snprintf(buf, sizeof buf, "%02X", (~sum) & 0xFF);
    line += buf;
    line += "\r\n";
    return line;
}

std::string SRecords(const std::vector<uint8_t>& image, const std::string& title) {
    std::string out = Record('0', 0, reinterpret_cast<const uint8_t*>(title.data()), title.size());
    for (size_t off = 0; off < image.size(); off += 32) {
        const size_t n = std::min<size_t>(32, image.size() - off);
        out += Record('1', static_cast<uint32_t>(off), &image[off], n);
    }
    out += Record('9', 0, nullptr, 0);
    return out;
}

bool Write(const std::string& dir, const std::string& name, const sim::routine::Tag& tag) {
    const std::string file = dir + "/" + name;
    const std::string text = SRecords(sim::routine::BuildImage(tag), name);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "mkroutine: cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkroutine <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    namespace rt = sim::routine;
    struct Base {
        const char* name;
        uint8_t family;
        uint8_t littleEndian = 0;
        uint8_t kind = rt::kGeneral;
        uint8_t version = rt::kVersion;
    };
    const Base bases[] = {{"cpu32", rt::kCpu32},
                          {"fidoa", rt::kFidoA},
                          {"coldfire", rt::kColdFire},
                          {"arm_le", rt::kArm, 1},
                          {"arm_be", rt::kArm},
                          {"cortexm3", rt::kCortexM3, 1},
                          {"lpc21xx", rt::kLpc21xx, 1},
                          {"xscale_le", rt::kXScaleHandler, 1},
                          {"xscale_be", rt::kXScaleHandler},
                          {"ppcbdm", sim::ppc::kFamilyBdm},
                          {"mpc5554", sim::ppc::kFamilyBdm},
                          {"ppc4xx", sim::ppc::kFamily4xx},
                          {"booke", sim::ppc::kFamilyBookE},
                          {"ppc7xx", sim::ppc::kFamily7xx},
                          {"mpc8540", sim::ppc::kFamily8540},
                          {"sc520", rt::kSc520, 1, rt::kGeneral, rt::kRelocatableVersion},
                          {"mips32_be", rt::kMips32},
                          {"mips32_le", rt::kMips32, 1},
                          {"mips64_be", rt::kMips64},
                          {"mips64_le", rt::kMips64, 1},
                          {"mips64buf_be", rt::kMips64, 0, rt::kBuffered},
                          {"mips64buf_le", rt::kMips64, 1, rt::kBuffered},
                          {"pic32", rt::kPic32, 1}};
    const struct {
        const char* suffix;
        uint8_t width;
    } widths[] = {{"_byte.mcs", 1}, {"_half.mcs", 2}, {"_long.mcs", 4}};
    for (const Base& b : bases) {
        for (const auto& w : widths) {
            sim::routine::Tag tag;
            tag.version = b.version;
            tag.family = b.family;
            tag.kind = b.kind;
            tag.busWidth = w.width;
            tag.littleEndian = b.littleEndian;
            tag.length = 384;
            if (!Write(dir, std::string(b.name) + w.suffix, tag)) return 1;
        }
    }
    // The MPC5554 flash driver images: below the configuration block at +800.
    const struct {
        const char* name;
        uint8_t function;
    } drivers[] = {{"mpc5554_init.s19", sim::ppc::kDriverInit},
                   {"mpc5554_setlock.s19", sim::ppc::kDriverSetLock},
                   {"mpc5554_blankcheck.s19", sim::ppc::kDriverBlankCheck},
                   {"mpc5554_erase.s19", sim::ppc::kDriverErase},
                   {"mpc5554_program.s19", sim::ppc::kDriverProgram},
                   {"mpc5554_verify.s19", sim::ppc::kDriverVerify},
                   {"mpc5554_checksum.s19", sim::ppc::kDriverChecksum}};
    for (const auto& d : drivers) {
        sim::routine::Tag tag;
        tag.family = sim::ppc::kFamilyMpc5554Driver;
        tag.kind = d.function;
        tag.busWidth = 4;
        tag.length = 512;
        if (!Write(dir, d.name, tag)) return 1;
    }
    return 0;
}
