#pragma once
// The flash engine: turns every flash operation of the dialogs into register and
// memory commands of the command link that download data into target RAM, start
// the target-resident routine and read its result back. The CPU family member is
// chosen by the CPU type code on every call (ProbeFamilyFor).
//
// Target RAM at B = TargetRamBase: the routine at B, the command step table at
// B + 976 (6 steps of {address, data}, 32-bit words in target order), the data
// buffer at B + 1024.
//
// Calling order: Initialize; InitializeRegisters; VerifyRegisterAccess;
// SetTargetEndian; (routine download) Test, 50 ms, TestReply. Per job: LoadSequence
// before a program or erase, one starter, polling until status 4, then the
// matching result operation.
//
// Register image: the starters change only the registers of the job's roles and
// write every other register of the block with the value the target holds. The
// block is read from the target once per prepared session and kept: each later
// starter works from the kept image (updated with what the engine writes itself)
// and sends no read. The image is dropped by Initialize, SetTargetEndian,
// VerifyRegisterAccess, a target-specific command, a rebind, any operation that
// fails, and whenever the link's TargetStateEpoch moves without the engine
// (a register write, run, stop, step or reset by anyone else, a failed command);
// the next starter then reads the block again.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "target/FlashSteps.h"  // TFlashCommandStep

class TLargeIniFile;
class TTargetComm;
class TTargetSpecificThread;

// CPU families the engine serves, one member set each.
enum class TProbeFamily : uint8_t {
    None,        // no family: "INVALID CPU TYPE"
    Cpu32,       // 0
    FidoA,       // 76
    ColdFire,    // 4, 70
    PpcBdm,      // 2, 8, 9, 85, 88, and 87 without the driver images
    Ppc4xx,      // 3, 7, 84, 100
    BookE,       // 104, 105
    Ppc7xx,      // 82, 83
    Mpc8540,     // 86
    Mpc5554,     // 87 with "FREESCALE:MPC5554"
    Arm,         // 12, 21-24, 64, 71, 130 (and XScale with XScaleUseRAM)
    CortexM3,    // 25, 26
    XScale,      // 60-63 (debug handler)
    Sc520,       // 40
    Mips32,      // 90, 93, 98, 99, 135, 141-144
    Mips64,      // 94, 95, 140
};

// The operations whose family choice deviates from the plain table.
enum class TProbeOp : uint8_t {
    InitializeRegisters, Test, TestReply, StartChecksum, GetChecksum, StartBlankCheck,
    GetBlankCheckResult, ProgramBlock, GetProgramResult, StartVerify, GetVerifyResult,
};

using TProbeTlbEntry = std::array<int32_t, 11>;

class TFlashProbe {
public:
    // Link: the command link to use; null uses the process-wide TargetComm.
    explicit TFlashProbe(TTargetComm* Link = nullptr);
    ~TFlashProbe();
    TFlashProbe(const TFlashProbe&) = delete;
    TFlashProbe& operator=(const TFlashProbe&) = delete;

    // ---- Set-up ----
    // ChipWidth8 is the chip width in bits x 8 and AddressBits the address width in
    // bits; each is taken as a 16-bit value. TlbEntries holds TlbEntryCount entries
    // (entry 1 first); words 0 to 9 of each are kept.
    void Initialize(const std::string& FlashVendor, const std::string& FlashType, uint64_t TargetRamBase,
                    const std::string& CommandType, const TLargeIniFile* FlashIniFile, bool FlashLittleEndian,
                    bool CpuLittleEndian, uint8_t CpuType, const std::string& CpuName, uint64_t RamStart,
                    uint64_t FlashBase, uint16_t Chips, uint32_t ChipWidth8, uint32_t AddressBits,
                    uint64_t RegisterBase, bool XScaleUseRAM, const std::string& HomeDirectory,
                    uint32_t TlbEntryCount, const TProbeTlbEntry* TlbEntries);
    // Records Text as LastError and shows it at once.
    void SetError(const std::string& Text);
    void SetDownloadData(bool Value) { DownloadData = Value; }

    // ---- Preparation ----
    bool InitializeRegisters();
    bool VerifyRegisterAccess();
    bool SetTargetEndian(bool Little, uint16_t EndReg, uint32_t EndMsk, uint32_t RegisterBufferAddress);

    // ---- Command steps ----
    // Loads Count (0..6) steps for the next program or erase; any other count is
    // refused with "Flash Device Preamble too long".
    bool LoadSequence(int32_t Count, const TFlashCommandStep* Steps);

    // ---- Jobs ----
    bool Test();
    bool TestReply();
    bool StartChecksum(uint64_t StartAddress, uint64_t EndAddress);
    // The checksum, 0 after a failure (use the other form to tell the two apart).
    uint32_t GetChecksum();
    bool GetChecksum(uint32_t& Sum);
    bool StartBlankCheck(uint64_t StartAddress, uint64_t EndAddress);
    bool GetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value);
    // Length data bytes of Data (0 for an erase) written Width bytes per flash bus
    // cycle. A length that is not a multiple of Width is padded with $FF up to the
    // next bus word.
    // SAM7: an erase (Length 0) erases Block pages from the one at Address (0 is one).
    // PIC32: RowSize is the row the flash controller programs in one operation (0:
    // every word on its own).
    bool ProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t Chips, uint32_t Block,
                      uint64_t ArrayBase, uint32_t PageSize, uint32_t PageMask, bool Erase,
                      const std::string& CommandType, const uint8_t* Data, uint32_t RowSize = 0);
    bool BufferedProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t Chips, uint32_t Block,
                              uint64_t ArrayBase, uint32_t PageSize, uint32_t PageMask, bool Erase,
                              const std::string& CommandType, const uint8_t* Data);
    bool GetProgramResult(uint64_t& FailAddress);
    bool StartVerify(uint32_t BusWidth, uint16_t Length, uint64_t Address, const uint8_t* Data);
    bool GetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    // Bytes of GetVerifyResult's Expected and Actual: the chip word for the XScale debug
    // handler (which compares chip words; both values as the CPU reads the word, in its
    // byte order), else 1 (the byte that differs).
    uint32_t VerifyValueBytes() const;

    // ---- Byte order ----
    // One rule for every value the program puts into target memory or on the flash
    // bus (step tables, flash commands, the set-up's writes): its bytes in the CPU's
    // byte order, as cpu.ini and the board's chosen order give it (CpuLittleEndian).
    // TargetBytes writes the low Bytes bytes of Value in that order (the first byte
    // the most significant one for a big-endian CPU); TargetValue reads them back.
    static void TargetBytes(uint64_t Value, uint32_t Bytes, bool LittleEndian, uint8_t* Out);
    static uint64_t TargetValue(const uint8_t* In, uint32_t Bytes, bool LittleEndian);
    // A value whose bytes, least significant first, are the value in the target's byte
    // order (every byte reversed for a big-endian CPU). The Flash forms use the flash
    // bus's order: the CPU's, the other way round when FlashLittleEndian is set.
    uint16_t EndianConvertWord(uint16_t Value) const;
    uint32_t EndianConvertLong(uint32_t Value) const;
    uint64_t EndianConvertInt64(uint64_t Value) const;
    uint16_t FlashEndianConvertWord(uint16_t Value) const;
    uint32_t FlashEndianConvertLong(uint32_t Value) const;
    uint64_t FlashEndianConvertInt64(uint64_t Value) const;
    // A bus value of Bytes bytes (1, 2, 4 or 8; anything else is 8) as a write packet
    // carries it. BusBytesValue reads it back from such bytes (in the flash bus's
    // order when FlashOrder).
    void BusValueBytes(uint64_t Value, uint32_t Bytes, uint8_t* Out) const;
    uint64_t BusBytesValue(const uint8_t* In, uint32_t Bytes, bool FlashOrder) const;

    // ---- Flash geometry and command sets ----
    // The flash buses the resident routines drive: 1, 2 or 4 bytes made of 1, 2 or 4
    // whole chips side by side (the routine files exist for 8-, 16- and 32-bit buses).
    // One rule for the window, the set-up and the start of every routine family.
    static bool RoutineBus(uint32_t BusBytes, uint32_t ChipCount);
    // Value of one chip in every chip lane of the bus, lane 0 lowest. An unsupported
    // geometry is reported (SetError) and gives kUnsupportedGeometry; the checked
    // form returns false for it and leaves Out alone.
    static constexpr uint64_t kUnsupportedGeometry = 0xBADBAD;
    uint64_t ReplicateForChips(uint16_t Chips, uint16_t ChipBytes, uint64_t Value);
    bool ReplicateForChips(uint16_t Chips, uint16_t ChipBytes, uint64_t Value, uint64_t& Out);
    uint32_t AlgorithmCode(const std::string& CommandType) const;
    uint64_t GetStatusBusyMask(const std::string& CommandType, uint32_t Width, uint32_t Chips);
    // The same; false (reported) when flash.ini holds a mask that is not a number.
    bool BusyMask(const std::string& CommandType, uint32_t Width, uint32_t Chips, uint64_t& Out);
    static uint32_t ByteSum(uint32_t Length, const uint8_t* Data);

    // ---- Worker thread for target-specific commands ----
    // Runs one target-specific command (payload of Count bytes) on a worker while
    // this thread waits (at most 50 s; the window messages are processed every 50 ms
    // and the worker is looked at every millisecond). True when it finished in
    // time; its reply is then the link's last reply. False after a time-out or a
    // Cancel (the worker was abandoned and the library bound again), or when a
    // worker already exists.
    bool RunTargetSpecific(uint32_t Count, const uint8_t* Data);
    static constexpr uint64_t kWorkerWaitMs = 1000 * 50;
    static constexpr uint64_t kWorkerRoundMs = 50;
    static constexpr uint32_t kWorkerPollMs = 1;
    // Ends a running worker and binds the driver library again; nothing when none.
    void AbortTargetThread();
    bool WorkerRunning() const { return worker_ != nullptr; }
    // A worker is stored and its command has returned.
    bool WorkerDone() const;
    // Between the rounds of the wait (window messages in the program; tests hook it).
    std::function<void()> ProcessMessages;

    // ---- ARM families ----
    // The part identification word of an LPC21xx through its boot ROM; 0 after any
    // failure (reported).
    uint32_t ReadLpcPartId();
    // Message text of an LPC21xx IAP status code.
    static std::string IapStatusText(uint32_t Code);
    // XScale debug handler: builds the handler message (11 parameter words, then n
    // data bytes) and runs it on a worker. True when it finished in time.
    bool SendHandlerCommand(const uint32_t* Words, uint32_t n, const uint8_t* Data);
    // Where the LPC21xx IAP call puts its stack (top, relative to B; a copy of more
    // than 1 KB moves it up by the rest of its data) and returns to (B + 4, the stub's
    // stop word).
    static constexpr uint64_t kIapStackTopOffset = 0x880;
    static constexpr uint32_t kIapEntry = 0x7FFFFFF1;

    // SC520: adjusts the routine block at image address 0 (Length bytes) for the RAM
    // start: adds it to the 16-bit field at offset 96 and the 32-bit field at offset
    // 26 (both least significant byte first). False (reported) when the RAM start
    // lies above $FF00, the block is too short for the fields, or a field would
    // pass its width; the block is then unchanged.
    bool RelocateX86Code(uint32_t RamStart, uint8_t* Block, uint16_t Length);

    // Drops the kept register image: the next starter reads the block from the target.
    void InvalidateRegisterCache();

    // ---- MPC5554 flash driver images (ProbeMpc5554.cpp) ----
    // The flash.ini key ("BlankCheckFile", "EraseFile", "ProgramFile", "VerifyFile",
    // "CheckSumFile", or empty) of the driver image the next operation uses.
    void SetProbeFile(const std::string& Key);
    // Loads the image that section "FREESCALE:MPC5554" names under Key to Address.
    bool LoadProbeFile(const std::string& Key, uint64_t Address);
    static std::string SsdErrorText(uint32_t Code);
    std::string ProbeFileKey;
    std::array<uint32_t, 10> SsdConfig{};  // the driver's configuration block

    // Family of a CPU type for an operation (the deviations of the dispatch table).
    TProbeFamily FamilyFor(TProbeOp Op) const;
    static TProbeFamily BaseFamily(uint32_t CpuType, bool XScaleUseRAM, const std::string& CommandType);

    // ---- Fields (set by Initialize) ----
    std::string FlashVendor;
    std::string FlashType;
    uint64_t TargetRamBase = 0;
    std::string CommandType;
    const TLargeIniFile* FlashIniFile = nullptr;
    bool FlashLittleEndian = false;
    bool CpuLittleEndian = false;
    uint32_t CpuType = 0;
    std::string CpuName;
    uint64_t RamStart = 0;
    uint64_t FlashBase = 0;
    uint16_t Chips = 0;
    uint16_t ChipWidthBits = 0;
    uint16_t AddressBytes = 0;
    // Address of the CPU's on-chip register block as the board description gives it
    // (the offset base of its base register; the MPC8540's CCSR).
    uint64_t RegisterBase = 0;
    bool XScaleUseRAM = false;
    std::string HomeDirectory;
    uint32_t TlbEntryCount = 0;
    std::vector<std::array<uint32_t, 10>> TlbEntries;
    bool DownloadData = false;
    uint16_t StepCount = 0;
    uint32_t HandlerStepFlags = 0;
    std::array<uint32_t, 6> HandlerSteps{};
    std::string LastError;

    // Offsets in target RAM and the routine's command codes.
    static constexpr uint64_t kStepTableOffset = 976;
    static constexpr uint64_t kDataBufferOffset = 1024;
    static constexpr uint32_t kMaxTargetSteps = 6;
    static constexpr uint32_t kCmdSelfTest = 0;
    static constexpr uint32_t kCmdChecksum = 1;
    static constexpr uint32_t kCmdBlankCheck = 2;
    static constexpr uint32_t kCmdProgram = 3;
    static constexpr uint32_t kCmdVerify = 4;

private:
    TTargetComm& Link() const;
    bool NotSupported();
    // RoutineBus, or "Unsupported flash bus: ..." (SetError) and false.
    bool ValidGeometry(uint32_t Width, uint32_t Chips);

    // Register blocks.
    bool ReadBlock(uint16_t First, uint16_t Last, uint32_t* Values);
    // One register through ReadRegisterValue; a failed read is reported as such.
    bool ReadOneRegister(uint16_t Register, uint64_t& Value);
    bool WriteBlock(uint16_t First, uint32_t Count, const uint32_t* Values);

    // The kept register image (see the top of this file).
    bool CacheCurrent(TProbeFamily Family) const;
    // The last reply came back clean: no error, and the CPU running or stopped.
    static bool CleanReply(const TTargetComm& link);
    // After a register write of the engine's own: slot := Value when the image was
    // current before the write (WasCurrent), and the image stays current; a write
    // that failed drops it.
    void NoteOwnRegisterWrite(bool WasCurrent, bool Ok, int Slot, uint32_t Value);
    // Result of a public operation: a failure drops the image.
    bool Kept(bool Ok);

    // The 68000 line (CPU32, FidoA, ColdFire): ProbeM68k.cpp.
    struct M68kMap;
    bool M68kReadBlock(TProbeFamily Family, uint32_t* Block);
    bool M68kStarterBlock(TProbeFamily Family, uint32_t* Block);
    const M68kMap& MapOf(TProbeFamily Family) const;
    // StatusRegister false leaves out FidoA's write of $2700 into its status register
    // (a starter's block write carries it).
    bool M68kPrepare(TProbeFamily Family, bool StatusRegister = true);
    bool M68kTest(TProbeFamily Family);
    bool M68kTestReply(TProbeFamily Family);
    bool M68kStartChecksum(TProbeFamily Family, uint32_t Start, uint32_t End);
    bool M68kGetChecksum(TProbeFamily Family, uint32_t& Sum);
    bool M68kStartBlankCheck(TProbeFamily Family, uint32_t Start, uint32_t End);
    bool M68kGetBlankCheckResult(TProbeFamily Family, uint64_t& FailAddress, uint32_t& Value);
    bool M68kProgramBlock(TProbeFamily Family, uint16_t Length, uint32_t Width, uint32_t Address,
                          uint16_t ChipCount, const std::string& CommandType, const uint8_t* Data);
    bool M68kGetProgramResult(TProbeFamily Family, uint64_t& FailAddress);
    bool M68kStartVerify(TProbeFamily Family, uint16_t Length, uint32_t Address, const uint8_t* Data);
    bool M68kGetVerifyResult(TProbeFamily Family, uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    bool M68kRun(TProbeFamily Family, uint32_t* Block);
    bool M68kStartedWithoutStatus(TProbeFamily Family);
    bool M68kNeverRan(TProbeFamily Family, const uint32_t* Block) const;

    // Register blocks kept as the target holds them (shared by the families).
    // Keep: Count slots of Block as the target holds them now.
    void Keep(TProbeFamily Family, const uint32_t* Block, size_t Count);
    bool KeptRead(TProbeFamily Family, uint16_t First, uint16_t Last, uint32_t* Block);
    bool KeptStarter(TProbeFamily Family, uint16_t First, uint16_t Last, uint32_t* Block);
    // MPC5554 driver calls: r0-r31 and the PC read and kept (SsdReadBlock), or the
    // kept ones while the target's registers have not changed since (SsdBlock).
    bool SsdReadBlock(uint32_t* Block);
    bool SsdBlock(uint32_t* Block);
    // Writes Written registers from First, runs from the PC and keeps the image.
    bool KeptRun(TProbeFamily Family, uint16_t First, uint16_t Last, uint16_t Written, uint32_t* Block);

    // ARM, Cortex-M3 and the SAM7 path: ProbeArm.cpp.
    bool ArmPrepare();
    bool ArmTest(TProbeFamily Family);
    bool ArmTestReply(TProbeFamily Family);
    bool ArmStartChecksum(TProbeFamily Family, uint32_t Start, uint32_t End);
    bool ArmGetChecksum(TProbeFamily Family, uint32_t& Sum);
    bool ArmStartBlankCheck(TProbeFamily Family, uint32_t Start, uint32_t End);
    bool ArmGetBlankCheckResult(TProbeFamily Family, uint64_t& FailAddress, uint32_t& Value);
    bool ArmProgramBlock(TProbeFamily Family, uint16_t Length, uint32_t Width, uint32_t Address,
                         uint16_t ChipCount, const std::string& CommandType, const uint8_t* Data);
    // An erase (Length 0) erases ErasePages pages from the one at Address in one run
    // (0 is one page).
    bool Sam7ProgramBlock(uint16_t Length, uint32_t Width, uint32_t Address, uint32_t Controller,
                          uint32_t PageSize, uint32_t ErasePages, const uint8_t* Data);
    bool ArmGetProgramResult(TProbeFamily Family, uint64_t& FailAddress);
    bool ArmStartVerify(TProbeFamily Family, uint16_t Length, uint32_t Address, const uint8_t* Data);
    bool ArmGetVerifyResult(TProbeFamily Family, uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    bool ArmRun(TProbeFamily Family, uint32_t* Block);
    bool ArmNeverRan(const uint32_t* Block) const;
    int ArmQuickStatus();
    bool ArmStage(uint16_t Length, uint32_t Width, const uint8_t* Data, uint32_t& Padded);

    // LPC21xx through the boot ROM's IAP entry: ProbeLpc.cpp.
    bool LpcCall(const uint32_t* Words, uint32_t Count, const uint8_t* Data = nullptr, uint32_t Length = 0);
    bool LpcWaitStopped(uint32_t LimitMs, bool& Stopped);
    bool LpcReadResult(uint32_t* Words, uint32_t Count);
    bool LpcPrepare(uint32_t FirstSector, uint32_t LastSector);
    bool LpcSectorsOf(uint64_t Start, uint64_t End, uint32_t& First, uint32_t& Last);
    bool LpcProgramBlock(uint16_t Length, uint64_t Address, const uint8_t* Data);
    bool LpcGetProgramResult(uint64_t& FailAddress);
    bool LpcReadFlash(uint64_t Address, uint32_t Length, uint8_t* Out);
    bool LpcCopyHeld(uint64_t& FailAddress);
    bool LpcCopyStatus(uint64_t& FailAddress);
    uint32_t LpcClockKhz();

    // XScale debug handler: ProbeXScale.cpp.
    bool XScalePrepare();
    bool XScaleStart(const uint32_t* Words, uint32_t n = 0, const uint8_t* Data = nullptr);
    bool XScaleResult(uint32_t& Status, uint32_t& Value);
    bool XScaleReadBus(uint64_t Address, uint8_t* Bytes, uint32_t& Offset, uint32_t& Count);
    bool XScaleTest();
    bool XScaleTestReply();
    bool XScaleStartChecksum(uint32_t Start, uint32_t End);
    bool XScaleGetChecksum(uint32_t& Sum);
    bool XScaleStartBlankCheck(uint32_t Start, uint32_t End);
    bool XScaleGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value);
    bool XScaleProgramBlock(uint16_t Length, uint32_t Width, uint32_t Address, uint16_t ChipCount,
                            const std::string& CommandType, const uint8_t* Data);
    bool XScaleGetProgramResult(uint64_t& FailAddress);
    bool XScaleStartVerify(uint16_t Length, uint32_t Address, const uint8_t* Data);
    bool XScaleGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    // The PowerPC families: ProbePowerPc.cpp, ProbeMpc8540.cpp.
    enum class TPpcStep : uint8_t {
        SingleStep, ClearDebugStatus, SetBookEDebugControl, AckBookEDebugEvent, ClearBookEDebugStatus,
        SetBookEMachineState,
    };
    enum class TPpcJob : uint8_t { SelfTest, Check, Program, Verify };
    bool PpcReadBlock(uint32_t* Block);  // r0-r31 and the PC (33 slots)
    bool PpcWriteBlock(const uint32_t* Block);
    void PpcSetSpr(uint16_t Register, uint32_t Value);
    bool PpcDebugSteps(std::initializer_list<TPpcStep> Steps);
    bool PpcRun(TProbeFamily Family, TPpcJob Job, uint32_t* Block);
    bool PpcNeverRan();
    bool PpcPrepare(TProbeFamily Family);
    bool PpcTest(TProbeFamily Family);
    bool PpcTestReply();
    bool PpcStartCheck(TProbeFamily Family, uint32_t Command, uint32_t Start, uint32_t End);
    bool PpcGetChecksum(uint32_t& Sum);
    bool PpcGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value);
    bool PpcProgramBlock(TProbeFamily Family, uint16_t Length, uint32_t Width, uint32_t Address, uint16_t ChipCount,
                         uint32_t Block, uint32_t ArrayBase, bool Erase, const std::string& CommandType,
                         const uint8_t* Data);
    bool PpcGetProgramResult(uint64_t& FailAddress);
    bool PpcStartVerify(TProbeFamily Family, uint16_t Length, uint32_t Address, const uint8_t* Data);
    bool PpcGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    bool Mpc8540Prepare();
    // True when CCSRBAR can hold `Base` (0 is none) and, read at `Base`, holds it
    // shifted right by 12 (else says so).
    bool Mpc8540CcsrFound(uint64_t Base);
    bool Mpc8540Write(uint32_t Address, uint32_t Value);
    bool Mpc8540RunStub();
    // The MPC5554 driver images: ProbeMpc5554.cpp.
    bool SsdInitialize();
    bool PrepareSsdCall(uint32_t ReturnAddress);
    bool SsdCall(std::initializer_list<std::pair<int, uint32_t>> Args, bool Fresh = false);
    bool SsdReturnCode(uint32_t& Code);
    bool SsdWord(uint32_t Offset, uint32_t& Value);
    bool SsdDoubleword(uint32_t Offset, std::array<uint8_t, 8>& Bytes);
    bool SsdTest();
    bool SsdTestReply();
    bool SsdStartCheck(bool Checksum, uint32_t Start, uint32_t End);
    bool SsdGetChecksum(uint32_t& Sum);
    bool SsdGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value);
    bool SsdProgramBlock(uint16_t Length, uint32_t Address, bool Erase, const uint8_t* Data);
    bool SsdGetProgramResult(uint64_t& FailAddress);
    bool SsdStartVerify(uint16_t Length, uint32_t Address, const uint8_t* Data);
    bool SsdGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    uint32_t ssdVerifyStart_ = 0;

    // SC520 (ProbeX86.cpp) and MIPS32, PIC32, MIPS64 (ProbeMips.cpp): every member
    // reads the register block it starts from, and a result taken while the CPU
    // still stands at the routine's entry point is "Operation interrupted by target
    // processor" (the routine never ran).
    bool OwnX86Mips(TProbeOp Op) const;  // the operation goes to one of these families
    bool XmTest();
    bool XmTestReply();
    bool XmStartChecksum(uint64_t Start, uint64_t End);
    bool XmGetChecksum(uint32_t& Sum);
    bool XmStartBlankCheck(uint64_t Start, uint64_t End);
    bool XmGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value);
    // RowSize: the PIC32 row program's row (see Pic32ProgramBlock).
    bool XmProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t ChipCount, uint32_t RowSize,
                        const std::string& Commands, const uint8_t* Data);
    bool XmGetProgramResult(uint64_t& FailAddress);
    bool XmStartVerify(uint32_t BusWidth, uint16_t Length, uint64_t Address, const uint8_t* Data);
    bool XmGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    // SC520
    bool X86ReadBlock(uint64_t* Slots);
    bool X86WriteBlock(const uint64_t* Slots);
    bool PrepareX86Run();
    bool X86Run(const uint64_t* Slots);
    bool X86Interrupted(const uint64_t* Slots);
    bool X86Test();
    bool X86TestReply();
    bool X86StartScan(uint32_t Command, uint32_t Start, uint32_t End, uint32_t Status);
    bool X86StartChecksum(uint32_t Start, uint32_t End);
    bool X86GetChecksum(uint32_t& Sum);
    bool X86StartBlankCheck(uint32_t Start, uint32_t End);
    bool X86GetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value);
    bool X86ProgramBlock(uint16_t Length, uint32_t Width, uint32_t Address, uint16_t ChipCount,
                         const std::string& Commands, const uint8_t* Data);
    bool X86GetProgramResult(uint64_t& FailAddress);
    bool X86StartVerify(uint32_t BusWidth, uint16_t Length, uint32_t Address, const uint8_t* Data);
    bool X86GetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    // MIPS: 33 values, r0-r31 and the PC; 64-bit on MIPS64.
    bool MipsWide() const;
    bool MipsReadBlock(uint64_t* Regs);
    bool MipsWriteBlock(const uint64_t* Regs);
    bool MipsRun(uint64_t* Regs);
    bool MipsInterrupted(const uint64_t* Regs);
    bool MipsDownload(const uint8_t* Data, uint32_t Length, bool ReverseWords);
    bool MipsStageProgram(uint16_t Length, uint32_t Width, uint16_t ChipCount, const std::string& Commands,
                          const uint8_t* Data, uint64_t& BusyMaskOut, uint32_t& Padded);
    bool MipsTest();
    bool MipsTestReply();
    bool MipsStartRange(uint32_t Command, uint64_t Start, uint64_t End);
    bool MipsGetChecksum(uint32_t& Sum);
    bool MipsGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value);
    bool MipsProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t ChipCount,
                          const std::string& Commands, const uint8_t* Data);
    // RowSize: the row program's row in bytes (a power of two of at least 8), else
    // every word is programmed on its own.
    bool Pic32ProgramBlock(uint16_t Length, uint64_t Address, uint32_t RowSize, const uint8_t* Data);
    bool Mips64BufferedProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t ChipCount,
                                    const std::string& Commands, const uint8_t* Data);
    bool MipsGetProgramResult(uint64_t& FailAddress);
    bool MipsStartVerify(uint16_t Length, uint64_t Address, const uint8_t* Data);
    bool MipsGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual);
    // The program block padded with $FF to whole bus words of Width (stage_), its
    // download length rounded up to Round; false (reported) when it does not fit.
    bool StageBlock(uint16_t Length, uint32_t Width, uint32_t Round, const uint8_t* Data, uint32_t& Padded,
                    uint32_t& Download);

    TTargetComm* link_;
    // LPC21xx: the destination of the copy (or the sector erased) still running.
    uint64_t lpcPendingAddress_ = 0;
    // LPC21xx: the bytes of that copy, compared with the flash once it has ended (empty
    // for an erase), and the first address of an earlier copy of the same block that
    // the flash did not take (kNoLpcFailure: none).
    std::vector<uint8_t> lpcCopy_;
    static constexpr uint64_t kNoLpcFailure = ~0ull;
    uint64_t lpcFailedAt_ = kNoLpcFailure;
    // XScale: the block of the last verify and where it starts.
    uint32_t verifyStart_ = 0;
    std::vector<uint8_t> verifyCopy_;
    std::vector<uint8_t> stage_;  // the padded program block
    std::shared_ptr<TTargetSpecificThread> worker_;
    // The status register value the last starter handed to the routine: when it was
    // 0, a status of 0 read back is only a result if the CPU has left the routine's
    // entry point.
    bool ambiguous_status_ = false;
    struct RegisterImage {
        bool valid = false;
        TProbeFamily family = TProbeFamily::None;
        uint64_t epoch = 0;  // the link's TargetStateEpoch the image is current for
        std::array<uint32_t, 33> block{};  // PowerPC: r0-r31 and the PC
    } image_;
};

// Process-wide instance (created by the main window at start-up, never freed).
extern TFlashProbe* FlashProbe;
