/*
 * Drives flash jobs on a target through a TTargetComm link: checksum, blank check, program, verify
 * and register tests. Initialize stores the flash and CPU settings. Each job asks FamilyFor which
 * routine family owns the CPU code and that operation, then calls that family's routine. Most
 * routine results pass through Kept, and the routines share one kept image of a register block.
 * The image is tagged with its family and the link's target-state epoch, and it is dropped on any
 * failure or target-specific command. RunTargetSpecific runs one command on a worker thread while
 * pumping window messages, and AbortTargetThread gives the worker up and rebinds the driver
 * library.
 */
#include "target/Probe.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>

#include "files/LargeIniFile.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/TSThread.h"
#include "target/TargtCom.h"

// Process-wide engine pointer; it starts null.
TFlashProbe* FlashProbe = nullptr;

namespace {

constexpr const char* kInvalidCpuType = "INVALID CPU TYPE";
constexpr const char* kNotSupported = "Flash operations are not available for this CPU type";

// Exchanges the two bytes, e.g. 0x0080 becomes 0x8000; BusyMask uses it for little-endian flash.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// Families that take the ARM branch of BH_ARM; XScale gets its own routine inside that branch.
bool ArmLine(TProbeFamily f) {
    return f == TProbeFamily::Arm || f == TProbeFamily::CortexM3 || f == TProbeFamily::XScale;
}

// Mpc5554 is included here, but every caller tests for it first and sends it to its own driver
// routines.
bool IsPowerPcFamily(TProbeFamily f) {
    return f == TProbeFamily::PpcBdm || f == TProbeFamily::Ppc4xx || f == TProbeFamily::BookE ||
           f == TProbeFamily::Ppc7xx || f == TProbeFamily::Mpc8540 || f == TProbeFamily::Mpc5554;
}

bool In(uint32_t v, std::initializer_list<uint32_t> list) {
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Uppercase hex, zero-padded to at least Digits; wider values print every digit, e.g. Hex(0xA5, 4)
// is "00A5".
std::string Hex(uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// Link may be null; in that case Link() uses the global TargetComm.
TFlashProbe::TFlashProbe(TTargetComm* Link) : link_(Link) {}

TFlashProbe::~TFlashProbe() {
    // A worker still running when the engine goes is given up, never joined here.
    if (worker_) worker_->Abandon();
}

// Dereferences the chosen link, so when no link was given, TargetComm must be non-null.
TTargetComm& TFlashProbe::Link() const { return link_ ? *link_ : *TargetComm; }

// Stores the configuration and resets DownloadData and LastError. It drops the kept register image
// so a new configuration never reuses an image taken under the old one.
void TFlashProbe::Initialize(const std::string& FlashVendor_, const std::string& FlashType_,
                             uint64_t TargetRamBase_, const std::string& CommandType_,
                             const TLargeIniFile* FlashIniFile_, bool FlashLittleEndian_, bool CpuLittleEndian_,
                             uint8_t CpuType_, const std::string& CpuName_, uint64_t RamStart_,
                             uint64_t FlashBase_, uint16_t Chips_, uint32_t ChipWidth8, uint32_t AddressBits,
                             uint64_t RegisterBase_, bool XScaleUseRAM_,
                             const std::string& HomeDirectory_, uint32_t TlbEntryCount_,
                             const TProbeTlbEntry* TlbEntries_) {
    FlashVendor = FlashVendor_;
    FlashType = FlashType_;
    TargetRamBase = TargetRamBase_;
    // Only the first 20 characters are kept, so the later command-set comparisons see at most that
    // much.
    CommandType = CommandType_.substr(0, 20);
    FlashIniFile = FlashIniFile_;
    FlashLittleEndian = FlashLittleEndian_;
    CpuLittleEndian = CpuLittleEndian_;
    CpuType = CpuType_;
    CpuName = CpuName_;
    RamStart = RamStart_;
    FlashBase = FlashBase_;
    Chips = Chips_;
    // The argument is cut to 16 bits and then divided by 8 with truncation, e.g. 16 gives 2 and 12
    // gives 1.
    ChipWidthBits = static_cast<uint16_t>(static_cast<uint16_t>(ChipWidth8) / 8);
    // 64 gives 8 and 32 gives 4; VerifyRegisterAccess sends an 8-byte pattern only when this is 8.
    AddressBytes = static_cast<uint16_t>(static_cast<uint16_t>(AddressBits) / 8);
    RegisterBase = RegisterBase_;
    XScaleUseRAM = XScaleUseRAM_;
    HomeDirectory = HomeDirectory_;
    // At most 1000 entries are copied.
    TlbEntryCount = std::min<uint32_t>(TlbEntryCount_, 1000);
    TlbEntries.clear();
    // A null table copies nothing.
    for (uint32_t i = 0; i < TlbEntryCount && TlbEntries_; ++i) {
        std::array<uint32_t, 10> words{};
        // Each entry's 10 words are converted one by one into the engine's own array.
        for (int w = 0; w < 10; ++w) words[w] = static_cast<uint32_t>(TlbEntries_[i][w]);
        TlbEntries.push_back(words);
    }
    DownloadData = true;
    LastError.clear();
    InvalidateRegisterCache();
}

// Every failure that has text passes through here, so LastError always holds the latest message
// shown.
void TFlashProbe::SetError(const std::string& Text) {
    LastError = Text;
    bh::ShowMessage(Text);
}

// Always returns false, so a caller can return its result directly.
bool TFlashProbe::NotSupported() {
    SetError(kNotSupported);
    return false;
}

// ---------------------------------------------------------------- kept register image

void TFlashProbe::InvalidateRegisterCache() { image_.valid = false; }

// The image counts only when it is valid, was kept for this family, and the link's epoch has not
// changed since it was stamped; any epoch change makes it stale.
bool TFlashProbe::CacheCurrent(TProbeFamily Family) const {
    return image_.valid && image_.family == Family && image_.epoch == Link().TargetStateEpoch();
}

// A reply is clean only when it reports no error and a status of running or stopped.
bool TFlashProbe::CleanReply(const TTargetComm& link) {
    uint8_t error = 0;
    const uint8_t status = link.ReplyStatus(error);
    return error == 0 && (status == BDM_STATUS_RUNNING || status == BDM_STATUS_STOPPED);
}

// Called after the engine itself writes one register of the block. A failed write or an unclean
// reply drops the image. Otherwise a current image takes the new value in Slot and is re-stamped,
// so the engine's own write does not make it stale. A Slot outside the block changes no word but
// still re-stamps.
void TFlashProbe::NoteOwnRegisterWrite(bool WasCurrent, bool Ok, int Slot, uint32_t Value) {
    if (!Ok || !CleanReply(Link())) {
        InvalidateRegisterCache();
        return;
    }
    if (!WasCurrent) return;  // nothing current to keep up to date
    if (Slot >= 0 && Slot < static_cast<int>(image_.block.size())) image_.block[static_cast<size_t>(Slot)] = Value;
    image_.epoch = Link().TargetStateEpoch();
}

// Passes the result through and drops the image on failure; the job wrappers put every family
// routine through this.
bool TFlashProbe::Kept(bool Ok) {
    if (!Ok) InvalidateRegisterCache();
    return Ok;
}

// ---------------------------------------------------------------- dispatch

TProbeFamily TFlashProbe::BaseFamily(uint32_t Cpu, bool UseRam, const std::string& Commands) {
    // Unknown codes give None, which callers report as the invalid-CPU-type message.
    if (Cpu == 0) return TProbeFamily::Cpu32;
    if (Cpu == 76) return TProbeFamily::FidoA;
    if (Cpu == 4 || Cpu == 70) return TProbeFamily::ColdFire;
    if (In(Cpu, {2, 8, 9, 85, 88})) return TProbeFamily::PpcBdm;
    if (In(Cpu, {3, 100, 7, 84})) return TProbeFamily::Ppc4xx;
    if (Cpu == 104 || Cpu == 105) return TProbeFamily::BookE;
    if (Cpu == 82 || Cpu == 83) return TProbeFamily::Ppc7xx;
    if (Cpu == 86) return TProbeFamily::Mpc8540;
    // Code 87 depends on the command set: with exactly "FREESCALE:MPC5554" it uses the Mpc5554
    // driver routines, otherwise plain PpcBdm.
    if (Cpu == 87) return Commands == "FREESCALE:MPC5554" ? TProbeFamily::Mpc5554 : TProbeFamily::PpcBdm;
    if (In(Cpu, {12, 21, 22, 23, 24, 64, 71, 130})) return TProbeFamily::Arm;
    if (Cpu == 25 || Cpu == 26) return TProbeFamily::CortexM3;
    // Codes 60 to 63 use the ARM routines when UseRam is set and the XScale routines otherwise.
    if (Cpu >= 60 && Cpu <= 63) return UseRam ? TProbeFamily::Arm : TProbeFamily::XScale;
    if (Cpu == 40) return TProbeFamily::Sc520;
    if (In(Cpu, {90, 93, 98, 99, 135, 141, 142, 143, 144})) return TProbeFamily::Mips32;
    if (In(Cpu, {94, 95, 140})) return TProbeFamily::Mips64;
    return TProbeFamily::None;
}

// Starts from BaseFamily and overrides it for some operations, so one CPU code can reach different
// routines per job.
TProbeFamily TFlashProbe::FamilyFor(TProbeOp Op) const {
    const TProbeFamily base = BaseFamily(CpuType, XScaleUseRAM, CommandType);
    // Mpc5554 is left out, so its results are still read by its own routines.
    const bool powerPc = base == TProbeFamily::PpcBdm || base == TProbeFamily::Ppc4xx ||
                         base == TProbeFamily::BookE || base == TProbeFamily::Ppc7xx ||
                         base == TProbeFamily::Mpc8540;
    switch (Op) {
        case TProbeOp::InitializeRegisters:
            // The XScale preparation runs whatever XScaleUseRAM says.
            if (CpuType >= 60 && CpuType <= 63) return TProbeFamily::XScale;
            return base;
        case TProbeOp::Test:
            // E.g. code 104 has base BookE, but its Test runs on the Ppc4xx routine.
            if (In(CpuType, {3, 7, 84, 100, 104, 105})) return TProbeFamily::Ppc4xx;
            return base;
        case TProbeOp::TestReply:
        case TProbeOp::GetChecksum:
        case TProbeOp::GetBlankCheckResult:
        case TProbeOp::GetProgramResult:
        case TProbeOp::GetVerifyResult:
            // One PowerPC member reads the results of every PowerPC code.
            return powerPc ? TProbeFamily::PpcBdm : base;
        default:
            return base;
    }
}

// ---------------------------------------------------------------- preparation

bool TFlashProbe::InitializeRegisters() {
    // Checks run in order: the two fixed codes, the list that needs nothing, code 87 outside the
    // MPC5554 set, then the family preparation.
    if (CpuType == 1) return false;  // CPU16: no message
    if (CpuType == 40) return true;  // the SC520 needs no preparation
    // Codes that need no preparation.
    if (In(CpuType, {7, 8, 9, 23, 25, 26, 64, 71, 84, 85, 88, 90, 93, 94, 95, 98, 99, 135, 140, 141, 142, 143, 144}))
        return true;
    // Code 87 without the MPC5554 command set is plain PpcBdm and needs no preparation.
    if (CpuType == 87 && CommandType != "FREESCALE:MPC5554") return true;
    const TProbeFamily f = FamilyFor(TProbeOp::InitializeRegisters);
    // Mpc5554 is tested before IsPowerPcFamily, which also matches it.
    if (f == TProbeFamily::Mpc5554) return Kept(SsdInitialize());
    if (IsPowerPcFamily(f)) return Kept(PpcPrepare(f));
    switch (f) {
        case TProbeFamily::Cpu32:
        case TProbeFamily::FidoA:
        case TProbeFamily::ColdFire:
            return Kept(M68kPrepare(f));
        case TProbeFamily::Arm:
            return Kept(ArmPrepare());
        case TProbeFamily::XScale:
            return Kept(XScalePrepare());
        case TProbeFamily::None:
            SetError(kInvalidCpuType);
            return false;
        default:
            return NotSupported();
    }
}

// Writes 0xA5A5 to one register chosen by CPU code, reads it back, and fails with a message
// showing the value read when the two differ.
bool TFlashProbe::VerifyRegisterAccess() {
    InvalidateRegisterCache();  // the test pattern lands in a register of the block
    uint16_t reg = 0;
    if (In(CpuType, {0, 1, 4, 70})) reg = 0;
    else if (CpuType == 76) reg = 0x8000;
    else if (In(CpuType, {2, 3, 7, 8, 9, 82, 83, 84, 85, 86, 87, 88, 100, 104, 105})) reg = 0x800;
    else if (In(CpuType, {12, 21, 22, 23, 24, 25, 26, 60, 61, 62, 63, 64, 71, 90, 93, 94, 95, 98, 99, 130, 135, 140,
                          141, 142, 143, 144}))
        reg = 1;
    else if (CpuType == 40) reg = 4;
    else SetError(kInvalidCpuType);  // the test goes on with register 0

    TTargetComm& link = Link();
    const uint64_t pattern64 = 0xA5A5;
    const uint32_t pattern32 = 0xA5A5;
    // The pattern goes out at the target's register width: 8 bytes when AddressBytes is 8, else 4.
    const bool sent = AddressBytes == 8 ? link.WriteRegister(reg, 8, 1, &pattern64)
                                        : link.WriteRegister(reg, 4, 1, &pattern32);
    // Both the send and the reply must succeed before the read-back is tried.
    if (!sent || !link.WaitForCommAndReport()) {
        SetError("Unable To Write to Target Register");
        return false;
    }
    const uint64_t v = link.ReadRegisterValue(reg);
    if (v == 0xA5A5) return true;
    // At least 8 (64-bit) or 4 digits; a failed read shows its marker whole (0BAD0BAD...).
    const bool bad = v == BAD_REGISTER_VALUE;
    // E.g. a 32-bit read of 0x1234 shows "1234", and a 64-bit read shows "00001234".
    const std::string read = AddressBytes == 8 ? Hex(v, bad ? 16 : 8) : Hex(v & 0xFFFFFFFFu, bad ? 8 : 4);
    SetError("Target Register Write/Read Failure, Wrote : A5A5, Read : " + read);
    return false;
}

// Reads the endian register, compares the bits under the mask, and writes only when the current
// setting differs from the one asked for. Codes with no endian control return true untouched. Code
// 135 sends an 8-byte target-specific payload instead of reading or writing the register.
bool TFlashProbe::SetTargetEndian(bool Little, uint16_t EndReg, uint32_t EndMsk, uint32_t RegisterBufferAddress) {
    InvalidateRegisterCache();
    TTargetComm& link = Link();
    uint32_t mask = 0;
    if (CpuType == 12 || CpuType == 130) {
        // Codes 12 and 130 must set the register buffer address before the endian register is
        // read.
        if (!link.SetRegisterBufferAddress(RegisterBufferAddress) || !link.WaitForCommAndReport()) return false;
        // These codes use only the low byte of the mask; the MIPS codes below use all of it.
        mask = EndMsk & 0xFF;
    } else if (In(CpuType, {21, 22, 23, 24, 60, 61, 62, 63, 64, 71})) {
        mask = EndMsk & 0xFF;
    } else if (In(CpuType, {90, 93, 94, 95, 98, 140, 141, 143, 144})) {
        mask = EndMsk;
    } else if (CpuType == 135) {
        const uint8_t payload[8] = {0, 0, 0, 0xFF, 0, 0, 0, static_cast<uint8_t>(Little ? 1 : 0)};
        return link.TargetSpecific(8, payload) && link.WaitForCommAndReport();
    } else {
        return true;
    }
    const uint64_t v = link.ReadRegisterValue(EndReg);
    if (v == BAD_REGISTER_VALUE) {
        // Nothing is written on the strength of a value that was not read.
        SetError("Unable To Read Target Register");
        return false;
    }
    // The whole register is written, as 0 or as exactly the mask. E.g. mask 0x80 with 0x80 read
    // and Little asked gives a write of 0; read 0 with Little asked gives no write.
    const bool set = (v & mask) == mask;
    uint32_t value;
    if (Little && set) value = 0;
    else if (!Little && !set) value = mask;
    else return true;
    if (!link.WriteRegister(EndReg, 4, 1, &value) || !link.WaitForCommAndReport()) {
        SetError("Unable To Write to Target Register");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- command steps

bool TFlashProbe::LoadSequence(int32_t Count, const TFlashCommandStep* Steps) {
    // Codes 60 to 63 without RAM keep the steps on the host in HandlerSteps instead of downloading
    // them.
    const bool handlerPath = CpuType >= 60 && CpuType <= 63 && !XScaleUseRAM;
    if (Count < 0 || Count > static_cast<int32_t>(kMaxTargetSteps)) {
        SetError("Flash Device Preamble too long");
        return false;
    }
    if (Count > 0 && !Steps) return false;
    if (handlerPath) {
        const uint64_t first = Steps ? Steps[0].Address : 0;
        // The flags take the upper half of the first step's address; a null Steps gives 0.
        HandlerStepFlags = static_cast<uint32_t>(first) & 0xFFFF0000u;
        if (Chips > 1 && ChipWidthBits > 2) HandlerStepFlags |= 0xFF00;
        // Each step packs the low 16 address bits above the low 16 data bits, e.g. address 0x5555
        // with data 0xAA gives 0x555500AA.
        for (int32_t i = 0; i < Count; ++i)
            HandlerSteps[i] = ((static_cast<uint32_t>(Steps[i].Address) & 0xFFFF) << 16) |
                              (static_cast<uint32_t>(Steps[i].Data) & 0xFFFF);
        StepCount = static_cast<uint16_t>(Count);
        return true;
    }
    // With no steps nothing is downloaded, and the count is reset so no old table is used.
    if (Count == 0) {
        StepCount = 0;
        return true;
    }
    // Each step takes 8 bytes, address then data, each 4 bytes in CPU order, e.g. step 2 fills
    // bytes 16 to 23.
    std::array<uint8_t, 8 * kMaxTargetSteps> bytes{};
    for (int32_t i = 0; i < Count; ++i) {
        TargetBytes(static_cast<uint32_t>(Steps[i].Address), 4, CpuLittleEndian, &bytes[8 * i]);
        TargetBytes(static_cast<uint32_t>(Steps[i].Data), 4, CpuLittleEndian, &bytes[8 * i + 4]);
    }
    TTargetComm& link = Link();
    if (!link.WriteBigMemory(TargetRamBase + kStepTableOffset, 4, 0, CpuType == 86 ? 4 : 0,
                             8 * static_cast<uint32_t>(Count), bytes.data()) ||
        !link.WaitForCommAndReport())
        return Kept(false);
    StepCount = static_cast<uint16_t>(Count);
    return true;
}

// ---------------------------------------------------------------- jobs

#define BH_DISPATCH(op, call, fail)                            \
    do {                                                        \
        const TProbeFamily f_ = FamilyFor(op);                  \
        switch (f_) {                                           \
            case TProbeFamily::Cpu32:                           \
            case TProbeFamily::FidoA:                           \
            case TProbeFamily::ColdFire:                        \
                return Kept(call);                              \
            case TProbeFamily::None:                            \
                SetError(kInvalidCpuType);                      \
                return fail;                                    \
            default:                                            \
                NotSupported();                                 \
                return fail;                                    \
        }                                                       \
    } while (0)

// Each of these macros returns from the calling job when its family matches. Each declares f_ or
// p_ in its own scope, so the call arguments can pass the family on. The jobs test in this order:
// OwnX86Mips, ARM, PowerPC, then BH_DISPATCH, which handles the 68k families or reports an invalid
// or unsupported CPU type.
#define BH_ARM(op, arm, xscale)                                                         \
    do {                                                                                 \
        const TProbeFamily f_ = FamilyFor(op);                                           \
        if (ArmLine(f_)) return Kept(f_ == TProbeFamily::XScale ? (xscale) : (arm));     \
    } while (0)

// The PowerPC families (the MPC5554 driver images apart) take one branch each.
#define BH_POWERPC(op, ppc, ssd)                                \
    do {                                                        \
        const TProbeFamily p_ = FamilyFor(op);                  \
        if (p_ == TProbeFamily::Mpc5554) return Kept(ssd);      \
        if (IsPowerPcFamily(p_)) return Kept(ppc);              \
    } while (0)

// Control always leaves through one of the macros, because BH_DISPATCH returns in every switch
// case.
bool TFlashProbe::Test() {
    if (OwnX86Mips(TProbeOp::Test)) return Kept(XmTest());
    BH_ARM(TProbeOp::Test, ArmTest(f_), XScaleTest());
    // The PowerPC routine receives p_, so codes that FamilyFor maps to Ppc4xx for Test run that
    // variant.
    BH_POWERPC(TProbeOp::Test, PpcTest(p_), SsdTest());
    BH_DISPATCH(TProbeOp::Test, M68kTest(f_), false);
}

bool TFlashProbe::TestReply() {
    if (OwnX86Mips(TProbeOp::TestReply)) return Kept(XmTestReply());
    BH_ARM(TProbeOp::TestReply, ArmTestReply(f_), XScaleTestReply());
    // Every PowerPC family maps to PpcBdm here, so one reply reader serves them, while Mpc5554
    // keeps its own.
    BH_POWERPC(TProbeOp::TestReply, PpcTestReply(), SsdTestReply());
    BH_DISPATCH(TProbeOp::TestReply, M68kTestReply(f_), false);
}

bool TFlashProbe::StartChecksum(uint64_t StartAddress, uint64_t EndAddress) {
    if (OwnX86Mips(TProbeOp::StartChecksum)) return Kept(XmStartChecksum(StartAddress, EndAddress));
    // Addresses are cut to 32 bits on every path except OwnX86Mips, e.g. 0x100000000 becomes 0.
    const uint32_t start32 = static_cast<uint32_t>(StartAddress), end32 = static_cast<uint32_t>(EndAddress);
    BH_ARM(TProbeOp::StartChecksum, ArmStartChecksum(f_, start32, end32), XScaleStartChecksum(start32, end32));
    // PpcStartCheck serves both checksum and blank check and differs only by the command code; the
    // Ssd flag is true for a checksum.
    BH_POWERPC(TProbeOp::StartChecksum, PpcStartCheck(p_, kCmdChecksum, start32, end32),
               SsdStartCheck(true, start32, end32));
    BH_DISPATCH(TProbeOp::StartChecksum,
                M68kStartChecksum(f_, static_cast<uint32_t>(StartAddress), static_cast<uint32_t>(EndAddress)),
                false);
}

bool TFlashProbe::GetChecksum(uint32_t& Sum) {
    // Zeroed first, so a failure or an unhandled family leaves 0.
    Sum = 0;
    if (OwnX86Mips(TProbeOp::GetChecksum)) return Kept(XmGetChecksum(Sum));
    BH_ARM(TProbeOp::GetChecksum, ArmGetChecksum(f_, Sum), XScaleGetChecksum(Sum));
    BH_POWERPC(TProbeOp::GetChecksum, PpcGetChecksum(Sum), SsdGetChecksum(Sum));
    BH_DISPATCH(TProbeOp::GetChecksum, M68kGetChecksum(f_, Sum), false);
}

// Returns 0 on failure, which cannot be told apart from a real zero sum.
uint32_t TFlashProbe::GetChecksum() {
    uint32_t sum = 0;
    return GetChecksum(sum) ? sum : 0;
}

bool TFlashProbe::StartBlankCheck(uint64_t StartAddress, uint64_t EndAddress) {
    if (OwnX86Mips(TProbeOp::StartBlankCheck)) return Kept(XmStartBlankCheck(StartAddress, EndAddress));
    const uint32_t start32 = static_cast<uint32_t>(StartAddress), end32 = static_cast<uint32_t>(EndAddress);
    BH_ARM(TProbeOp::StartBlankCheck, ArmStartBlankCheck(f_, start32, end32),
           XScaleStartBlankCheck(start32, end32));
    BH_POWERPC(TProbeOp::StartBlankCheck,
               PpcStartCheck(p_, kCmdBlankCheck, static_cast<uint32_t>(StartAddress), static_cast<uint32_t>(EndAddress)),
               SsdStartCheck(false, static_cast<uint32_t>(StartAddress), static_cast<uint32_t>(EndAddress)));
    BH_DISPATCH(TProbeOp::StartBlankCheck,
                M68kStartBlankCheck(f_, static_cast<uint32_t>(StartAddress), static_cast<uint32_t>(EndAddress)),
                false);
}

bool TFlashProbe::GetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value) {
    if (OwnX86Mips(TProbeOp::GetBlankCheckResult)) return Kept(XmGetBlankCheckResult(FailAddress, Value));
    BH_ARM(TProbeOp::GetBlankCheckResult, ArmGetBlankCheckResult(f_, FailAddress, Value),
           XScaleGetBlankCheckResult(FailAddress, Value));
    BH_POWERPC(TProbeOp::GetBlankCheckResult, PpcGetBlankCheckResult(FailAddress, Value),
               SsdGetBlankCheckResult(FailAddress, Value));
    BH_DISPATCH(TProbeOp::GetBlankCheckResult, M68kGetBlankCheckResult(f_, FailAddress, Value), false);
}

// Width and chip count must each be 1, 2 or 4, with chips no more than width. E.g. 4 bytes over 2
// chips passes, 2 bytes over 4 chips fails, and 8 always fails.
bool TFlashProbe::RoutineBus(uint32_t Bytes, uint32_t ChipCount) {
    auto routineWidth = [](uint32_t v) { return v == 1 || v == 2 || v == 4; };
    return routineWidth(Bytes) && routineWidth(ChipCount) && ChipCount <= Bytes;
}

bool TFlashProbe::ValidGeometry(uint32_t Width, uint32_t ChipCount) {
    if (RoutineBus(Width, ChipCount)) return true;
    SetError("Unsupported flash bus: " + std::to_string(ChipCount) + " chips, " + std::to_string(Width) +
             " bytes per bus cycle");
    return false;
}

// Unlike the other jobs, PowerPC is checked before OwnX86Mips here. Geometry is validated only on
// the ARM, XScale and 68k paths.
bool TFlashProbe::ProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t ChipCount,
                               uint32_t Block, uint64_t ArrayBase, uint32_t PageSize, uint32_t PageMask,
                               bool Erase, const std::string& Commands, const uint8_t* Data, uint32_t RowSize) {
    (void)Block;
    (void)PageMask;
    BH_POWERPC(TProbeOp::ProgramBlock,
               PpcProgramBlock(p_, Length, Width, static_cast<uint32_t>(Address), ChipCount, Block,
                               static_cast<uint32_t>(ArrayBase), Erase, Commands, Data),
               SsdProgramBlock(Length, static_cast<uint32_t>(Address), Erase, Data));
    const TProbeFamily f = FamilyFor(TProbeOp::ProgramBlock);
    if (OwnX86Mips(TProbeOp::ProgramBlock))
        return Kept(XmProgramBlock(Length, Width, Address, ChipCount, RowSize, Commands, Data));
    switch (f) {
        case TProbeFamily::Arm:
        case TProbeFamily::CortexM3:
            // Code 12 takes the SAM7 and LPC21xx paths by the caller's command set.
            if (CpuType == 12 && Commands == "LPC21XX") return Kept(LpcProgramBlock(Length, Address, Data));
            if (!ValidGeometry(Width, ChipCount)) return false;
            if (CpuType == 12 && Commands == "ATMEL:SAM7")
                return Kept(Sam7ProgramBlock(Length, Width, static_cast<uint32_t>(Address),
                                             static_cast<uint32_t>(ArrayBase), PageSize, Block, Data));
            return Kept(ArmProgramBlock(f, Length, Width, static_cast<uint32_t>(Address), ChipCount, Commands, Data));
        case TProbeFamily::XScale:
            if (!ValidGeometry(Width, ChipCount)) return false;
            return Kept(XScaleProgramBlock(Length, Width, static_cast<uint32_t>(Address), ChipCount, Commands, Data));
        case TProbeFamily::Cpu32:
        case TProbeFamily::FidoA:
        case TProbeFamily::ColdFire:
            if (!ValidGeometry(Width, ChipCount)) return false;
            return Kept(M68kProgramBlock(f, Length, Width, static_cast<uint32_t>(Address), ChipCount, Commands, Data));
        case TProbeFamily::None:
            SetError(kInvalidCpuType);
            return false;
        default:
            return NotSupported();
    }
}

// Rounds Length up to a multiple of Width, then to a multiple of Round, and stages that many
// bytes. E.g. Length 10, Width 4 and Round 8 give Padded 12 and Download 16.
bool TFlashProbe::StageBlock(uint16_t Length, uint32_t Width, uint32_t Round, const uint8_t* Data, uint32_t& Padded,
                             uint32_t& Download) {
    Padded = (Length + Width - 1) / Width * Width;
    Download = (Padded + Round - 1) / Round * Round;
    if (Download > MAX_BIG_MEMORY_LENGTH_32) {
        SetError("Program block of " + std::to_string(Length) + " bytes is too long");
        return false;
    }
    // Null data with a nonzero Length fails without a message.
    if (Length > 0 && !Data) return false;
    // Bytes past Length stay 0xFF.
    stage_.assign(Download, 0xFF);
    if (Length > 0) std::memcpy(stage_.data(), Data, Length);
    return true;
}

// Only codes 94, 95 and 140 are handled; every other code fails with a message, and the unnamed
// parameters are ignored.
bool TFlashProbe::BufferedProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t ChipCount,
                                       uint32_t, uint64_t, uint32_t, uint32_t, bool, const std::string& Commands,
                                       const uint8_t* Data) {
    if (CpuType == 94 || CpuType == 95 || CpuType == 140)
        return Kept(Mips64BufferedProgramBlock(Length, Width, Address, ChipCount, Commands, Data));
    SetError("Buffered Programming Not Yet Supported for This CPU Type.");
    return false;
}

bool TFlashProbe::GetProgramResult(uint64_t& FailAddress) {
    if (OwnX86Mips(TProbeOp::GetProgramResult)) return Kept(XmGetProgramResult(FailAddress));
    // This reads the stored CommandType, while ProgramBlock chooses LPC by the Commands it is
    // given.
    if (CpuType == 12 && CommandType == "LPC21XX") return Kept(LpcGetProgramResult(FailAddress));
    BH_ARM(TProbeOp::GetProgramResult, ArmGetProgramResult(f_, FailAddress), XScaleGetProgramResult(FailAddress));
    BH_POWERPC(TProbeOp::GetProgramResult, PpcGetProgramResult(FailAddress), SsdGetProgramResult(FailAddress));
    BH_DISPATCH(TProbeOp::GetProgramResult, M68kGetProgramResult(f_, FailAddress), false);
}

// BusWidth is used only on the OwnX86Mips path.
bool TFlashProbe::StartVerify(uint32_t BusWidth, uint16_t Length, uint64_t Address, const uint8_t* Data) {
    if (OwnX86Mips(TProbeOp::StartVerify)) return Kept(XmStartVerify(BusWidth, Length, Address, Data));
    (void)BusWidth;
    BH_ARM(TProbeOp::StartVerify, ArmStartVerify(f_, Length, static_cast<uint32_t>(Address), Data),
           XScaleStartVerify(Length, static_cast<uint32_t>(Address), Data));
    BH_POWERPC(TProbeOp::StartVerify, PpcStartVerify(p_, Length, static_cast<uint32_t>(Address), Data),
               SsdStartVerify(Length, static_cast<uint32_t>(Address), Data));
    BH_DISPATCH(TProbeOp::StartVerify, M68kStartVerify(f_, Length, static_cast<uint32_t>(Address), Data), false);
}

bool TFlashProbe::GetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual) {
    // Preset so that a failure or an unhandled family leaves 0xFFFFFFFF.
    FailAddress = 0xFFFFFFFFu;
    if (OwnX86Mips(TProbeOp::GetVerifyResult)) return Kept(XmGetVerifyResult(FailAddress, Expected, Actual));
    BH_ARM(TProbeOp::GetVerifyResult, ArmGetVerifyResult(f_, FailAddress, Expected, Actual),
           XScaleGetVerifyResult(FailAddress, Expected, Actual));
    BH_POWERPC(TProbeOp::GetVerifyResult, PpcGetVerifyResult(FailAddress, Expected, Actual),
               SsdGetVerifyResult(FailAddress, Expected, Actual));
    BH_DISPATCH(TProbeOp::GetVerifyResult, M68kGetVerifyResult(f_, FailAddress, Expected, Actual), false);
}

// Returns 1 unless the verify family is XScale; XScale uses ChipWidthBits / 8 clamped to 1..4,
// e.g. 32 gives 4 and 2 gives 1.
uint32_t TFlashProbe::VerifyValueBytes() const {
    if (FamilyFor(TProbeOp::GetVerifyResult) != TProbeFamily::XScale) return 1;
    return std::clamp<uint32_t>(ChipWidthBits / 8, 1, 4);
}

#undef BH_DISPATCH
#undef BH_ARM
#undef BH_POWERPC

// ---------------------------------------------------------------- register blocks

bool TFlashProbe::ReadBlock(uint16_t First, uint16_t Last, uint32_t* Values) {
    TTargetComm& link = Link();
    if (!link.ReadRegister(First, Last) || !link.WaitForCommAndReport()) return false;
    std::array<uint8_t, 256> data{};
    const size_t got = link.ReplyData(data.data(), data.size());
    const size_t want = 4u * (Last - First + 1u);
    if (got < want) {
        SetError("Target Register Read Failure");
        return false;
    }
    std::memcpy(Values, data.data(), want);
    return true;
}

// Value is left untouched on any failure, including a read that returns the bad-register marker.
bool TFlashProbe::ReadOneRegister(uint16_t Register, uint64_t& Value) {
    TTargetComm& link = Link();
    const uint64_t value = link.ReadRegisterValue(Register);
    if (!link.WaitForCommAndReport()) return false;
    if (value == BAD_REGISTER_VALUE) {
        SetError("Target Register Read Failure");
        return false;
    }
    Value = value;
    return true;
}

// Writes Count words from First; it shows no message, so callers report failures themselves.
bool TFlashProbe::WriteBlock(uint16_t First, uint32_t Count, const uint32_t* Values) {
    TTargetComm& link = Link();
    return link.WriteRegister(First, 4, Count, Values) && link.WaitForCommAndReport();
}

// ---------------------------------------------------------------- kept register blocks

void TFlashProbe::Keep(TProbeFamily Family, const uint32_t* Block, size_t Count) {
    image_.valid = true;
    image_.family = Family;
    image_.epoch = Link().TargetStateEpoch();
    std::copy_n(Block, Count, image_.block.begin());
}

bool TFlashProbe::KeptRead(TProbeFamily Family, uint16_t First, uint16_t Last, uint32_t* Block) {
    if (!ReadBlock(First, Last, Block)) {
        InvalidateRegisterCache();
        return false;
    }
    Keep(Family, Block, Last - First + 1);
    return true;
}

// Copies from a current image without touching the target; otherwise reads the block and keeps it.
bool TFlashProbe::KeptStarter(TProbeFamily Family, uint16_t First, uint16_t Last, uint32_t* Block) {
    if (!CacheCurrent(Family)) return KeptRead(Family, First, Last, Block);
    std::copy_n(image_.block.begin(), Last - First + 1, Block);
    return true;
}

// Writes Written words from First and runs from the PC. It returns false only when the link fails;
// a successful run may still leave the image dropped.
bool TFlashProbe::KeptRun(TProbeFamily Family, uint16_t First, uint16_t Last, uint16_t Written, uint32_t* Block) {
    TTargetComm& link = Link();
    if (!WriteBlock(First, Written, Block)) {
        InvalidateRegisterCache();
        return false;
    }
    // Sampled before the run, because RunTargetFromPC replaces the reply that CleanReply reads.
    const bool written = CleanReply(link);
    if (!link.RunTargetFromPC() || !link.WaitForCommAndReport()) {
        InvalidateRegisterCache();
        return false;
    }
    if (written && CleanReply(link)) {
        // The target holds the block as written; what the routine changes is its own.
        Keep(Family, Block, Last - First + 1);
    } else {
        InvalidateRegisterCache();
    }
    return true;
}

// ---------------------------------------------------------------- byte order

void TFlashProbe::TargetBytes(uint64_t Value, uint32_t Bytes, bool LittleEndian, uint8_t* Out) {
    for (uint32_t i = 0; i < Bytes && i < 8; ++i)
        Out[i] = static_cast<uint8_t>(Value >> (8 * (LittleEndian ? i : Bytes - 1 - i)));
}

// The inverse of TargetBytes; bytes past 8 are ignored.
uint64_t TFlashProbe::TargetValue(const uint8_t* In, uint32_t Bytes, bool LittleEndian) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < Bytes && i < 8; ++i) v |= uint64_t{In[i]} << (8 * (LittleEndian ? i : Bytes - 1 - i));
    return v;
}

namespace {
// The value whose bytes, least significant first, are Value's Bytes bytes in the given order.
uint64_t Ordered(uint64_t Value, uint32_t Bytes, bool LittleEndian) {
    // E.g. 0x1234 over 2 bytes in big-endian order gives bytes 12 34, read back as 0x3412;
    // little-endian order returns the value unchanged.
    uint8_t b[8] = {};
    TFlashProbe::TargetBytes(Value, Bytes, LittleEndian, b);
    return TFlashProbe::TargetValue(b, Bytes, true);
}
}  // namespace

// Unchanged on a little-endian CPU and byte-swapped on a big-endian one.
uint16_t TFlashProbe::EndianConvertWord(uint16_t Value) const {
    return static_cast<uint16_t>(Ordered(Value, 2, CpuLittleEndian));
}

uint32_t TFlashProbe::EndianConvertLong(uint32_t Value) const {
    return static_cast<uint32_t>(Ordered(Value, 4, CpuLittleEndian));
}

uint64_t TFlashProbe::EndianConvertInt64(uint64_t Value) const { return Ordered(Value, 8, CpuLittleEndian); }

// The order flag is true when CPU and flash differ, which leaves the value unchanged. When both
// have the same order it is swapped, e.g. both big-endian turn 0x1234 into 0x3412.
uint16_t TFlashProbe::FlashEndianConvertWord(uint16_t Value) const {
    return static_cast<uint16_t>(Ordered(Value, 2, CpuLittleEndian != FlashLittleEndian));
}

uint32_t TFlashProbe::FlashEndianConvertLong(uint32_t Value) const {
    return static_cast<uint32_t>(Ordered(Value, 4, CpuLittleEndian != FlashLittleEndian));
}

uint64_t TFlashProbe::FlashEndianConvertInt64(uint64_t Value) const {
    return Ordered(Value, 8, CpuLittleEndian != FlashLittleEndian);
}

namespace {
// Sizes 1, 2 and 4 pass, and any other size, 0 or 3 included, becomes 8.
uint32_t BusBytes(uint32_t Bytes) { return Bytes == 1 || Bytes == 2 || Bytes == 4 ? Bytes : 8; }
}  // namespace

void TFlashProbe::BusValueBytes(uint64_t Value, uint32_t Bytes, uint8_t* Out) const {
    TargetBytes(Value, BusBytes(Bytes), CpuLittleEndian, Out);
}

// FlashOrder selects the same CPU-versus-flash rule as the FlashEndianConvert methods, otherwise
// plain CPU order.
uint64_t TFlashProbe::BusBytesValue(const uint8_t* In, uint32_t Bytes, bool FlashOrder) const {
    return TargetValue(In, BusBytes(Bytes), FlashOrder ? CpuLittleEndian != FlashLittleEndian : CpuLittleEndian);
}

// ---------------------------------------------------------------- geometry and command sets

bool TFlashProbe::ReplicateForChips(uint16_t ChipCount, uint16_t ChipBytes, uint64_t Value, uint64_t& Out) {
    // With one chip the value passes unchanged whatever ChipBytes says.
    if (ChipCount == 1) {
        Out = Value;  // one chip: the value as given
        return true;
    }
    // Eight chips of one byte: the low byte in every lane.
    if (TFlashSteps::ReplicateLanes(ChipCount, ChipBytes, Value, Out)) return true;
    SetError("Unsupported flash bus: " + std::to_string(ChipCount) + " chips of " + std::to_string(ChipBytes) +
             " bytes");
    return false;
}

uint64_t TFlashProbe::ReplicateForChips(uint16_t ChipCount, uint16_t ChipBytes, uint64_t Value) {
    uint64_t out = 0;
    // A failure shows the message and returns kUnsupportedGeometry.
    return ReplicateForChips(ChipCount, ChipBytes, Value, out) ? out : kUnsupportedGeometry;
}

// Checks run in order, and the vendor test comes before the last command sets. E.g. "ST:30BLOCK"
// with vendor "MotCMF" gives 7, and any unlisted set gives 3.
uint32_t TFlashProbe::AlgorithmCode(const std::string& C) const {
    if (C == "ATMEL:C8" || C == "ATMEL:C16") return 5;
    if (C == "ATMEL:49SS" || C == "ATMEL:49") return 3;
    if (C == "ATMEL:C8/16") return 6;
    if (C == "EXCIMER:32") return 3;
    static const char* const kSix[] = {"MICRON:C8/16",        "INTEL:8/16",      "INTEL:DD8/16",
                                       "INTEL:P16",           "INTEL_PROTECT:8/16", "INTEL:STRATAFLASH",
                                       "INTEL:STRATAP30",     "INTEL:ADVBOOTBLK", "INTEL:STACKEDFLASH",
                                       "ST:BURST",            "ST:BURSTOVERLAY", "SHARP:P16"};
    for (const char* name : kSix)
        if (C == name) return 6;
    if (FlashVendor == "MotCMF" || FlashVendor == "MotC3F" || FlashVendor == "MotCMFI") return 7;
    if (C == "ST:30BLOCK" || C == "ST:STACKED30BLOCK") return 6;
    return 3;
}

// The result flag is discarded, so a conversion error also gives 0.
uint64_t TFlashProbe::GetStatusBusyMask(const std::string& C, uint32_t Width, uint32_t ChipCount) {
    uint64_t mask = 0;
    BusyMask(C, Width, ChipCount, mask);
    return mask;
}

// Only the listed command sets get a mask. Any other set, or a bus that fails the checks, gives 0
// with a true result; only a bad ini value returns false.
bool TFlashProbe::BusyMask(const std::string& C, uint32_t Width, uint32_t ChipCount, uint64_t& Out) {
    Out = 0;
    static const char* const kWithStatus[] = {
        "MICRON:C8/16",       "INTEL:8/16",       "INTEL:DD8/16",       "INTEL:P16", "INTEL_PROTECT:8/16",
        "INTEL:STRATAFLASH",  "INTEL:ADVBOOTBLK", "INTEL:STACKEDFLASH", "ST:BURST",  "ST:BURSTOVERLAY",
        "SHARP:P16",          "ST:30BLOCK",       "ST:STACKED30BLOCK",  "INTEL:STRATAP30", "ATMEL:C8/16"};
    bool listed = false;
    for (const char* name : kWithStatus) listed |= C == name;
    if (!listed) return true;
    // Validated before the division: an unknown bus has no mask.
    auto pow2 = [](uint32_t v) { return v == 1 || v == 2 || v == 4 || v == 8; };
    if (!pow2(Width) || !pow2(ChipCount) || ChipCount > Width) return true;
    // The key names the per-chip width in bits, e.g. Width 4 over 2 chips gives
    // "16StatusBusyMask".
    const std::string key = std::to_string((Width / ChipCount) * 8) + "StatusBusyMask";
    uint64_t m = 128;
    if (FlashIniFile) {
        try {
            // The ini value defaults to 128 and is cut to 32 bits.
            m = static_cast<uint32_t>(FlashIniFile->ReadInteger(C, key, 128));
        } catch (const bh::EConvertError& e) {
            SetError(e.what());
            return false;
        }
    }
    // When the flash is little-endian, the low 16 bits are swapped, e.g. 0x80 becomes 0x8000; this
    // value is used where a chip is wider than one byte.
    const uint64_t mp = FlashLittleEndian ? Swap16(static_cast<uint16_t>(m)) : m;
    switch (Width) {
        case 1: Out = m; break;
        // E.g. two 1-byte chips with m 0x80 give 0x8080.
        case 2: Out = ChipCount == 1 ? mp : ChipCount == 2 ? m * 0x0101 : 0; break;
        case 4:
            // E.g. 4 bytes over 2 big-endian chips with m 0x80 give 0x00800080, and over 4 chips
            // give 0x80808080.
            if (ChipCount == 1) Out = mp;
            else if (ChipCount == 2) Out = mp * 0x00010001ull;
            else if (ChipCount == 4) Out = m * 0x01010101ull;
            break;
        case 8:
            // An 8-byte bus with one chip matches no case, so Out stays 0.
            if (ChipCount == 2) Out = mp * 0x0000000100000001ull;
            else if (ChipCount == 4) Out = m * 0x0001000100010001ull;
            else if (ChipCount == 8) Out = m * 0x0101010101010101ull;
            break;
        default: break;
    }
    return true;
}

// Sums bytes with 32-bit wraparound; null Data gives 0.
uint32_t TFlashProbe::ByteSum(uint32_t Length, const uint8_t* Data) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < Length && Data; ++i) sum += Data[i];
    return sum;
}

// ---------------------------------------------------------------- worker thread

bool TFlashProbe::RunTargetSpecific(uint32_t Count, const uint8_t* Data) {
    // Only one worker may exist at a time.
    if (worker_) {
        SetError("A target command is still running");
        return false;
    }
    if (Count > MAX_TARGET_SPECIFIC_LENGTH) {
        SetError("Target command of " + std::to_string(Count) + " bytes is too long");
        return false;
    }
    // A target-specific command may change any register.
    InvalidateRegisterCache();
    TTargetComm& link = Link();
    // The driver entry is checked through the link before any thread starts.
    const TDoCommand entry = link.Port().ptDoCommand;
    if (!link.CheckDllHook(reinterpret_cast<const void*>(entry))) return false;

    std::shared_ptr<TTargetSpecificThread> worker = TTargetSpecificThread::Create(Count, Data, entry, link.TargetPrefix);
    worker_ = worker;
    // The window messages are processed once a round; between them the worker is
    // looked at every millisecond, so the wait ends as soon as it is done.
    const auto ended = [&] { return !worker_ || worker_ != worker || worker->IsDone(); };
    const uint64_t start = bh::NowMs();
    uint64_t nextRound = start;
    while (!ended()) {
        const uint64_t now = bh::NowMs();
        // The whole wait is capped at kWorkerWaitMs, messages are pumped every kWorkerRoundMs, and
        // the loop sleeps kWorkerPollMs between checks.
        if (now - start >= kWorkerWaitMs) break;
        if (now >= nextRound) {
            nextRound = now + kWorkerRoundMs;
            if (ProcessMessages) ProcessMessages();
            if (ended()) break;
        }
        bh::Sleep(kWorkerPollMs);
    }
    if (worker_ != worker) return false;  // cancelled during the wait: never a success
    // Timed out: the worker is given up through AbortTargetThread.
    if (!worker->IsDone()) {
        AbortTargetThread();
        return false;
    }
    // The worker is joined before its reply is handed to the link, so the link sees the finished
    // reply.
    worker->Join();
    link.AdoptReply(worker->ReplyBuffer());
    worker_.reset();
    return true;
}

// False when no worker is held.
bool TFlashProbe::WorkerDone() const { return worker_ && worker_->IsDone(); }

void TFlashProbe::AbortTargetThread() {
    if (!worker_) return;
    InvalidateRegisterCache();
    // worker_ is emptied before anything else, so a wait in RunTargetSpecific sees the change and
    // returns false.
    std::shared_ptr<TTargetSpecificThread> worker = std::move(worker_);
    worker_.reset();
    // The worker sends nothing once abandoned. When the library offers a cancel (the
    // simulated board does; a call it wakes fails with "Command Timeout"), wake the call
    // the worker may be in, again for a short while in case it was only entering it.
    worker->Abandon();
    // The cancel loop runs only when the driver exports "sim_cancel", and lasts at most 500 ms or
    // until the worker is done.
    if (auto cancel = reinterpret_cast<void (*)()>(bh::DriverSymbol("sim_cancel"))) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        do {
            cancel();
            if (worker->IsDone()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < until);
    }
    TTargetComm& link = Link();
    const uint8_t prefix = link.TargetPrefix;
    // The link drops and rebinds the driver library after any worker is given up.
    link.DisconnectFromDll();
    link.ReconnectToDll();
    link.TargetPrefix = prefix;  // the scan-chain index survives the rebind
}
