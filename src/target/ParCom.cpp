/*
 * Defines the process-wide parallel-port pointer declared in the header; it starts null.
 */
#include "target/ParCom.h"

TParallelComm* ParallelComm = nullptr;
