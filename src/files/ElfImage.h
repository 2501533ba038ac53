#pragma once
// ELF executables as the image reader sees them: the file header, the program
// headers and the rule that picks the segments to deliver. 32-bit and 64-bit
// classes, either byte order; one segment rule for both classes.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bh::image {

class TImageFile;

struct TElfSegment {
    uint32_t Type = 0;
    uint32_t Flags = 0;
    uint64_t Offset = 0;
    uint64_t VAddr = 0;
    uint64_t PAddr = 0;
    uint64_t FileSize = 0;
    uint64_t MemSize = 0;
    // Bytes delivered from the segment's address: its memory size (file data, then
    // zeros), or only its file data for initialised data kept in flash.
    uint64_t Span = 0;
};

enum class TElfCheck {
    Ok,
    ReadError,        // the file ends inside a header or segment it announces, or a read failed
    NotExecutable,    // e_type other than 2, or a class other than 1 (32-bit) or 2 (64-bit)
    NoProgramHeader,  // e_phnum or e_phoff is 0
    NoLoadable,       // no program header passes the segment rule
};

struct TElfInfo {
    int Class = 0;  // 1: 32-bit, 2: 64-bit
    bool BigEndian = false;
    uint16_t Type = 0;
    uint64_t PhOff = 0;
    uint16_t PhEntSize = 0;
    uint16_t PhNum = 0;
    bool UsePhysical = false;           // some loadable segment has a non-zero p_paddr
    std::vector<TElfSegment> Loadable;  // in program-header order
    std::string Damage;                 // ReadError: what is wrong with the file
};

// Segment flag values (masked with $F) that make a load segment deliverable.
// Set when the module is initialised: read; read and execute (twice); read, write
// and execute.
extern std::array<uint32_t, 4> AcceptedSegmentFlags;

// One rule for both classes: a load segment (p_type 1) with memory size whose masked
// flags are accepted; or a read-write load segment (flags 6) whose load address
// differs from its run address: initialised data kept in flash, of which only the
// file data belong there (its zero-initialised rest lives in RAM only, so such a
// segment without file data has nothing to deliver). Sets `Span`.
bool IsLoadable(TElfSegment& segment);

// Reads and checks the headers of the ELF file `file` (whose size is known): the file
// header, every program header inside the file, every loadable segment's file data
// inside the file and no larger than its memory size.
TElfCheck ReadElf(TImageFile& file, TElfInfo& info);

}  // namespace bh::image
