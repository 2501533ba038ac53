#pragma once
// The parallel-port class that holds the bound driver entry, and the buffer types
// shared by the command link and the main window.
#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t PARALLEL_BUFFER_SIZE = 16501;
constexpr size_t REPLY_DATA_SIZE = 1000;

using TParallelBuffer = std::array<uint8_t, PARALLEL_BUFFER_SIZE>;
using TReplyDataArray = std::array<uint8_t, REPLY_DATA_SIZE>;

// do_command(Command, Reply) of the driver library: the command packet in, the reply
// packet out; the caller owns both buffers.
using TDoCommand = void (*)(uint8_t* Command, uint8_t* Reply);

class TParallelComm {
public:
    TDoCommand ptDoCommand = nullptr;  // the bound entry, null until bound
};

// Process-wide instance (created by the main window at start-up, never freed).
extern TParallelComm* ParallelComm;
