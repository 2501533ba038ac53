#include <iostream>
#include <string>
#include <vector>

#include "romfold.h"

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const int exitCode = romfold::RomfoldMain(args, std::cout);
    std::cout.flush();
    return exitCode;
}
