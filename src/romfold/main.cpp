#include <iostream>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "romfold.h"

int main(int argc, char** argv)
{
    // A write past a file-size limit is reported as "File Write Error: File too large".
    bh::IgnoreFileSizeSignal();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int exitCode = romfold::RomfoldMain(args, std::cout);
    std::cout.flush();
    return exitCode;
}
