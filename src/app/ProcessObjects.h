#pragma once
// The process-wide objects the main window creates at start-up and keeps until the
// process ends, and the binding of the driver library through the command link.
#include "app/MainLogic.h"

namespace bh {

// Creates SerialComm, ParallelComm, TargetComm, ObjectReader and FlashProbe, in this
// order (each only once per process).
void CreateProcessObjects();

// Binds and unbinds the driver library through the process-wide TargetComm.
class TargetCommBinder : public LinkBinder {
public:
    bool ConnectToDll(uint8_t code, const std::string& ip_address, const std::string& ip_port,
                      const std::string& baud_rate) override;
    void DisconnectFromDll() override;
    void SetLinkAddress(const std::string& ip_address, const std::string& ip_port,
                        const std::string& baud_rate) override;
};

}  // namespace bh
