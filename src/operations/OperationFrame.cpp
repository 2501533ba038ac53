/*
 * Implements the controller shared by the timed operation dialogs. It keeps a view (bar, status
 * line, button states) and tells the form only about real changes. Each sequence-timer tick runs
 * the derived dialog's Step under a tick gate. Error bytes, exceptions, poll time-outs and Close
 * each leave the run in a consistent ended state. Message sinks are stacked by scope: during a
 * tick, a message ends a run whose progress text stands, and after a Close interrupts a waiting
 * step, that step's remaining messages are dropped until the outermost gate reopens. Further
 * helpers count status polls against a tick limit checked with wall time, and build flash
 * descriptions, protection reads, blocks and command steps from flash.ini and the sector table.
 */
#include "operations/OperationFrame.h"

#include <algorithm>
#include <exception>

#include "files/LargeIniFile.h"
#include "operations/OperationCommon.h"
#include "operations/RunDescription.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"

// While the step a Close interrupted winds down, the messages it would still show
// (the cancelled command's failure, a failed or complete run) are dropped; questions
// are answered No. Installed as the message sink for that time only.
class TOperationFrame::TStoppedStepFilter : public bh::MessageSink {
public:
    // Installs itself in the constructor, so the filter is in force from the moment CloseClicked
    // stores it in stopped_.
    TStoppedStepFilter() : previous_(bh::SetMessageSink(this)) {}
    ~TStoppedStepFilter() override {
        // Put back what was in force, unless another sink was installed meanwhile.
        if (&bh::Messages() == this) bh::SetMessageSink(previous_);
    }
    TStoppedStepFilter(const TStoppedStepFilter&) = delete;
    TStoppedStepFilter& operator=(const TStoppedStepFilter&) = delete;
    void Show(bh::MessageKind, const std::string&) override {}
    // Every question is answered No, so nothing the stopped step asks can start further work on
    // the target.
    bool Confirm(const std::string&, const bh::QuestionBox&) override { return false; }

private:
    bh::MessageSink* previous_;
};

// The messages of a run's own tick or handler: one shown while a progress text stands
// ends the run as not completed first.
class TOperationFrame::TRunMessages::TSink : public bh::MessageSink {
public:
    // Members initialise in declaration order, so forward_ reads the sink in force before
    // SetMessageSink replaces it with this. Reordering them would make forward_ point back at this
    // sink and recurse.
    explicit TSink(TOperationFrame& frame)
        : frame_(frame), forward_(&bh::Messages()), previous_(bh::SetMessageSink(this)) {}
    ~TSink() override {
        // Put back what was in force, unless another sink was installed meanwhile.
        if (&bh::Messages() == this) bh::SetMessageSink(previous_);
    }
    TSink(const TSink&) = delete;
    TSink& operator=(const TSink&) = delete;
    void Show(bh::MessageKind kind, const std::string& text) override {
        // Messages from nested handlers pass without ending the run. EndNotCompleted itself does
        // nothing unless a progress text stands, so a message after an outcome keeps that outcome.
        if (frame_.nestedHandlers_ == 0) frame_.EndNotCompleted();
        forward_->Show(kind, text);
    }
    bool Confirm(const std::string& text, const bh::QuestionBox& box) override { return forward_->Confirm(text, box); }

private:
    TOperationFrame& frame_;
    bh::MessageSink* forward_;   // what was in force (the default sink when none was installed)
    bh::MessageSink* previous_;  // what was installed
};

// The sink lives behind a unique_ptr, so TSink can stay incomplete in the header. The destructor
// is therefore defaulted here, where TSink is complete.
TOperationFrame::TRunMessages::TRunMessages(TOperationFrame& frame) : sink_(std::make_unique<TSink>(frame)) {}
TOperationFrame::TRunMessages::~TRunMessages() = default;

TOperationFrame::TOperationFrame(TOperationLink& link, TOperationProbe& probe)
    : link_(link), probe_(probe) {}

// Defaulted out of line for the same reason: stopped_ holds a type that is only complete in this
// file.
TOperationFrame::~TOperationFrame() = default;

void TOperationFrame::Changed() {
    if (OnViewChanged) OnViewChanged();
}

void TOperationFrame::StepEnded() {
    // Only the outermost tick or handler reports. A nested one ends while the outer gate is still
    // closed and stays silent.
    if (!gateClosed_ && OnStepEnded) OnStepEnded();
}

// The view setters tell the form only about real changes: every tick enables Close
// again, and a form that repainted for that would spend the tick on painting.
void TOperationFrame::SetGauge(int position) {
    // After a Close has stopped the run, the bar stays where ClearOutcome left it.
    if (view_.Gauge == position || stopped_) return;
    view_.Gauge = position;
    Changed();
}

void TOperationFrame::SetLabel(const std::string& text) {
    if (stopped_) return;
    // Any outcome text clears the progress mark, even one equal to the current label. For example,
    // SetProgress("X") followed by SetLabel("X") leaves no progress text standing.
    progressShown_ = false;
    if (view_.Label == text) return;
    view_.Label = text;
    Changed();
}

void TOperationFrame::SetProgress(const std::string& text) {
    SetLabel(text);
    // The mark is set after SetLabel has cleared it, and not at all while a stopped step winds
    // down.
    if (!stopped_) progressShown_ = true;
}

void TOperationFrame::BeginRun() {
    SetGauge(0);
    // The empty progress text makes the run count as under way, so an early failure ends as
    // NotCompletedText().
    SetProgress("");
}

void TOperationFrame::EndNotCompleted() {
    // An outcome set with SetLabel has cleared progressShown_, so a completed or failed run keeps
    // its own text here.
    if (!progressShown_ || stopped_) return;
    SetGauge(0);
    SetLabel(NotCompletedText());
}

void TOperationFrame::EndIfIdle() {
    // A step that left state_ non-zero goes on next tick. Only an ended run can be marked not
    // completed.
    if (state_ == 0) EndNotCompleted();
}

void TOperationFrame::EnableStart(bool on) {
    // For example, on = true with StartAllowed() false still disables the button.
    const bool allowed = on && StartAllowed();
    if (view_.StartEnabled == allowed) return;
    view_.StartEnabled = allowed;
    Changed();
}

void TOperationFrame::EnableClose(bool on) {
    if (view_.CloseEnabled == on) return;
    view_.CloseEnabled = on;
    Changed();
}

void TOperationFrame::WriteBusy(bool value) {
    if (value && stopped_) return;  // a stopped run never becomes busy again
    // Without a flag pointer, only the stopped check applies and nothing is written.
    if (busyFlag_) *busyFlag_ = value ? 1 : 0;
}

void TOperationFrame::ClearOutcome() {
    SetLabel("");
    SetGauge(0);
}

void TOperationFrame::AbortOnError(uint8_t error) {
    state_ = 0;
    SetGauge(0);
    // The label is set before the link shows the error. That clears progressShown_, so the run
    // sink's EndNotCompleted on that message keeps "Sequence Aborted".
    SetLabel("Sequence Aborted");
    link_.DisplayBDMError(error);
    OnSequenceAborted();
}

void TOperationFrame::FailIdle(const char* what) {
    state_ = 0;
    // A throwing OnStepFailed is swallowed, so Close is still re-enabled and the original error
    // still shown.
    try {
        OnStepFailed();
    } catch (...) {
    }
    view_.CloseEnabled = true;
    Changed();
    // The message goes through the run sink while it is in scope, so a standing progress text
    // gives way before the box appears.
    bh::ShowError(what ? what : "Unexpected error");
}

void TOperationFrame::ProcessSequence(uint8_t error, uint8_t status) {
    // Idle ticks and ticks dispatched while a step or handler waits on the target (gate closed) do
    // nothing.
    if (state_ == 0 || gateClosed_) return;
    {
        TRunMessages runMessages(*this);
        // The gate is built after the run sink, so it is destroyed first. Its destructor may call
        // EndStoppedStep, which removes the stop filter stacked above the run sink before that
        // sink restores the outer one.
        TTickGate gate(*this);
        // The run goes on while its step runs, though the step sets the state to idle
        // first (ticks that come during it must do nothing).
        struct TStepScope {
            bool& flag;
            bool was;
            // Restores the previous value on exit, so InProgress stays true while Step has set
            // state_ to 0 and waits.
            explicit TStepScope(bool& f) : flag(f), was(f) { flag = true; }
            ~TStepScope() { flag = was; }
        } inStep{inStep_};
        try {
            // An error byte ends a running operation whatever the status says.
            if (error != 0)
                AbortOnError(error);
            else
                Step(state_, status);
            // Reached only on a normal return; AbortOnError has already put its own text in place.
            EndIfIdle();
        } catch (const std::exception& e) {
            FailIdle(e.what());
        } catch (...) {
            FailIdle("Unexpected error");
        }
    }
    // Called after the scopes close, so the gate is open and the sinks are restored before the
    // form hears of it.
    StepEnded();
}

void TOperationFrame::CloseClicked() {
    // gateClosed_ counts as running: a Close dispatched inside a step's wait finds state_ already
    // 0.
    const bool running = state_ != 0 || gateClosed_;
    state_ = 0;
    if (running) {
        ClearOutcome();
        EnableStart(true);  // another run may start
    }
    // A step is waiting for the target (this Close came through its wait): what it
    // meets from now on belongs to a stopped run.
    if (gateClosed_ && !stopped_) stopped_ = std::make_unique<TStoppedStepFilter>();
    OnCloseClicked();
    // The worker thread is aborted only after the dialog's own Close handling has run.
    probe_.AbortTargetThread();
}

void TOperationFrame::EndStoppedStep() noexcept {
    // Resets state_ again in case the interrupted step set it to go on after the Close. It is
    // noexcept because TTickGate's destructor calls it.
    state_ = 0;
    stopped_.reset();
}

void TOperationFrame::FormClose() {
    // Cleared directly rather than through SetLabel, so the line empties even while a stopped step
    // winds down.
    view_.Label.clear();
    progressShown_ = false;
    Changed();
    WriteBusy(false);
    OnFormClose();
}

void TOperationFrame::NoteRoutineStarted() { pollsSinceStart_ = 0; }

bool TOperationFrame::SendStartPoll() {
    if (!link_.VerifyConnection()) {
        bh::ShowMessage("Target Communications Error");
        return false;
    }
    // A failed poll does not count for the stale-status guard.
    ++pollsSinceStart_;
    return true;
}

bool TOperationFrame::RoutineStopped(uint8_t status, uint32_t minPolls) const {
    // A minPolls of 0 is treated as 1. Right after NoteRoutineStarted, a status 4 from the old
    // reply is refused until one successful poll.
    if (minPolls == 0) minPolls = 1;
    return status == 4 && pollsSinceStart_ >= minPolls;
}

void TOperationFrame::ResetPollCount() {
    pollCount_ = 0;
    pollStartMs_ = bh::NowMs();
}

TOperationFrame::TPoll TOperationFrame::Poll(bool creep, uint32_t limit, const std::string& timeoutMessage) {
    return PollStep(creep, limit, timeoutMessage, false);
}

TOperationFrame::TPoll TOperationFrame::PollForStop(bool creep, uint32_t limit,
                                                    const std::string& timeoutMessage) {
    return PollStep(creep, limit, timeoutMessage, true);
}

TOperationFrame::TPoll TOperationFrame::PollStep(bool creep, uint32_t limit, const std::string& timeoutMessage,
                                                 bool acceptStop) {
    if (creep) Creep();
    // Counted before the connection check, so failed polls also count against the limit.
    ++pollCount_;
    if (!link_.VerifyConnection()) {
        bh::ShowMessage("Target Communications Error");
        return TPoll::Failed;
    }
    ++pollsSinceStart_;
    if (acceptStop) {
        uint8_t error = 0;
        // Reads the reply of the poll just sent; it is accepted only with status 4 and no error
        // byte.
        if (link_.ReplyStatus(error) == 4 && error == 0) return TPoll::Stopped;
    }
    if (limit != 0 && pollCount_ > limit) {
        // Rounded up to whole milliseconds. A limit of 100 needs (1,560,000+999)/1000 = 1560 ms; a
        // limit of 1 needs 16 ms.
        const uint64_t needMs = (static_cast<uint64_t>(limit) * kDesignTickMicros + 999) / 1000;
        const uint64_t now = bh::NowMs();
        // A clock reading earlier than the start never times out.
        if (now >= pollStartMs_ && now - pollStartMs_ >= needMs) {
            link_.StopTarget();
            SetGauge(0);
            OnTimedOut();
            // Setting the label before the message clears the progress mark, so the run sink's
            // EndNotCompleted keeps "Sequence Aborted".
            SetLabel("Sequence Aborted");
            bh::ShowMessage(timeoutMessage);
            return TPoll::TimedOut;
        }
    }
    return TPoll::Waiting;
}

void TOperationFrame::Creep() {
    ++creepCounter_;
    int position = view_.Gauge;
    // The bar slows as it grows. At 0 every call advances it; at 40 it takes 21 calls since the
    // last step to reach 41.
    if (static_cast<uint32_t>(position / 2) < creepCounter_) {
        ++position;
        creepCounter_ = 0;
    }
    // Creep never passes 95, and a bar already above 95 is set back to 95.
    if (position > 95) position = 95;
    if (position != view_.Gauge) SetGauge(position);
}

bool TOperationFrame::IsCmfVendor() const { return bh_ops::IsCmfVendor(flashVendor_); }
bool TOperationFrame::IsPageWrite() const { return bh_ops::IsPageWriteCommands(commandType_); }
bool TOperationFrame::IsMpc5554() const { return commandType_ == "FREESCALE:MPC5554"; }
bool TOperationFrame::IsPic32() const { return commandType_ == "PIC32" || commandType_ == "PIC32BFM"; }

TSectorProtection::TChip TOperationFrame::ProtectionChip() const {
    TSectorProtection::TChip chip;
    chip.ini = flashIni_;
    chip.commandType = commandType_;
    chip.chipBytes = static_cast<uint32_t>(chipWidth_);
    chip.chips = chips_;
    chip.flashStart = flashStart_;
    // Sixteen hex digits allow the whole 64-bit space; any other width caps addresses at 32 bits.
    chip.maxAddress = HexWidth() == 16 ? ~uint64_t{0} : 0xFFFFFFFFull;
    return chip;
}

TRunFlash TOperationFrame::RunFlash() const {
    TRunFlash flash;
    flash.ini = flashIni_;
    flash.vendor = flashVendor_;
    flash.chip = flashType_;
    flash.commandType = commandType_;
    // Verify keeps the width in bits, so RunFlash divides by 8. ProtectionChip needs no division
    // because FirstProtectedSector returns before using it in that mode.
    flash.chipBytes = static_cast<uint32_t>(keepWidthInBits_ ? chipWidth_ / 8 : chipWidth_);
    flash.chips = chips_;
    flash.flashStart = flashStart_;
    flash.range = flash_;
    flash.maxAddress = HexWidth() == 16 ? ~uint64_t{0} : 0xFFFFFFFFull;
    flash.sectors = sectors_;
    flash.buffered = buffered_ != 0;
    return flash;
}

size_t TOperationFrame::SectorIndexOf(uint64_t a) const {
    for (size_t i = 0; i < sectors_.Count(); ++i)
        if (a >= sectors_.sectors[i].start && a - sectors_.sectors[i].start < sectors_.sectors[i].size) return i;
    return sectors_.Count();
}

bool TOperationFrame::FirstProtectedSector(uint32_t from, uint32_t to, uint32_t& found, bool quiet) {
    found = 0;
    // Verify keeps the chip width in bits and never asks; a 64-bit bus has no status.
    if (!flashIni_ || keepWidthInBits_ || BusBytes() >= 8 || !TSectorProtection::Reported(*flashIni_, commandType_))
        return true;
    TSectorProtection reader(link_, probe_);
    // Steps the chip cannot run would find no protected sector: the run is refused.
    if (!reader.Load(ProtectionChip(), quiet)) return false;
    // The messages of the link pass through, counted: a read the board answered for
    // another address (a flash start beyond the board's address lines) says nothing
    // on its own, and is then named here.
    struct TCountingSink : bh::MessageSink {
        // Captured when counting is built, before the scope installs it, so forwarding reaches the
        // outer sink rather than itself.
        bh::MessageSink& next = bh::Messages();
        size_t shown = 0;
        void Show(bh::MessageKind kind, const std::string& text) override {
            ++shown;
            next.Show(kind, text);
        }
        bool Confirm(const std::string& text, const bh::QuestionBox& box) override { return next.Confirm(text, box); }
    } counting;
    bool ok = true;
    // Sector numbers are 1-based, with n read at index n-1. A from of 0 starts at 1, and from > to
    // reads nothing and returns true.
    for (uint32_t n = std::max<uint32_t>(from, 1); n <= to && n <= sectors_.Count(); ++n) {
        TSectorProtection::TState state;
        {
            // The sink is installed only around the read, so shown counts just the link's messages
            // from these reads.
            bh::ScopedMessageSink scope(counting);
            state = reader.Read(sectors_.sectors[n - 1].start);
        }
        if (state == TSectorProtection::TState::Protected) {
            found = n;
            break;
        }
        if (state != TSectorProtection::TState::Unprotected) {
            if (counting.shown == 0)
                bh::ShowMessage("Unable to read the protection of sector " + std::to_string(n) + " (" +
                                Hex(sectors_.sectors[n - 1].start) +
                                "): the board gave no answer for that address; check Flash Starts at "
                                "against the board");
            ok = false;
            break;
        }
    }
    // Reached on every path after a successful Load, the early breaks included.
    reader.ResetChip();
    return ok;
}

std::string TOperationFrame::ProtectedSuffix(uint64_t address) {
    const size_t i = SectorIndexOf(address);
    if (i >= sectors_.Count()) return "";
    const auto n = static_cast<uint32_t>(i + 1);
    uint32_t found = 0;
    // quiet suppresses messages about unusable steps; any failure or unprotected sector gives "".
    if (!FirstProtectedSector(n, n, found, true) || found != n) return "";
    return ": sector " + std::to_string(n) + " is protected";
}

std::string TOperationFrame::ProtectedRefusalText(uint32_t n) const {
    return "Sector " + std::to_string(n) + " (" + Hex(sectors_.sectors[n - 1].start) +
           ") is protected: nothing was erased";
}

std::string TOperationFrame::OutsideFlashText(uint64_t first, uint64_t last) const {
    return bh_ops::OutsideFlashText(first, last, flash_.first, flash_.LastShown(), displayWidth_);
}

std::string TOperationFrame::Hex(uint64_t value) const {
    return bh_ops::HexDigits(value, HexWidth());
}

bool TOperationFrame::FindSam7Controller(uint32_t& controller, bool& readable) const {
    bool inBank = false;
    readable = bh_ops::ReadSam7Controller(RunFlash(), controller, inBank);
    return readable && inBank;
}

bool TOperationFrame::BuildCmfBanks(std::vector<uint32_t>& arrayBase, std::vector<uint32_t>& blockNumber) const {
    return bh_ops::ReadCmfBanks(RunFlash(), arrayBase, blockNumber);
}

void TOperationFrame::ReadPageSize() {
    // For a power-of-two page such as 256, the mask is 0xFF. A size of 0 wraps the unsigned mask
    // to all ones.
    pageSize_ = flashIni_ ? static_cast<uint32_t>(flashIni_->ReadInteger(flashType_, "SectorSize1", 0)) : 0;
    pageMask_ = pageSize_ - 1;
}

TOperationProbe::TBlock TOperationFrame::FlashBlock(uint64_t address, uint32_t width, uint32_t length,
                                                    const uint8_t* data) const {
    TOperationProbe::TBlock block;
    block.Length = static_cast<uint16_t>(length);
    block.Width = width;
    block.Address = address;
    block.Chips = chips_;
    block.PageSize = pageSize_;
    block.PageMask = pageMask_;
    block.CommandType = commandType_;
    block.Data = data;
    return block;
}

TStepSequenceDef TOperationFrame::FlashSequence(const std::string& stem, TStepNumberRule rule,
                                               uint64_t writeAddress) const {
    return bh_ops::CommandSequence(RunFlash(), stem, rule, writeAddress);
}

bool TOperationFrame::BuildSectorEraseSteps(uint32_t n, TStepNumberRule rule, int32_t& waitTime,
                                            std::vector<TFlashCommandStep>& steps) {
    // A page-write chip erases by programming the page with $FF, so no erase wait applies.
    if (IsPageWrite()) {
        waitTime = 0;
        return BuildProgramSteps(steps);
    }
    const int32_t count =
        TFlashSteps::ReadRequiredCount(*flashIni_, commandType_, "SectorErase", bh_ops::kMaxCommandSteps);
    // A required count of 0 refuses the erase.
    if (count == 0) return false;
    const TRunFlash flash = RunFlash();
    const std::optional<int32_t> wait = bh_ops::ReadEraseWaitTime(flash);
    if (!wait) return false;
    waitTime = *wait;
    const uint64_t sectorStart = sectors_.sectors[n - 1].start;
    // The WRITE address lies one bus write into the sector. With sector start 0x10000 and 2 chips
    // of 2 bytes, it is 0x10004.
    if (!TFlashSteps::BuildCommandSteps(*flashIni_, FlashSequence("SectorErase", rule, sectorStart + BusBytes()), count,
                                        steps))
        return false;
    const std::optional<uint64_t> offset = bh_ops::ReadSecondChipOffset(flash, secondChipStart_);
    if (!offset) return false;
    // Only the first cycle moves, and only for a sector at or beyond the second chip's start. For
    // example, flash start 0, offset 0x800000 and a sector at 0x900000 add 0x800000 to step 0.
    if (*offset != 0 && flashStart_ + *offset <= sectorStart && !steps.empty()) steps[0].Address += *offset;
    return true;
}

bool TOperationFrame::SectorEraseReadable(uint32_t n, TStepNumberRule rule) {
    int32_t waitTime = 0;
    std::vector<TFlashCommandStep> steps;
    // The steps are built and discarded; only the reading of flash.ini and its messages matter
    // here.
    return BuildSectorEraseSteps(n, rule, waitTime, steps);
}

bool TOperationFrame::BuildProgramSteps(std::vector<TFlashCommandStep>& steps) const {
    steps.clear();
    if (!flashIni_) {
        bh::ShowMessage("Invalid Flash INI file : ProgramSequence");
        return false;
    }
    // The on-chip modules program without steps; a chip programmed by them needs some.
    const bool required = IsPageWrite() || bh_ops::UsesProgramSteps(RunFlash());
    const int32_t count = required
                              ? TFlashSteps::ReadRequiredCount(*flashIni_, commandType_, "Program", kMaxProgramSteps)
                              : TFlashSteps::ReadSequenceCount(*flashIni_, commandType_, "Program", 0);
    if (required && count == 0) return false;
    TStepSequenceDef seq = FlashSequence("Program", STEP_PLAIN_INTEGER, 0);
    seq.AllowWriteAddress = false;
    // The routine's step table holds six steps; a longer sequence is refused whole.
    seq.MaxSteps = kMaxProgramSteps;
    return TFlashSteps::BuildCommandSteps(*flashIni_, seq, count, steps);
}

bool TOperationFrame::StartSectorEraseRoutine(const TOperationProbe::TBlock& block) {
    if (!probe_.ProgramBlock(block)) {
        SetGauge(0);
        SetLabel("Erase Failed");
        bh::ShowMessage("ProgramFlash Command Error");
        return false;
    }
    // Both counters restart here, so the stale-status guard and the poll limit measure from the
    // routine's start.
    NoteRoutineStarted();
    ResetPollCount();
    return true;
}

bool TOperationFrame::LoadSteps(const std::vector<TFlashCommandStep>& steps) {
    // The step count is passed as 16 bits, with the steps in one contiguous array.
    if (!probe_.LoadSequence(static_cast<uint16_t>(steps.size()), steps.data())) {
        bh::ShowMessage("Probe Write Memory Error");
        return false;
    }
    return true;
}
