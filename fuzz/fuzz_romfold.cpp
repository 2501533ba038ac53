// libFuzzer target over Romfold's DOS executable reader: any input as "<name>.exe".
// A success writes exactly the 1 KB image; a refusal says "Romfold Error -- " and
// writes no image at all (bad input is refused before the output file is made).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "romfold.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string base = bhfuzz::ScratchPath("romfold");
    bhfuzz::WriteAll(base + ".exe", data, size);
    ::unlink((base + ".hex").c_str());
    std::ostringstream out;
    const int rc = romfold::ConvertExecutable(base, out);
    struct stat st {};
    const bool written = ::stat((base + ".hex").c_str(), &st) == 0;
    if (rc == romfold::kExitSuccess) {
        if (!written || st.st_size != romfold::kRomImageSize)
            bhfuzz::Fail("success without a 1024-byte image: " + out.str());
    } else if (rc == romfold::kExitFatal) {
        if (out.str().find("Romfold Error -- ") == std::string::npos) bhfuzz::Fail("refusal without its text");
        if (written) bhfuzz::Fail("refused input left an image: " + out.str());
    } else {
        bhfuzz::Fail("exit code " + std::to_string(rc));
    }
    return 0;
}
