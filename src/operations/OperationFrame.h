#pragma once
// The shape every timed operation dialog shares: the setters, the busy flag in the
// main window, InProgress, the tick (ProcessSequence) with the abort on an error
// byte, the status poll with its limit, the progress creep, Close and FormClose.
//
// A dialog is a controller derived from TOperationFrame plus a thin QDialog that
// shows View() and forwards its buttons. Tests drive the controller directly, one
// tick at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/SectorTable.h"
#include "operations/OperationPorts.h"
#include "operations/RunDescription.h"
#include "operations/SectorProtection.h"

class TLargeIniFile;

// What the dialog shows; the form copies it into its widgets whenever it changes.
struct TOperationView {
    int Gauge = 0;            // progress bar, 0..100
    std::string Label;        // status line
    bool StartEnabled = true; // the dialog's start button (Program, Erase, ...)
    bool CloseEnabled = true;
};

class TOperationFrame {
public:
    // One sequence-timer tick of the design: poll limits are counted in ticks, and a
    // time-out also needs limit x this many microseconds of wall time to have passed.
    static constexpr uint64_t kDesignTickMicros = 15600;
    // Steps a command sequence of flash.ini may have.
    static constexpr int kMaxSteps = 20;

    TOperationFrame(TOperationLink& link, TOperationProbe& probe);
    virtual ~TOperationFrame();
    TOperationFrame(const TOperationFrame&) = delete;
    TOperationFrame& operator=(const TOperationFrame&) = delete;

    // ---- setters (plain stores, called by the launcher before the dialog is shown)
    void SetFlashIniFile(const TLargeIniFile* file) { flashIni_ = file; }
    // cpu.ini, whose CPU section (SetCpu) may say how much target RAM the runs take.
    void SetCpuIniFile(const TLargeIniFile* file) { cpuIni_ = file; }
    void SetFlashVendor(const std::string& v) { flashVendor_ = v; }
    void SetFlashType(const std::string& v) { flashType_ = v; }
    void SetFlashCommandType(const std::string& v) { commandType_ = v; }
    void SetCpu(const std::string& v) { cpu_ = v; }
    void SetCpuType(int32_t v) { cpuType_ = v; }
    void SetFlashStartAddress(uint64_t v) { flashStart_ = v; }
    // The flash's bytes (the main window's sector table's range: its base to its last
    // byte, wherever that lies, the top of the address space included).
    void SetFlashRange(const bh::FlashRange& range) { flash_ = range; }
    // Chip width in bits; kept in bytes unless the dialog keeps bits (Verify).
    void SetFlashWidth(int32_t bits) { chipWidth_ = keepWidthInBits_ ? bits : bits / 8; }
    void SetFlashChipsPerSector(int32_t chips) { chips_ = static_cast<uint16_t>(chips); }
    void SetAddressDisplayWidth(int32_t digits) { displayWidth_ = digits; }
    // The hex digits of an address as the dialog shows it (8 when unset).
    int AddressDigits() const { return HexWidth(); }
    void SetSecondChipStart(const std::string& v) { secondChipStart_ = v; }
    void SetXScaleUseRam(uint8_t v) { xscaleUseRam_ = v; }
    void SetSwapBytes(uint8_t v) { swapBytes_ = v; }
    void SetBufferedProgramming(uint8_t v) { buffered_ = v; }
    virtual void SetFileType(const std::string& ext) { fileType_ = ext; }
    // The flash's sector table, built by the launcher with the one sector rule
    // (bh::BuildSectorTable) from the chip section, chips per bus and flash start.
    void SetSectorTable(const bh::SectorTable& table) { sectors_ = table; }

    // The main window's busy flag of this dialog (ProgramBusy, VerifyBusy, ...). The
    // dialog is its only writer.
    void SetBusyFlag(uint8_t* flag) { busyFlag_ = flag; }

    // ---- interface used by the main window and the form
    // True from the start of a run until it has ended: also while a step of the run
    // waits on the target inside its tick (a step sets the state to idle when it
    // begins, so that a tick dispatched during that wait does nothing). A run the user
    // stopped has ended.
    bool InProgress() const { return state_ != 0 || (inStep_ && !stopped_); }
    int32_t State() const { return state_; }
    // One tick of the sequence timer with the last reply's error and status bytes.
    void ProcessSequence(uint8_t error, uint8_t status);
    // The Close button and the Esc key: ends the run (nothing on the target is undone)
    // and ends the worker thread if one runs; the form then rejects the dialog. A run
    // the user stops ends as stopped: its bar and status line are cleared and the start
    // button may start another run. When the Close came while a step waited for the
    // target (the worker's wait lets it through), what that step still meets on its
    // way out (the cancelled command, its message, a failure or completion text, a
    // next step) is dropped.
    void CloseClicked();
    // True from such a Close until the step it interrupted has returned.
    bool StopPending() const { return stopped_ != nullptr; }
    // The dialog is closing.
    void FormClose();

    const TOperationView& View() const { return view_; }
    // Called whenever View() changed (the form copies it into its widgets).
    std::function<void()> OnViewChanged;
    // Called when a tick or a start handler has ended: the view now stands between
    // steps, and whatever changed may be shown.
    std::function<void()> OnStepEnded;

    // Bus width in bytes (chip bytes x chips).
    uint32_t BusBytes() const { return static_cast<uint32_t>(chipWidth_) * chips_; }

protected:
    // The dialog's step for `state` (called with state already checked non-zero and
    // no error byte). Steps set state_ := 0 first and set it again only to go on.
    virtual void Step(int32_t state, uint8_t status) = 0;
    // Extras after the common abort on an error byte.
    virtual void OnSequenceAborted() {}
    // Extras after a time-out (after the target was stopped and the bar reset).
    virtual void OnTimedOut() {}
    // An exception left a step or a start handler: make the dialog usable again.
    virtual void OnStepFailed() {}
    virtual void OnCloseClicked() {}
    virtual void OnFormClose() {}

    // Whether the start button may be enabled at all (EnableStart(true) obeys it).
    virtual bool StartAllowed() const { return true; }

    // ---- view helpers
    void SetGauge(int position);
    // The status line: an outcome, or nothing.
    void SetLabel(const std::string& text);
    // The status line of a run under way ("Verifying Flash", "Erasing Sector 3", ...).
    // Such a text never outlives the run: a run that ends while it stands there has not
    // completed, and it gives way to NotCompletedText() (EndNotCompleted)
    //  - when a message is shown by the run's own tick or start handler (the link's
    //    error, the engine's, a failed poll, an unreadable image: a message during a run
    //    always ends it), before the message, so that the status line under the box
    //    already says so;
    //  - at the end of a tick or start handler that left the run ended without a word.
    // A run that completes or fails at a place replaces it with its outcome (SetLabel).
    void SetProgress(const std::string& text);
    // The start of a run, once its entries are accepted and before its first step
    // talks to the target: the previous run's outcome and bar are cleared and the run
    // counts as under way (an empty progress text), so that a run whose first step
    // fails, before it shows a progress text of its own, says it did not complete
    // rather than leaving the last run's completion or an empty line.
    void BeginRun();
    // A progress text gives way to NotCompletedText() and the bar is reset.
    void EndNotCompleted();
    // The status line of a run that did not complete.
    virtual std::string NotCompletedText() const { return "Sequence Aborted"; }
    void EnableStart(bool on);
    void EnableClose(bool on);
    void WriteBusy(bool value);
    // An entry was refused: the status line and bar of the previous run are cleared, so
    // that no completion stands beside the refused entry.
    void ClearOutcome();

    // ---- the poll step
    // A routine was just handed to the target: the stored reply still predates it, so
    // a status 4 is accepted only after at least one poll sent from now on.
    void NoteRoutineStarted();
    // The status poll that a start handler sends right after starting a routine; it
    // counts for the stale-status guard, not for the poll limit. False after the
    // message "Target Communications Error".
    bool SendStartPoll();
    // True when `status` says the routine has ended and at least `minPolls`
    // successful polls were sent since it was started.
    bool RoutineStopped(uint8_t status, uint32_t minPolls = 1) const;

    enum class TPoll { Waiting, Stopped, Failed, TimedOut };
    // One poll tick: creep the bar when asked, count the poll, send VerifyConnection.
    // Failed: "Target Communications Error" was shown. TimedOut: more than `limit`
    // polls (0 = no limit) and at least limit x 15.6 ms since ResetPollCount; the
    // target was stopped, the bar reset, `timeoutMessage` shown and the label set to
    // "Sequence Aborted". Waiting: the caller sets its waiting state again; the next
    // tick reads this poll's reply. Never returns Stopped.
    TPoll Poll(bool creep, uint32_t limit, const std::string& timeoutMessage);
    // The same, but when the poll's own reply (sent after the start) already says the
    // routine has ended, returns Stopped so that the caller takes the result in this
    // tick instead of the next one.
    TPoll PollForStop(bool creep, uint32_t limit, const std::string& timeoutMessage);
    // Starts counting polls (and the wall time of the limit) afresh.
    void ResetPollCount();
    uint32_t PollCount() const { return pollCount_; }
    // Counts a wait tick that is not a poll (it still counts against the limit).
    void CountTick() { ++pollCount_; }

    // ---- the flash's bytes
    // Every address of [first, last] lies in the flash (false for last < first).
    bool InFlash(uint64_t first, uint64_t last) const { return flash_.Holds(first, last); }
    // The message of a range refused for lying (partly) outside the flash.
    std::string OutsideFlashText(uint64_t first, uint64_t last) const;

    // ---- the chip families that erase and program in their own way
    bool IsCmfVendor() const;  // MotCMF, MotCMFI, MotC3F
    bool IsPageWrite() const;  // ATMEL:C8, ATMEL:C16
    bool IsMpc5554() const;    // FREESCALE:MPC5554
    bool IsPic32() const;      // PIC32, PIC32BFM
    // Bare hex digits of an address, as many as the display width (8 when unset).
    std::string Hex(uint64_t value) const;
    int HexWidth() const { return displayWidth_ > 0 && displayWidth_ <= 16 ? displayWidth_ : 8; }
    // The flash as the description checks read it (bh_ops::CheckRunDescription).
    TRunFlash RunFlash() const;
    // The SAM7 flash controller of the bank holding the flash base
    // (bh_ops::ReadSam7Controller); false when the base lies in no bank or a bank key
    // cannot be used (`readable` false, after its message).
    bool FindSam7Controller(uint32_t& controller, bool& readable) const;
    // The CMF banks of every sector (bh_ops::ReadCmfBanks). False after the message,
    // with both columns zero.
    bool BuildCmfBanks(std::vector<uint32_t>& arrayBase, std::vector<uint32_t>& blockNumber) const;

    // ---- blocks handed to the routine
    // The page of page-write chips: SectorSize1 of the chip (0 without flash.ini).
    void ReadPageSize();
    // A block of `length` bytes at `address`, written `width` bytes at a time, with the
    // flash's chips, page and command type.
    TOperationProbe::TBlock FlashBlock(uint64_t address, uint32_t width, uint32_t length, const uint8_t* data) const;

    // ---- erasing (the Erase dialog and Program's erase first)
    // A sequence of the chip's command section addressed from the flash base in bus
    // writes, with a WRITE address; `rule` reads both its addresses and its data.
    TStepSequenceDef FlashSequence(const std::string& stem, TStepNumberRule rule, uint64_t writeAddress) const;
    // The chip's sector-erase steps for sector n (1-based): the WRITE address is one bus
    // write into the sector, and a sector of the second chip moves the first cycle by
    // the second chip's offset. `rule` reads the numbers of the sequence; `waitTime`
    // takes SectorEraseWaitTime. A page-write chip erases a page by writing it whole
    // with $FF: its steps are the program steps (and no wait). False after a message.
    bool BuildSectorEraseSteps(uint32_t n, TStepNumberRule rule, int32_t& waitTime,
                               std::vector<TFlashCommandStep>& steps);
    // BuildSectorEraseSteps for sector n with nothing kept: a run reads the sequence
    // this way before it sends anything (the protection check included), so a value
    // flash.ini gets wrong refuses it with the board untouched. False after a message.
    bool SectorEraseReadable(uint32_t n, TStepNumberRule rule);
    // The chip's program steps (ProgramSequence, 1 to the routine's six, plain
    // integers, no WRITE address). False after a message.
    bool BuildProgramSteps(std::vector<TFlashCommandStep>& steps) const;
    // Program steps the routine's step table holds.
    static constexpr int kMaxProgramSteps = bh_ops::kMaxProgramSteps;
    // Hands the erase of a sector to the routine. False after "ProgramFlash Command
    // Error" with the bar reset and the label "Erase Failed"; else polls count from now.
    bool StartSectorEraseRoutine(const TOperationProbe::TBlock& block);
    // Loads a command sequence into the routine; false after "Probe Write Memory Error".
    bool LoadSteps(const std::vector<TFlashCommandStep>& steps);

    // ---- sector protection, for chips whose command section gives GetProtection steps
    // The chip as the protection steps address it (chip width in bytes).
    TSectorProtection::TChip ProtectionChip() const;
    // The index (0-based) of the sector holding `a`, or the sector count when none does.
    size_t SectorIndexOf(uint64_t a) const;
    // The first of the sectors from..to (1-based) that the chip reports protected; 0
    // when none is or the chip has no GetProtection steps. False when the link failed
    // on the way (it has said why, or, for a read the board answered for another address,
    // this says so, naming the sector) or the chip's protection steps, mask or value
    // cannot be used (their message, unless `quiet`). The chip is put back into
    // read-array mode afterwards.
    bool FirstProtectedSector(uint32_t from, uint32_t to, uint32_t& found, bool quiet = false);
    // After a write or erase failed at `address`: ": sector <n> is protected" when the
    // chip reports the sector holding it protected, else "".
    std::string ProtectedSuffix(uint64_t address);
    // The status line of an erase refused because sector `n` (1-based) is protected.
    std::string ProtectedRefusalText(uint32_t n) const;

    // ---- progress creep of the dialogs whose routine runs as one long call
    void ResetCreep() { creepCounter_ = 0; }
    void Creep();

    // Keeps ticks out while a handler talks to the target (a worker wait may dispatch
    // timer ticks). Reopens on every exit, exceptions included.
    class TTickGate {
    public:
        explicit TTickGate(TOperationFrame& frame) : frame_(frame), was_(frame.gateClosed_) {
            frame_.gateClosed_ = true;
        }
        ~TTickGate() {
            frame_.gateClosed_ = was_;
            if (!was_ && frame_.stopped_) frame_.EndStoppedStep();
        }
        TTickGate(const TTickGate&) = delete;
        TTickGate& operator=(const TTickGate&) = delete;

    private:
        TOperationFrame& frame_;
        bool was_;
    };
    // While a tick or an outermost handler runs: the messages it shows end a run whose
    // progress text stands (SetProgress). Handlers dispatched meanwhile (the worker's
    // wait processes the window's messages) are not the run's: their messages pass.
    class TRunMessages {
    public:
        explicit TRunMessages(TOperationFrame& frame);
        ~TRunMessages();
        TRunMessages(const TRunMessages&) = delete;
        TRunMessages& operator=(const TRunMessages&) = delete;

    private:
        class TSink;
        std::unique_ptr<TSink> sink_;
    };
    // Marks a handler that runs while a tick or another handler waits.
    class TNestedHandler {
    public:
        explicit TNestedHandler(TOperationFrame& frame) : frame_(frame) { ++frame_.nestedHandlers_; }
        ~TNestedHandler() { --frame_.nestedHandlers_; }
        TNestedHandler(const TNestedHandler&) = delete;
        TNestedHandler& operator=(const TNestedHandler&) = delete;

    private:
        TOperationFrame& frame_;
    };
    // Runs a button handler body: ticks are kept out while it runs, and an exception
    // is reported and leaves the dialog idle (state 0, buttons usable).
    template <class F>
    void RunHandler(F&& body);
    void FailIdle(const char* what);

    TOperationLink& link_;
    TOperationProbe& probe_;
    int32_t state_ = 0;

    // configuration
    const TLargeIniFile* flashIni_ = nullptr;
    const TLargeIniFile* cpuIni_ = nullptr;
    std::string flashVendor_, flashType_, commandType_, cpu_, secondChipStart_ = "NONE";
    std::string fileType_;
    int32_t cpuType_ = 0;
    uint64_t flashStart_ = 0;
    bh::FlashRange flash_;
    int32_t chipWidth_ = 1;  // bytes (bits for Verify)
    uint16_t chips_ = 1;
    int32_t displayWidth_ = 8;
    uint8_t xscaleUseRam_ = 0, swapBytes_ = 0, buffered_ = 0;
    bool keepWidthInBits_ = false;
    bh::SectorTable sectors_;
    uint32_t pageSize_ = 0, pageMask_ = 0;

    // Tells the form that fields or view changed.
    void Changed();
    // Tells the form that a tick or handler has ended (outermost only).
    void StepEnded();

private:
    class TStoppedStepFilter;
    // The step a Close interrupted has returned: the run stays ended, its messages are
    // shown again.
    void EndStoppedStep() noexcept;
    TPoll PollStep(bool creep, uint32_t limit, const std::string& timeoutMessage, bool acceptStop);
    void AbortOnError(uint8_t error);
    // At the end of a tick or of an outermost handler: a run that has ended with its
    // progress text still standing did not complete.
    void EndIfIdle();

    TOperationView view_;
    uint8_t* busyFlag_ = nullptr;
    bool gateClosed_ = false;
    // A tick's step is running (it may wait on the target with the window's messages
    // processed).
    bool inStep_ = false;
    // The status line holds a progress text (SetProgress).
    bool progressShown_ = false;
    // Handlers running while a tick or another handler waits.
    int nestedHandlers_ = 0;
    uint32_t pollCount_ = 0;
    uint64_t pollStartMs_ = 0;
    uint32_t pollsSinceStart_ = 0;
    uint32_t creepCounter_ = 0;
    // Set while the step a Close interrupted winds down.
    std::unique_ptr<TStoppedStepFilter> stopped_;
};

template <class F>
void TOperationFrame::RunHandler(F&& body) {
    // A handler that runs while a step or another handler waits on the target is not
    // where a run ends.
    const bool outermost = !gateClosed_;
    {
        std::optional<TRunMessages> runMessages;
        std::optional<TNestedHandler> nested;
        if (outermost)
            runMessages.emplace(*this);
        else
            nested.emplace(*this);
        TTickGate gate(*this);
        try {
            body();
            if (outermost) EndIfIdle();
        } catch (const std::exception& e) {
            FailIdle(e.what());
        } catch (...) {
            FailIdle("Unexpected error");
        }
    }
    StepEnded();
}
