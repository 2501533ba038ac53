#pragma once
// Romfold: turns a DOS executable (MZ format) into a 1 KB ROM image for the top
// kilobyte below 1 MB. The load module goes to the start of the image, the rest
// of the kilobyte is filled with $FF and every segment relocation is fixed up
// for the load segment $FFC0, so the code runs from FFC0:0000.
//
// Input "<name>.exe", output "<name>.hex" (raw image bytes). A trace of the
// header and of every fix-up goes to the output stream; the first error ends the
// run with "\nRomfold Error -- <message>\n\n".
#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace romfold {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 1;  // wrong argument count
inline constexpr int kExitFatal = 2;  // any error after the arguments were accepted

inline constexpr long kRomImageSize = 1024;  // size of the ROM image written
inline constexpr long kRomLoadSize = 1024;   // room for the load module
inline constexpr unsigned kSourceWindowSize = 16896;
inline constexpr unsigned kFillBufferSize = 8192;

// The command line without the program name. Exactly one argument (the base
// name of the input, without extension) converts it; any other count prints the
// usage text and returns kExitUsage.
int RomfoldMain(std::span<const std::string> args, std::ostream& out);

// Converts "<baseName>.exe" into "<baseName>.hex". Returns kExitSuccess or
// kExitFatal. Bad input is refused before the output file is touched. The image is
// made in memory and written through bh::AtomicFile: on any failure the old output
// stays byte for byte and no partial or temporary file is left ("File Write Error:
// <the system's reason>"). The source is opened without waiting and must be a regular
// file ("Cannot open source file <name>: <reason>"); an output that is not a regular
// file or is read-only is refused ("Cannot create destination file <name>: <reason>").
int ConvertExecutable(const std::string& baseName, std::ostream& out);

// The usage text (starts with an empty line).
void PrintUsage(std::ostream& out);

}  // namespace romfold
