#pragma once
// The TLB Entries page's read-back: the entries currently valid in the target
// ("Get Current TLB Entries") and their copy into the entries to set ("Add Current TLB
// Entries"), and the XScale monitor address edit.
#include <cstdint>

#include "app/MainState.h"

class TTargetComm;
class TFlashProbe;

namespace bh {

// Reads the valid TLB entries of the target into CurrentTlbEntries and the grid of
// current entries (CPU types 104, 105 through address space 1, type 23 through
// registers 121 to 125; other CPUs have none to read). The interface is initialised
// for the CPU, or for the scan chain when one is described. False after a failure
// (reported); entries already read stay shown.
bool ReadCurrentTlbEntries(MainState& s, TTargetComm& comm, const TFlashProbe& probe);

// Copies the read entries over the first entries to set.
void AddCurrentTlbEntries(MainState& s);

// Leaving the XScale monitor address edit: its text as the monitor address. False
// (message, address unchanged) when it is not a 32-bit number.
bool MiniIcacheExit(MainState& s);

}  // namespace bh
