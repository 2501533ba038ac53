#pragma once
// How much one run of a target routine can take: the engine refuses more, and the
// Program dialog sizes its blocks by it.
#include <cstdint>

namespace bh {

constexpr int32_t kSc520CpuType = 40;
// The SC520 routine counts the bus writes of a program run in 12 bits.
constexpr uint32_t kSc520MaxBusWrites = 0xFFF;
// The largest copy from RAM to flash the LPC21xx boot ROM takes in one call.
constexpr uint32_t kLpcMaxCopy = 4096;

}  // namespace bh
