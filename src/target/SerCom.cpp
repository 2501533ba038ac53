/*
 * Defines the process-wide serial-port pointer, which starts out null.
 */
#include "target/SerCom.h"

TSerialComm* SerialComm = nullptr;
