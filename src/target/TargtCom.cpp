/*
 * Builds the interface's command packets in CommandBuffer, hands them to the driver library's
 * bound do_command entry, and reads the answers out of ReplyBuffer. Each command writes a prefix
 * and its code into bytes 0 and 1, followed by its fields most significant byte first, and goes
 * through Send, which calls the entry synchronously or marks the command as not sent.
 * WaitForCommResult then judges status byte 2 and error byte 3. target_epoch_ is raised on every
 * event after which earlier readings of the target may no longer hold: binding, CPU width or
 * target changes, commands that do more than read, and unexpected statuses or errors.
 */
#include "target/TargtCom.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"

// Process-wide link, null until it is set.
TTargetComm* TargetComm = nullptr;

namespace {

// Prefix of commands for the interface itself; commands for a CPU use TargetPrefix, which is this
// plus the scan-chain index.
constexpr uint8_t kInterfacePrefix = 0x55;
// Busy re-reads allowed before a wait counts as timed out; there is no sleep between them.
constexpr int kMaxReReads = 100;
// 100 waits of 10 ms: CloseConnection gives the interface about one second.
constexpr int kCloseWaits = 100;
constexpr uint32_t kCloseWaitMs = 10;
// Used when the baud rate text is no number.
constexpr uint32_t kDefaultBaudRate = 115200;

// Error byte left in the reply when a command was not sent.
constexpr uint8_t kNotSentUnbound = 1;     // "Unknown Error"
// Neither code is in AcceptedError, so a marked reply never reads as success.
constexpr uint8_t kNotSentRefused = 20;    // "Invalid Parameter Value"

// Reply bytes are read as atomic acquire loads.
uint8_t LoadByte(const uint8_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

// Statuses after which a command counts as done; any other status is reported with BDMStatusText.
bool AcceptedStatus(uint8_t s) {
    return s == 0 || s == 1 || s == 4 || s == 6 || s == 0x10 || s == 0x80;
}
// Besides 0, errors 6 and 22 also let a wait succeed.
bool AcceptedError(uint8_t e) { return e == 0 || e == 6 || e == 22; }

// Commands that only read, poll or write memory: they leave the CPU's registers and
// run state as they are.
bool LeavesTargetAlone(uint8_t code) {
    // These are the codes of VerifyConnection, GetVersion, GetStatusMask, ReadRegister,
    // ReadMemory, WriteMemory, ScrubTargetRam, WriteBigMemory and ReadBigMemory. Send does not
    // raise target_epoch_ for them.
    switch (code) {
        case 0x00: case 0x01: case 0x12: case 0x30: case 0x32: case 0x33: case 0x34: case 0x40: case 0x41:
            return true;
        default:
            return false;
    }
}

// Most significant byte first, and only the low 16 bits: $1234 is stored as $12 $34.
void PutBE16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Prefix of every refusal that Refuse shows.
std::string NotSent(const std::string& what) { return "Command not sent: " + what; }

}  // namespace

// Uses the given port, else the process-wide ParallelComm, else the link's own.
TTargetComm::TTargetComm(TParallelComm* Port)
    : port_(Port ? Port : (ParallelComm ? ParallelComm : &own_port_)) {}

// ---------------------------------------------------------------------------
// Life cycle and binding

bool TTargetComm::ConnectToDll(uint8_t Code, const std::string& IPAddressText,
                               const std::string& IPPort, const std::string& BaudRateText) {
    // Reset first, so that an invalid code leaves NO_CONNECTION behind. The baud rate and prefix
    // are set for every code.
    ConnectionType = NO_CONNECTION;
    ConnectionCode = Code;
    SetBaudRate(BaudRateText);
    TargetPrefix = kInterfacePrefix;

    // Each range maps to a type and a numbered port name; for example, $C2 becomes COM2 and $23
    // becomes USB3.
    if (Code >= 1 && Code <= 4) {
        ConnectionType = TAMBLET_PARALLEL;
        PortName = "LPT" + std::to_string(Code);
    } else if (Code >= 0x20 && Code <= 0x2F) {
        ConnectionType = USB_CONNECTION;
        PortName = "USB" + std::to_string(Code - 0x20);
    } else if (Code >= 0x30 && Code <= 0x3F) {
        ConnectionType = USB_CONNECTION;
        PortName = "USB" + std::to_string(Code - 0x30);
    } else if (Code == 0x40) {
        ConnectionType = ETHERNET;
        SetNetworkAddress(IPAddressText, IPPort);
    } else if (Code >= 0x61 && Code <= 0x63) {
        ConnectionType = OSPREL_PARALLEL;
        PortName = "LPT" + std::to_string(Code - 0x60);
    } else if (Code >= 0xB1 && Code <= 0xB3) {
        ConnectionType = CORVEX_PARALLEL;
        PortName = "LPT" + std::to_string(Code - 0xB0);
    } else if (Code >= 0xC1 && Code <= 0xC4) {
        ConnectionType = SERIAL;
        PortName = "COM" + std::to_string(Code - 0xC0);
    } else {
        // Even after this message the code goes on to Bind, and the result of Bind is returned.
        bh::ShowMessage("Invalid Connection Type");
    }
    return Bind();
}

void TTargetComm::SetBaudRate(const std::string& BaudRateText) {
    try {
        // A text that is no number throws; the message is shown and the default rate is kept.
        BaudRate = static_cast<uint32_t>(bh::StrToInt(BaudRateText));
    } catch (const bh::EConvertError& e) {
        bh::ShowMessage(e.what());
        BaudRate = kDefaultBaudRate;
    }
}

void TTargetComm::SetNetworkAddress(const std::string& IPAddressText, const std::string& IPPort) {
    IPAddress = IPAddressText;
    PortName = IPPort;
}

void TTargetComm::SetLinkAddress(const std::string& IPAddressText, const std::string& IPPort,
                                 const std::string& BaudRateText) {
    SetBaudRate(BaudRateText);
    // The baud rate is always updated; the address and port only on an Ethernet link.
    if (ConnectionType == ETHERNET) SetNetworkAddress(IPAddressText, IPPort);
}

bool TTargetComm::Bind() {
    // The entry is cleared before the lookup, so a failed load or lookup leaves nothing bound and
    // Send refuses.
    ++target_epoch_;
    port_->ptDoCommand = nullptr;
    unbound_reported_ = false;
    DllHandle = bh::TheDriverLoader().Load();
    if (DllHandle)
        port_->ptDoCommand = reinterpret_cast<TDoCommand>(bh::TheDriverLoader().Lookup(DllHandle, "do_command"));
    // Set on success too: after a later DisconnectFromDll, CheckDllHook shows this text.
    unbound_reason_ = kNotBoundText;
    if (port_->ptDoCommand) return true;
    // Tells a missing do_command entry apart from a library that did not load, and shows the
    // reason once here.
    unbound_reason_ = DllHandle ? bh::DriverEntryMissingText("do_command") : bh::DriverLoadFailureText();
    bh::ShowMessage(unbound_reason_);
    return false;
}

void TTargetComm::DisconnectFromDll() {
    // The library stays loaded (see DriverLibrary.h); only the binding goes. With no
    // library loaded there is nothing to release and the prefix stays as it is.
    ++target_epoch_;
    port_->ptDoCommand = nullptr;
    unbound_reason_ = kNotBoundText;
    // Without a library handle the prefix is left unchanged.
    if (!DllHandle) return;
    DllHandle = nullptr;
    TargetPrefix = kInterfacePrefix;
}

bool TTargetComm::ReconnectToDll() {
    // Bind leaves the prefix alone, so a reconnect starts again from the interface's own prefix.
    TargetPrefix = kInterfacePrefix;
    return Bind();
}

bool TTargetComm::CheckDllHook(const void* Entry) {
    // Null entry: the reason is shown only on the first failure since Bind or OpenConnection
    // cleared unbound_reported_.
    if (Entry) return true;
    // Once per operation: every later command of it fails without a word.
    if (!unbound_reported_) bh::ShowMessage(unbound_reason_);
    unbound_reported_ = true;
    return false;
}

void TTargetComm::SetCpuSize(int32_t Bits) {
    // Widths other than 32 and 64 are ignored without a message.
    if (Bits != 32 && Bits != 64) return;
    if (Bits != CpuSize) ++target_epoch_;  // register values change their width
    CpuSize = Bits;
}

void TTargetComm::SetTargetIndex(uint8_t Index) {
    // An 8-bit sum, so index 2 gives $57.
    const uint8_t prefix = static_cast<uint8_t>(kInterfacePrefix + Index);
    if (prefix != TargetPrefix) ++target_epoch_;  // another CPU of the scan chain
    TargetPrefix = prefix;
}

// ---------------------------------------------------------------------------
// Sending

bool TTargetComm::Send(size_t Length) {
    (void)Length;  // the packet carries no length; the library reads what it needs
    // Length is not used, because the entry reads the packet as it finds it.
    TDoCommand entry = port_->ptDoCommand;
    if (!CheckDllHook(reinterpret_cast<const void*>(entry))) {
        // An unbound link leaves a reply marked with error 1, so the following wait fails without
        // a second message.
        MarkNotSent(kNotSentUnbound);
        return false;
    }
    not_sent_ = false;
    // Raised before the call, since the command may change the CPU even if its reply is never
    // read.
    if (!LeavesTargetAlone(CommandBuffer[1])) ++target_epoch_;
    // Synchronous: the reply is in ReplyBuffer when this returns. True means only that the command
    // was sent, and the reply still has to be judged.
    entry(CommandBuffer.data(), ReplyBuffer.data());
    return true;
}

void TTargetComm::AdoptReply(const TParallelBuffer& Reply) {
    // Takes a reply produced outside Send and clears a not-sent mark left by an earlier command.
    ReplyBuffer = Reply;
    not_sent_ = false;
    ++target_epoch_;  // a target-specific command may have changed anything
}

void TTargetComm::NoteStatus(uint8_t Status) {
    // Any status other than running or stopped raises the epoch.
    if (Status != BDM_STATUS_RUNNING && Status != BDM_STATUS_STOPPED) ++target_epoch_;
}

void TTargetComm::MarkNotSent(uint8_t Error) {
    // Leave a reply that no reader takes for success: the echo of the command that
    // was not sent, the status as it was, and an error byte the link reports.
    not_sent_ = true;
    ++target_epoch_;
    // The echo lets ReplyData parse the reply as the refused command's. The status byte is left as
    // it was.
    ReplyBuffer[1] = CommandBuffer[1];
    ReplyBuffer[3] = Error;
}

bool TTargetComm::Refuse(const std::string& Text) {
    // Returns false so that callers can write return Refuse(...).
    bh::ShowMessage(NotSent(Text));
    MarkNotSent(kNotSentRefused);
    return false;
}

bool TTargetComm::DataFits(const char* Command, uint32_t Length, uint32_t Limit) {
    // Refused only above Limit; Length equal to Limit passes.
    if (Length <= Limit) return true;
    return Refuse(std::string(Command) + " of " + std::to_string(Length) + " bytes exceeds the limit of " +
                  std::to_string(Limit) + " bytes");
}

bool TTargetComm::DataGiven(const char* Command, uint32_t Length, const void* Data) {
    // Null data is accepted only with a length of 0.
    if (Length == 0 || Data) return true;
    return Refuse(std::string(Command) + " without data");
}

bool TTargetComm::SendTargetCode(uint8_t Code) {
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = Code;
    return Send(2);
}

// Wide puts the address as 8 bytes, high word first. Otherwise only the low 32 bits go and the
// upper bits are dropped. Returns the next free index: At 2 gives 6, or 10 when Wide.
size_t TTargetComm::PutAddress(size_t At, uint64_t Address, bool Wide) {
    if (Wide) {
        PutBE32(&CommandBuffer[At], static_cast<uint32_t>(Address >> 32));
        PutBE32(&CommandBuffer[At + 4], static_cast<uint32_t>(Address));
        return At + 8;
    }
    PutBE32(&CommandBuffer[At], static_cast<uint32_t>(Address));
    return At + 4;
}

// ---------------------------------------------------------------------------
// Per operation

bool TTargetComm::OpenConnection() {
    // Each operation may show the unbound message once more.
    unbound_reported_ = false;  // an operation starts here
    size_t n = 0;
    CommandBuffer[n++] = kInterfacePrefix;
    CommandBuffer[n++] = 0xF0;
    CommandBuffer[n++] = static_cast<uint8_t>(ConnectionCode);
    if (ConnectionType == ETHERNET) {
        // Each length travels in one byte, so strings longer than 255 characters cannot be sent.
        if (IPAddress.size() > 255 || PortName.size() > 255) {
            bh::ShowMessage("Connect Failed: the IP address and the port may have at most 255 characters each");
            return false;
        }
        // The address and port each go as a length byte followed by their characters: a
        // 9-character address is sent as 9 and then its nine bytes.
        CommandBuffer[n++] = static_cast<uint8_t>(IPAddress.size());
        std::memcpy(&CommandBuffer[n], IPAddress.data(), IPAddress.size());
        n += IPAddress.size();
        CommandBuffer[n++] = static_cast<uint8_t>(PortName.size());
        std::memcpy(&CommandBuffer[n], PortName.data(), PortName.size());
        n += PortName.size();
    }
    // Cleared so that an echo left by an earlier reply cannot pass the check below.
    std::memset(ReplyBuffer.data(), 0, 5);
    if (!Send(n)) return false;
    // Success is judged only by the echo of $F0; status and error bytes are not looked at.
    if (LoadByte(&ReplyBuffer[1]) != 0xF0) {
        bh::ShowMessage("Connect Failed");
        return false;
    }
    if (ConnectionType == SERIAL) {
        CommandBuffer[0] = kInterfacePrefix;
        CommandBuffer[1] = 0x02;
        // Serial links also send the baud rate as 32 bits, most significant byte first.
        PutBE32(&CommandBuffer[2], BaudRate);
        if (!Send(6)) return false;
        if (LoadByte(&ReplyBuffer[1]) != 0x02) {
            bh::ShowMessage("SetBaudRate Failed");
            return false;
        }
    }
    return true;
}

bool TTargetComm::CloseConnection() {
    CommandBuffer[0] = kInterfacePrefix;
    CommandBuffer[1] = 0x1C;
    // Returns true even when the command could not be sent.
    if (!Send(2)) return true;
    // Wait until the interface has answered: the busy value lives in the status byte.
    for (int i = 0; i < kCloseWaits; ++i) {
        bh::Sleep(kCloseWaitMs);
        uint8_t error = 0;
        // Stops as soon as the status is no longer busy. After 100 waits it gives up and still
        // returns true.
        if (ReplyStatus(error) != BDM_REPLY_BUSY) break;
    }
    return true;
}

uint8_t TTargetComm::ReplyStatus(uint8_t& Error) const {
    // Error from byte 3, status from byte 2.
    Error = LoadByte(&ReplyBuffer[3]);
    return LoadByte(&ReplyBuffer[2]);
}

size_t TTargetComm::ReplyData(uint8_t* Dest, size_t DestSize) {
    if (!Dest) return 0;
    // The layout depends on which command the reply echoes, so a marked, unsent reply is parsed
    // like that command's.
    const uint8_t echo = ReplyBuffer[1];
    switch (echo) {
        case 0x41: {
            // ReadBigMemory: the data starts at byte 10, or 14 on a 64-bit CPU, and its length
            // sits in the two bytes before that, most significant first. Bytes 8 and 9 = $01 $00
            // means 256 bytes from byte 10. The copy is clipped to the buffer end and to DestSize.
            const size_t header = CpuSize == 64 ? 14 : 10;
            const size_t length = ReplyBuffer[header - 2] * 256u + ReplyBuffer[header - 1];
            const size_t n = std::min({length, PARALLEL_BUFFER_SIZE - header, DestSize});
            std::memcpy(Dest, &ReplyBuffer[header], n);
            return n;
        }
        case 0x32: {
            // ReadMemory: the count is in byte 4 and the data starts at byte 5. XScaleReadBus
            // takes its bus word from here.
            const size_t n = std::min<size_t>(ReplyBuffer[4], DestSize);
            std::memcpy(Dest, &ReplyBuffer[5], n);
            return n;
        }
        case 0x30: {
            // ReadRegister: a count byte of 0 means 256. Values are 4 or 8 bytes, each reversed,
            // so $12 $34 $56 $78 lands in Dest as $78 $56 $34 $12. Only whole values that fit both
            // Dest and the buffer are copied.
            const size_t count = ReplyBuffer[4] == 0 ? 256 : ReplyBuffer[4];
            const size_t group = CpuSize == 64 ? 8 : 4;
            size_t copied = 0;
            for (size_t off = 0; off < count; off += group) {
                if (off + group > DestSize || 5 + off + group > PARALLEL_BUFFER_SIZE) break;
                for (size_t j = 0; j < group; ++j) Dest[off + j] = ReplyBuffer[5 + off + group - 1 - j];
                copied = off + group;
            }
            return copied;
        }
        default: {
            // Any other command: up to 252 bytes from byte 4.
            const size_t n = std::min<size_t>(252, DestSize);
            std::memcpy(Dest, &ReplyBuffer[4], n);
            return n;
        }
    }
}

bool TTargetComm::VerifyConnection() {
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = 0x00;
    // Code 0 is sent with one zero parameter byte.
    CommandBuffer[2] = 0x00;
    if (!Send(3)) return false;
    uint8_t error = 0;
    const uint8_t status = ReplyStatus(error);
    NoteStatus(status);
    // Fails when the cable-disconnected or not-initialized bit is set, or when the error byte is
    // not 0.
    const bool ok = (status & (BDM_STATUS_CABLE_DISCONNECTED | BDM_STATUS_NOT_INITIALIZED)) == 0 && error == 0;
    if (!ok) ++target_epoch_;
    return ok;
}

bool TTargetComm::WaitForCommAndReport() {
    std::string failure;
    if (WaitForCommResult(failure)) return true;
    // An empty failure means the command was not sent and its message has already been shown.
    if (!failure.empty()) bh::ShowMessage(failure);
    return false;
}

bool TTargetComm::WaitForCommResult(std::string& failure) {
    failure.clear();
    // A command refused or unbound before sending is not waited for.
    if (not_sent_) return false;  // its message has been shown already
    uint8_t error = 0;
    uint8_t status = ReplyStatus(error);
    int rereads = 0;
    // Re-reads the reply in place while it shows busy; the test hook runs before each re-read.
    while (status == BDM_REPLY_BUSY && rereads < kMaxReReads) {
        if (ReReadHookForTest) ReReadHookForTest(rereads);
        status = ReplyStatus(error);
        ++rereads;
    }
    NoteStatus(status);
    // The time-out is judged by the count of re-reads.
    if (rereads >= kMaxReReads) {
        failure = "No response from Target, Connection Timed Out";
        return false;
    }
    if (AcceptedStatus(status)) {
        if (AcceptedError(error)) return true;
        // A finished command with an unlisted error may have left the target in any state.
        ++target_epoch_;
        failure = BDMErrorMessage(error);
        return false;
    }
    failure = BDMStatusMessage(status);
    return false;
}

std::string TTargetComm::BDMErrorText(uint8_t Code) {
    switch (Code) {
        case 1: return "Unknown Error";
        case 2: return "Target Power Failed";
        case 3: return "PC to Target Cable Disconnected";
        case 4: return "Unable to put Target into Background Mode";
        case 5: return "Target Being Held in Reset";
        case 6: return "Interface Not Initialized";
        case 7: return "Target Memory Write Verify Failure";
        case 8: return "Register Buffer Error";
        case 9: return "Invalid Register Code";
        case 10: return "Not Implemented";
        case 11: return "Clocks Frozen";
        case 12: return "Processor Running";
        case 13: return "Unknown Command";
        case 17: return "Bus Error";
        case 18: return "Command Checksum Error";
        case 19: return "Illegal Command";
        case 20: return "Invalid Parameter Value";
        case 21: return "Internal Processing Error";
        case 22: return "Flash Error";
        case 23: return "Invalid CPU";
        case 24: return "BDM Error";
        case 25: return "Buffer Full";
        case 30: return "Command Timeout";
        case 0:
        case 14:
        case 15:
        // Codes 0 and 14 to 16 are shown with their number; codes not listed get the generic text.
        case 16: return "Unknown BDM Error Code : " + std::to_string(Code);
        default: return "Unknown Error Type";
    }
}

std::string TTargetComm::BDMStatusText(uint8_t Status) {
    // Bits are tested from the top down, so the highest set bit picks the text: $14 gives "Cable
    // Disconnected". A status of 1 falls through to "Chip in Reset".
    if (Status == 0) return "Target Running";
    if (Status & 0x80) return "Interface Not Initialized";
    if (Status & 0x40) return "Monitor Mode";
    if (Status & 0x20) return "Checkstop";
    if (Status & 0x10) return "Cable Disconnected";
    if (Status & 0x08) return "Target Power Failed";
    if (Status & 0x04) return "Target Stopped";
    if (Status & 0x02) return "Target Halted";
    return "Chip in Reset";
}

std::string TTargetComm::BDMErrorMessage(uint8_t Code) { return "Target Communications Error: " + BDMErrorText(Code); }

std::string TTargetComm::BDMStatusMessage(uint8_t Status) {
    return "Target Communication Status : " + BDMStatusText(Status);
}

void TTargetComm::DisplayBDMError(uint8_t Code) { bh::ShowMessage(BDMErrorMessage(Code)); }

void TTargetComm::DisplayBDMStatus(uint8_t Status) { bh::ShowMessage(BDMStatusMessage(Status)); }

// ---------------------------------------------------------------------------
// Debug commands

uint16_t TTargetComm::GetVersion() {
    if (!SendTargetCode(0x01)) return 0;
    // Read from bytes 4 and 5, most significant first, without waiting on the status; 0 when
    // nothing was sent.
    return static_cast<uint16_t>(ReplyBuffer[4] * 256 + ReplyBuffer[5]);
}

namespace {
// The interface clock divisor as it may be sent: bytes above 8 become 8, a low byte
// of 0 becomes 1.
void PutClampedDivisor(uint8_t* p, uint16_t Divisor) {
    uint8_t hi = static_cast<uint8_t>(Divisor >> 8);
    uint8_t lo = static_cast<uint8_t>(Divisor);
    // Each byte is clamped to 8 on its own: $0C03 becomes $08 $03.
    if (hi > 8 || lo > 8) {
        if (hi > 8) hi = 8;
        if (lo > 8) lo = 8;
    }
    // A low byte of 0 becomes 1, so $0C00 is sent as $08 $01.
    if (lo == 0) lo = 1;
    p[0] = hi;
    p[1] = lo;
}
}  // namespace

bool TTargetComm::InitializeTarget(uint16_t Divisor, uint32_t CpuType) {
    // Interface command: uses the interface prefix, not the target's, and sends only the low byte
    // of CpuType.
    CommandBuffer[0] = kInterfacePrefix;
    CommandBuffer[1] = 0x10;
    PutClampedDivisor(&CommandBuffer[2], Divisor);
    CommandBuffer[4] = static_cast<uint8_t>(CpuType);
    return Send(5);
}

bool TTargetComm::SetSpeed(uint16_t Speed) {
    CommandBuffer[0] = kInterfacePrefix;
    CommandBuffer[1] = 0x11;
    // Speed goes most significant byte first.
    PutBE16(&CommandBuffer[2], Speed);
    return Send(4);
}

bool TTargetComm::GetStatusMask() { return SendTargetCode(0x12); }

bool TTargetComm::SetFunctionCode(uint8_t Code) {
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = 0x14;
    CommandBuffer[2] = Code;
    return Send(3);
}

bool TTargetComm::SetControlFlags(uint16_t Flags) {
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = 0x15;
    PutBE16(&CommandBuffer[2], Flags);
    return Send(4);
}

bool TTargetComm::SetRegisterBufferAddress(uint32_t Address) {
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = 0x16;
    PutBE32(&CommandBuffer[2], Address);
    return Send(6);
}

bool TTargetComm::SetTargetOption(uint8_t Value) {
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = 0x18;
    CommandBuffer[2] = Value;
    return Send(3);
}

bool TTargetComm::InitializeTargetChain(uint16_t Divisor, uint16_t Count, const uint32_t* Devices) {
    if (Count < 1 || Count > SCAN_CHAIN_TABLE_SIZE || !Devices) {
        // The code is set before refusing, so the marked reply echoes $1A.
        CommandBuffer[1] = 0x1A;
        return Refuse("InitializeTargetChain of " + std::to_string(Count) +
                      " devices (1 to 201 devices expected)");
    }
    CommandBuffer[0] = kInterfacePrefix;
    CommandBuffer[1] = 0x1A;
    PutClampedDivisor(&CommandBuffer[2], Divisor);
    PutBE16(&CommandBuffer[4], Count);
    // Each device goes as its low byte only; 3 devices make a 9-byte packet.
    for (uint16_t i = 0; i < Count; ++i) CommandBuffer[6 + i] = static_cast<uint8_t>(Devices[i]);
    return Send(6 + Count);
}

bool TTargetComm::DefineChainDevice(uint16_t Index, uint16_t IRLength, uint32_t Value,
                                    uint16_t BypassLength) {
    // A 12-byte packet: index and IR length as 16 bits, then the value as 32 bits, then the bypass
    // length as 16 bits.
    CommandBuffer[0] = kInterfacePrefix;
    CommandBuffer[1] = 0x1F;
    PutBE16(&CommandBuffer[2], Index);
    PutBE16(&CommandBuffer[4], IRLength);
    PutBE32(&CommandBuffer[6], Value);
    PutBE16(&CommandBuffer[10], BypassLength);
    return Send(12);
}

bool TTargetComm::RunTargetFromPC() { return SendTargetCode(0x20); }

bool TTargetComm::RunTargetFromAddress(uint64_t Address) {
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = 0x21;
    // The packet is 6 bytes on a 32-bit CPU and 10 on a 64-bit one.
    return Send(PutAddress(2, Address, CpuSize == 64));
}

bool TTargetComm::StopTarget() { return SendTargetCode(0x22); }

bool TTargetComm::ResetAndRunTarget() { return SendTargetCode(0x23); }

bool TTargetComm::ResetAndHaltTarget() { return SendTargetCode(0x24); }

bool TTargetComm::SingleStep() { return SendTargetCode(0x25); }

bool TTargetComm::ReadRegister(uint16_t First, uint16_t Last) {
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = 0x30;
    // Asks for the registers First through Last inclusive; ReplyData parses the answer.
    PutBE16(&CommandBuffer[2], First);
    PutBE16(&CommandBuffer[4], Last);
    return Send(6);
}

bool TTargetComm::WriteRegister(uint16_t First, uint8_t Width, uint32_t Count, const void* Values) {
    // The code is set first, so each refusal below echoes $31.
    CommandBuffer[1] = 0x31;
    if (Width != 4 && Width != 8)
        return Refuse("WriteRegister with values of " + std::to_string(Width) +
                      " bytes (4 or 8 expected)");
    // Computed in 64 bits so that a large Count cannot wrap before the limit check.
    const uint64_t bytes = static_cast<uint64_t>(Width) * Count;
    if (bytes > MAX_REGISTER_BYTES)
        return Refuse("WriteRegister of " + std::to_string(Count) + " values of " +
                      std::to_string(Width) + " bytes exceeds the limit of 255 bytes");
    if (Count > 0 && !Values) return Refuse("WriteRegister without values");
    CommandBuffer[0] = TargetPrefix;
    PutBE16(&CommandBuffer[2], First);
    // Byte 4 carries the total byte count, not the number of values.
    CommandBuffer[4] = static_cast<uint8_t>(bytes);
    const auto* src = static_cast<const uint8_t*>(Values);
    size_t n = 5;
    // Values are taken in host order and sent most significant byte first, 8-byte ones high word
    // first. Register 49 with the value $80 becomes TargetPrefix, $31, $00 $31, $04, $00 $00 $00
    // $80.
    for (uint32_t i = 0; i < Count; ++i) {
        if (Width == 4) {
            uint32_t v;
            std::memcpy(&v, src + i * 4, 4);
            PutBE32(&CommandBuffer[n], v);
        } else {
            uint64_t v;
            std::memcpy(&v, src + i * 8, 8);
            PutBE32(&CommandBuffer[n], static_cast<uint32_t>(v >> 32));
            PutBE32(&CommandBuffer[n + 4], static_cast<uint32_t>(v));
        }
        n += Width;
    }
    return Send(n);
}

uint64_t TTargetComm::ReadRegisterValue(uint16_t Register) {
    if (!ReadRegister(Register, Register)) return BAD_REGISTER_VALUE;
    uint8_t error = 0;
    const uint8_t status = ReplyStatus(error);
    // Reads the status right after Send without waiting. Anything but error 0 on a stopped CPU
    // gives BAD_REGISTER_VALUE.
    if (error != 0 || status != BDM_STATUS_STOPPED) {
        ++target_epoch_;
        return BAD_REGISTER_VALUE;
    }
    const int bytes = CpuSize == 64 ? 8 : 4;
    uint64_t v = 0;
    // The register is taken from byte 5, 4 or 8 bytes most significant first.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | ReplyBuffer[5 + i];
    return v;
}

bool TTargetComm::ReadMemory(uint64_t Address, uint8_t AccessSize, uint32_t Count) {
    // The address width follows CpuSize; ReadMemory64 always sends 8 bytes.
    return PutReadMemory(CpuSize == 64, Address, AccessSize, Count);
}

bool TTargetComm::ReadMemory64(uint64_t Address, uint8_t AccessSize, uint32_t Count) {
    return PutReadMemory(true, Address, AccessSize, Count);
}

bool TTargetComm::PutReadMemory(bool Wide, uint64_t Address, uint8_t AccessSize, uint32_t Count) {
    // The code is set before the checks, so a refusal echoes $32.
    CommandBuffer[1] = 0x32;
    if (!DataFits("ReadMemory", Count, MAX_READ_MEMORY_COUNT)) return false;
    CommandBuffer[0] = TargetPrefix;
    size_t n = PutAddress(2, Address, Wide);
    CommandBuffer[n++] = AccessSize;
    // The count goes as one byte after the access size.
    CommandBuffer[n++] = static_cast<uint8_t>(Count);
    return Send(n);
}

bool TTargetComm::WriteMemory(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode,
                              uint32_t Count, const uint8_t* Data) {
    return PutWriteMemory(CpuSize == 64, Address, AccessSize, AccessMode, Count, Data);
}

bool TTargetComm::WriteMemory64(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode,
                                uint32_t Count, const uint8_t* Data) {
    return PutWriteMemory(true, Address, AccessSize, AccessMode, Count, Data);
}

bool TTargetComm::PutWriteMemory(bool Wide, uint64_t Address, uint8_t AccessSize, uint8_t AccessMode,
                                 uint32_t Count, const uint8_t* Data) {
    // Data is checked after the length limit; either refusal echoes $33.
    CommandBuffer[1] = 0x33;
    if (!DataFits("WriteMemory", Count, MAX_WRITE_MEMORY_COUNT) || !DataGiven("WriteMemory", Count, Data))
        return false;
    CommandBuffer[0] = TargetPrefix;
    size_t n = PutAddress(2, Address, Wide);
    CommandBuffer[n++] = AccessSize;
    CommandBuffer[n++] = AccessMode;
    // Packet: address, access size, access mode, count byte, then the Count data bytes.
    CommandBuffer[n++] = static_cast<uint8_t>(Count);
    if (Count) std::memcpy(&CommandBuffer[n], Data, Count);
    return Send(n + Count);
}

bool TTargetComm::ScrubTargetRam(uint32_t Address, uint32_t Value, uint32_t ByteCount, uint8_t Width) {
    // The address is always 32 bits here, regardless of CpuSize.
    CommandBuffer[0] = TargetPrefix;
    CommandBuffer[1] = 0x34;
    PutBE32(&CommandBuffer[2], Address);
    PutBE32(&CommandBuffer[6], Value);
    PutBE32(&CommandBuffer[10], ByteCount);
    CommandBuffer[14] = Width;
    return Send(15);
}

bool TTargetComm::WriteBigMemory(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode,
                                 uint8_t Flag, uint32_t Length, const uint8_t* Data) {
    return PutWriteBigMemory(CpuSize == 64, Address, AccessSize, AccessMode, Flag, Length, Data);
}

bool TTargetComm::WriteBigMemory64(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode,
                                   uint8_t Flag, uint32_t Length, const uint8_t* Data) {
    return PutWriteBigMemory(true, Address, AccessSize, AccessMode, Flag, Length, Data);
}

bool TTargetComm::PutWriteBigMemory(bool Wide, uint64_t Address, uint8_t AccessSize, uint8_t AccessMode,
                                    uint8_t Flag, uint32_t Length, const uint8_t* Data) {
    CommandBuffer[1] = 0x40;
    // The limit depends on the address width, since the 64-bit packet spends 4 more bytes on the
    // address.
    const uint32_t limit = Wide ? MAX_BIG_MEMORY_LENGTH_64 : MAX_BIG_MEMORY_LENGTH_32;
    if (!DataFits("WriteBigMemory", Length, limit) || !DataGiven("WriteBigMemory", Length, Data))
        return false;
    CommandBuffer[0] = TargetPrefix;
    size_t n = PutAddress(2, Address, Wide);
    CommandBuffer[n++] = AccessSize;
    CommandBuffer[n++] = AccessMode;
    CommandBuffer[n++] = Flag;
    // The length goes as 16 bits, most significant byte first, after the flag byte.
    PutBE16(&CommandBuffer[n], Length);
    n += 2;
    if (Length) std::memcpy(&CommandBuffer[n], Data, Length);
    return Send(n + Length);
}

bool TTargetComm::ReadBigMemory(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint32_t Length) {
    return PutReadBigMemory(CpuSize == 64, Address, AccessSize, AccessMode, Length);
}

bool TTargetComm::ReadBigMemory64(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint32_t Length) {
    return PutReadBigMemory(true, Address, AccessSize, AccessMode, Length);
}

bool TTargetComm::PutReadBigMemory(bool Wide, uint64_t Address, uint8_t AccessSize, uint8_t AccessMode,
                                   uint32_t Length) {
    CommandBuffer[1] = 0x41;
    // Limited by address width like WriteBigMemory; the answer is parsed by ReplyData's $41 case.
    const uint32_t limit = Wide ? MAX_READ_BIG_MEMORY_LENGTH_64 : MAX_READ_BIG_MEMORY_LENGTH_32;
    if (!DataFits("ReadBigMemory", Length, limit)) return false;
    CommandBuffer[0] = TargetPrefix;
    size_t n = PutAddress(2, Address, Wide);
    CommandBuffer[n++] = AccessSize;
    CommandBuffer[n++] = AccessMode;
    PutBE16(&CommandBuffer[n], Length);
    return Send(n + 2);
}

bool TTargetComm::TargetSpecific(uint32_t Length, const uint8_t* Bytes) {
    CommandBuffer[1] = 0xE0;
    if (!DataFits("TargetSpecific", Length, MAX_TARGET_SPECIFIC_LENGTH) ||
        !DataGiven("TargetSpecific", Length, Bytes))
        return false;
    CommandBuffer[0] = TargetPrefix;
    // Same layout as the worker's command packet: prefix, $E0, a 16-bit length, then the payload
    // from byte 4.
    PutBE16(&CommandBuffer[2], Length);
    if (Length) std::memcpy(&CommandBuffer[4], Bytes, Length);
    return Send(4 + Length);
}
