#pragma once
// The serial-port class: created at start-up and not used further.

class TSerialComm {
public:
};

// Process-wide instance (created by the main window at start-up, never freed).
extern TSerialComm* SerialComm;
