#pragma once
// The AMD-style sequences of flash.ini (unlock $555/$2AA, program $A0, chip erase $10,
// sector erase $30 at the sector's WRITE address) as several tests' flash.ini texts
// contain them; the tests put their own sections around them.

namespace bhtest::ops {

// ProgramSequence=3 with its 8- and 16-bit steps.
inline constexpr char kAmdProgram[] = R"(ProgramSequence=3
8Program1A=$555
8Program1D=$AA
8Program2A=$2AA
8Program2D=$55
8Program3A=$555
8Program3D=$A0
16Program1A=$555
16Program1D=$AA
16Program2A=$2AA
16Program2D=$55
16Program3A=$555
16Program3D=$A0
)";

// ChipEraseSequence=6 with its 8- and 16-bit steps.
inline constexpr char kAmdChipErase[] = R"(ChipEraseSequence=6
8ChipErase1A=$555
8ChipErase1D=$AA
8ChipErase2A=$2AA
8ChipErase2D=$55
8ChipErase3A=$555
8ChipErase3D=$80
8ChipErase4A=$555
8ChipErase4D=$AA
8ChipErase5A=$2AA
8ChipErase5D=$55
8ChipErase6A=$555
8ChipErase6D=$10
16ChipErase1A=$555
16ChipErase1D=$AA
16ChipErase2A=$2AA
16ChipErase2D=$55
16ChipErase3A=$555
16ChipErase3D=$80
16ChipErase4A=$555
16ChipErase4D=$AA
16ChipErase5A=$2AA
16ChipErase5D=$55
16ChipErase6A=$555
16ChipErase6D=$10
)";
// SectorEraseSequence=6 with its 8-bit steps.
inline constexpr char kAmdSectorErase8[] = R"(SectorEraseSequence=6
8SectorErase1A=$555
8SectorErase1D=$AA
8SectorErase2A=$2AA
8SectorErase2D=$55
8SectorErase3A=$555
8SectorErase3D=$80
8SectorErase4A=$555
8SectorErase4D=$AA
8SectorErase5A=$2AA
8SectorErase5D=$55
8SectorErase6A=WRITE
8SectorErase6D=$30
)";
// The 16-bit steps of the same sector erase.
inline constexpr char kAmdSectorErase16[] = R"(16SectorErase1A=$555
16SectorErase1D=$AA
16SectorErase2A=$2AA
16SectorErase2D=$55
16SectorErase3A=$555
16SectorErase3D=$80
16SectorErase4A=$555
16SectorErase4D=$AA
16SectorErase5A=$2AA
16SectorErase5D=$55
16SectorErase6A=WRITE
16SectorErase6D=$30
)";

// A page-write chip's ProgramSequence=3 (unlock $5555/$2AAA, load $A0), 8-bit steps.
inline constexpr char kPageProgram[] = R"(ProgramSequence=3
8Program1A=$5555
8Program1D=$AA
8Program2A=$2AAA
8Program2D=$55
8Program3A=$5555
8Program3D=$A0
)";

// The 8-bit steps that read a sector's protection (status word 2 of the sector, bit 0).
inline constexpr char kAmdGetProtection8[] = R"(GetProtectionSequence=2
8GetProtection1A=$555
8GetProtection1D=$90
8GetProtection2A=2
8GetProtection2D=READ
ProtectionMask=$1
ProtectionValue=$1
)";

}  // namespace bhtest::ops
