#pragma once
// The command link to the debug interface: binds do_command of the driver library,
// builds every command packet in its own command buffer, calls the library and
// decodes the reply (status byte, error byte, data). Owns the connection life cycle
// and the texts of every status and error code.
//
// Packet: byte 0 prefix ($55 for the interface, TargetPrefix for the target), byte 1
// command code, then the parameters; multi-byte numbers big-endian; target addresses
// 4 bytes when CpuSize is 32, 8 bytes when it is 64.
// Reply: byte 1 echo of the command code, byte 2 status, byte 3 error, data from byte 4.
//
// Every builder returns true when the packet went to the library and false when it
// was not sent (no entry bound, or a packet that would not fit the buffer or its count
// field; the reason has been shown). After a packet that was not sent the reply holds
// error byte 20 (or 1 when nothing is bound) and WaitForCommAndReport returns false
// without a second message, so a caller never reads an older reply as success.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "target/ParCom.h"

enum TCONNECTION_TYPE : uint8_t {
    NO_CONNECTION = 0,
    TAMBLET_PARALLEL = 1,
    USB_CONNECTION = 2,
    OSPREL_PARALLEL = 3,
    SERIAL = 4,
    CORVEX_PARALLEL = 5,
    ETHERNET = 6,
};

// Status byte of a reply: 0 running, otherwise a set of bits; 250 = no answer yet.
constexpr uint8_t BDM_STATUS_RUNNING = 0x00;
constexpr uint8_t BDM_STATUS_IN_RESET = 0x01;
constexpr uint8_t BDM_STATUS_HALTED = 0x02;
constexpr uint8_t BDM_STATUS_STOPPED = 0x04;
constexpr uint8_t BDM_STATUS_POWER_FAILED = 0x08;
constexpr uint8_t BDM_STATUS_CABLE_DISCONNECTED = 0x10;
constexpr uint8_t BDM_STATUS_CHECKSTOP = 0x20;
constexpr uint8_t BDM_STATUS_MONITOR_MODE = 0x40;
constexpr uint8_t BDM_STATUS_NOT_INITIALIZED = 0x80;
constexpr uint8_t BDM_REPLY_BUSY = 250;

// Result of ReadRegisterValue when the reply is not a clean "stopped" reply.
constexpr uint64_t BAD_REGISTER_VALUE = 0x0BAD0BAD0BAD0BADull;

// Number of entries of the scan-chain device table handed to InitializeTargetChain.
constexpr int SCAN_CHAIN_TABLE_SIZE = 201;

// Data limits that follow from the 16501-byte command buffer and the count fields.
constexpr uint32_t MAX_WRITE_MEMORY_COUNT = 255;
constexpr uint32_t MAX_READ_MEMORY_COUNT = 255;
constexpr uint32_t MAX_BIG_MEMORY_LENGTH_32 = 16490;  // WriteBigMemory, 4-byte address
constexpr uint32_t MAX_BIG_MEMORY_LENGTH_64 = 16486;  // WriteBigMemory, 8-byte address
constexpr uint32_t MAX_READ_BIG_MEMORY_LENGTH_32 = 16491;  // reply: 10 header bytes
constexpr uint32_t MAX_READ_BIG_MEMORY_LENGTH_64 = 16487;  // reply: 14 header bytes
constexpr uint32_t MAX_TARGET_SPECIFIC_LENGTH = 16497;
constexpr uint32_t MAX_REGISTER_BYTES = 255;  // WriteRegister: Width x Count

class TTargetComm {
public:
    // Port: the object holding the bound entry; null takes the process-wide
    // ParallelComm, or an object of the link's own when that is not created yet.
    explicit TTargetComm(TParallelComm* Port = nullptr);
    TTargetComm(const TTargetComm&) = delete;
    TTargetComm& operator=(const TTargetComm&) = delete;

    // ---- Life cycle and binding ----
    // Decodes the interface code and binds the driver library. CpuSize is kept (the
    // chosen CPU's width survives a rebind). An invalid BaudRate text is reported and
    // 115200 is used; binding goes on.
    bool ConnectToDll(uint8_t Code, const std::string& IPAddress, const std::string& IPPort,
                      const std::string& BaudRate);
    // Unbinds the entry; when a library is loaded, also clears DllHandle and returns
    // TargetPrefix to $55. The library itself stays resident.
    void DisconnectFromDll();
    // Binds the library again, keeping the decoded interface.
    bool ReconnectToDll();
    // The address, port and baud rate of the interface in use, for the next open; the
    // binding and the target index stay. An invalid BaudRate text is reported and
    // 115200 is used.
    void SetLinkAddress(const std::string& IPAddress, const std::string& IPPort, const std::string& BaudRate);
    // False when Entry is unset, with the reason the library is not bound (the load
    // failure, or "ptDoCommand not hooked up. DLL loaded?" when nothing was bound) shown
    // once per operation: from one OpenConnection to the next, later commands fail
    // quietly.
    bool CheckDllHook(const void* Entry);
    // True when no driver entry is bound (its reason has been shown).
    bool Unbound() const { return port_->ptDoCommand == nullptr; }
    void SetCpuSize(int32_t Bits);   // 32 or 64; anything else leaves CpuSize unchanged
    void SetTargetIndex(uint8_t Index);  // TargetPrefix := $55 + Index

    // ---- Per operation ----
    bool OpenConnection();
    bool CloseConnection();  // always true
    uint8_t ReplyStatus(uint8_t& Error) const;  // reply byte 2; Error := reply byte 3
    // Copies the data of the last reply into Dest, decoded by the echoed command code,
    // never more than DestSize bytes nor more than the reply buffer holds. Returns the
    // number of bytes copied.
    size_t ReplyData(uint8_t* Dest, size_t DestSize);
    template <size_t N>
    size_t ReplyData(std::array<uint8_t, N>& Dest) {
        return ReplyData(Dest.data(), N);
    }
    bool VerifyConnection();      // $00: true when neither $10 nor $80 is set and error 0
    bool WaitForCommAndReport();  // waits while busy, then accepts or reports the reply
    // The same check without the message: true when the reply is accepted; else
    // `failure` holds the text WaitForCommAndReport would show ("" after a command that
    // was not sent, whose message has been shown already). For callers that name what
    // failed in front of the link's text.
    bool WaitForCommResult(std::string& failure);
    void DisplayBDMError(uint8_t Code);
    void DisplayBDMStatus(uint8_t Status);
    // The messages the two above show, and the texts of the codes in them.
    static std::string BDMErrorMessage(uint8_t Code);
    static std::string BDMStatusMessage(uint8_t Status);
    static std::string BDMErrorText(uint8_t Code);
    static std::string BDMStatusText(uint8_t Status);

    // ---- Debug commands (one packet each) ----
    uint16_t GetVersion();                                   // $01: reply[4] x 256 + reply[5]
    bool InitializeTarget(uint16_t Divisor, uint32_t CpuType);  // $10
    bool SetSpeed(uint16_t Speed);                           // $11
    bool GetStatusMask();                                    // $12
    bool SetFunctionCode(uint8_t Code);                      // $14
    bool SetControlFlags(uint16_t Flags);                    // $15
    bool SetRegisterBufferAddress(uint32_t Address);         // $16
    bool SetTargetOption(uint8_t Value);                     // $18
    // $1A: Devices holds (at least) Count entries, position 0 first; Count 1 to 201.
    bool InitializeTargetChain(uint16_t Divisor, uint16_t Count, const uint32_t* Devices);
    bool DefineChainDevice(uint16_t Index, uint16_t IRLength, uint32_t Value,
                           uint16_t BypassLength);           // $1F
    bool RunTargetFromPC();                                  // $20
    bool RunTargetFromAddress(uint64_t Address);             // $21
    bool StopTarget();                                       // $22
    bool ResetAndRunTarget();                                // $23
    bool ResetAndHaltTarget();                               // $24
    bool SingleStep();                                       // $25
    bool ReadRegister(uint16_t First, uint16_t Last);        // $30
    // $31: Values holds Count values of Width bytes (4 or 8) in host order.
    bool WriteRegister(uint16_t First, uint8_t Width, uint32_t Count, const void* Values);
    // $30 for one register, judged at once: the value when the error byte is 0 and the
    // status is exactly 4, else BAD_REGISTER_VALUE.
    uint64_t ReadRegisterValue(uint16_t Register);
    // $32: Count bytes (at most 255), in accesses of AccessSize bytes.
    bool ReadMemory(uint64_t Address, uint8_t AccessSize, uint32_t Count);
    bool ReadMemory64(uint64_t Address, uint8_t AccessSize, uint32_t Count);
    // $33: Count data bytes (at most 255).
    bool WriteMemory(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint32_t Count,
                     const uint8_t* Data);
    bool WriteMemory64(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint32_t Count,
                       const uint8_t* Data);
    bool ScrubTargetRam(uint32_t Address, uint32_t Value, uint32_t ByteCount, uint8_t Width);  // $34
    // $40: Length data bytes (at most 16490, or 16486 with 8-byte addresses).
    bool WriteBigMemory(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint8_t Flag,
                        uint32_t Length, const uint8_t* Data);
    bool WriteBigMemory64(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint8_t Flag,
                          uint32_t Length, const uint8_t* Data);
    // $41: Length bytes (at most what one reply holds: 16491, or 16487 with 8-byte addresses).
    bool ReadBigMemory(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint32_t Length);
    bool ReadBigMemory64(uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint32_t Length);
    bool TargetSpecific(uint32_t Length, const uint8_t* Bytes);  // $E0, at most 16497 bytes

    // ---- Fields ----
    int32_t CpuSize = 32;
    TCONNECTION_TYPE ConnectionType = NO_CONNECTION;
    uint32_t ConnectionCode = 0;
    std::string IPAddress;
    std::string PortName;
    uint32_t BaudRate = 115200;
    TParallelBuffer CommandBuffer{};
    TParallelBuffer ReplyBuffer{};
    uint8_t TargetPrefix = 0x55;
    void* DllHandle = nullptr;

    // The object holding the bound entry.
    TParallelComm& Port() { return *port_; }

    // Takes Reply as the last reply: the reply of a command that went to the library
    // outside this link (the worker of a target-specific command). That command was
    // sent, so a refusal of an earlier one no longer stands.
    void AdoptReply(const TParallelBuffer& Reply);

    // Changes whenever the CPU's registers or run state may have changed, or the link
    // may have lost track of them: a command that writes registers, runs, stops, steps
    // or resets the CPU, initialises the interface, opens or closes the connection or
    // reaches the target through a target-specific command (an adopted reply too), a
    // bind or unbind, another CPU of the scan chain or another register width, a reply
    // status other than running or stopped, and every command that failed or was not
    // sent. Reads, polls and memory writes leave it alone. A
    // caller that keeps register values takes them as current only while this value is
    // the one it saw after its own last command.
    uint64_t TargetStateEpoch() const { return target_epoch_; }

    // Test hook: called before every re-read of a busy reply in WaitForCommAndReport,
    // with the number of re-reads made so far (0 for the first), so a test can complete
    // the reply the way a library finishing late would.
    std::function<void(int)> ReReadHookForTest;

private:
    void SetBaudRate(const std::string& BaudRateText);
    void SetNetworkAddress(const std::string& IPAddressText, const std::string& IPPort);
    bool Send(size_t Length);  // calls the entry with CommandBuffer, ReplyBuffer
    bool SendTargetCode(uint8_t Code);  // a target command of its code alone
    bool Refuse(const std::string& Text);
    // Refuse (and return false) when Length passes Limit, or when Length bytes of data
    // are due and Data is null; "<Command> of N bytes exceeds ..." / "<Command> without data".
    bool DataFits(const char* Command, uint32_t Length, uint32_t Limit);
    bool DataGiven(const char* Command, uint32_t Length, const void* Data);
    // The memory packets in either address form (Wide: 8-byte addresses).
    bool PutReadMemory(bool Wide, uint64_t Address, uint8_t AccessSize, uint32_t Count);
    bool PutWriteMemory(bool Wide, uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint32_t Count,
                        const uint8_t* Data);
    bool PutWriteBigMemory(bool Wide, uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint8_t Flag,
                           uint32_t Length, const uint8_t* Data);
    bool PutReadBigMemory(bool Wide, uint64_t Address, uint8_t AccessSize, uint8_t AccessMode, uint32_t Length);
    void MarkNotSent(uint8_t Error);
    void NoteStatus(uint8_t Status);
    size_t PutAddress(size_t At, uint64_t Address, bool Wide);
    bool Bind();

    TParallelComm own_port_;
    TParallelComm* port_;
    bool not_sent_ = false;  // the last command was not sent (its message was shown)
    // What a command without a bound entry says: why the last bind failed, or that
    // nothing is bound.
    static constexpr const char* kNotBoundText = "ptDoCommand not hooked up. DLL loaded?";
    std::string unbound_reason_ = kNotBoundText;
    bool unbound_reported_ = false;  // the missing entry was reported in this operation
    uint64_t target_epoch_ = 0;
};

// Process-wide instance (created by the main window at start-up, never freed).
extern TTargetComm* TargetComm;
