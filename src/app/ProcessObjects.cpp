/*
 * Creates the process-wide communication objects on first need and binds the driver library
 * through TargetComm. ConnectToDll and SetLinkAddress create the objects first, so TargetComm is
 * set before they use it.
 */
#include "app/ProcessObjects.h"

#include <QCoreApplication>

#include "files/ReadS19.h"
#include "target/ParCom.h"
#include "target/Probe.h"
#include "target/SerCom.h"
#include "target/TargtCom.h"

namespace bh {

// Each object is created only while its pointer is null, so later calls create nothing new. The
// order matters: ParallelComm is handed to TargetComm, and TargetComm to FlashProbe.
void CreateProcessObjects() {
    if (!SerialComm) SerialComm = new TSerialComm();
    if (!ParallelComm) ParallelComm = new TParallelComm();
    if (!TargetComm) TargetComm = new TTargetComm(ParallelComm);
    if (!ObjectReader) ObjectReader = new TObjectReader();
    if (!FlashProbe) FlashProbe = new TFlashProbe(TargetComm);
    // Keep the windows alive (and Cancel pressable) while the engine waits for a worker.
    if (!FlashProbe->ProcessMessages)
        FlashProbe->ProcessMessages = [] {
            // Events are pumped only when a Qt application object exists.
            if (QCoreApplication::instance()) QCoreApplication::processEvents();
        };
}

bool TargetCommBinder::ConnectToDll(uint8_t code, const std::string& ip_address,
                                    const std::string& ip_port, const std::string& baud_rate) {
    CreateProcessObjects();
    return TargetComm->ConnectToDll(code, ip_address, ip_port, baud_rate);
}

void TargetCommBinder::DisconnectFromDll() {
    // Disconnecting before anything was created does nothing.
    if (TargetComm) TargetComm->DisconnectFromDll();
}

void TargetCommBinder::SetLinkAddress(const std::string& ip_address, const std::string& ip_port,
                                      const std::string& baud_rate) {
    CreateProcessObjects();
    TargetComm->SetLinkAddress(ip_address, ip_port, baud_rate);
}

}  // namespace bh
