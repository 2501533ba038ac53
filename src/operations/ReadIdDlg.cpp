#include "operations/ReadIdDlg.h"

#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operations/LinkSteps.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"

std::string TReadIdDialog::Code(uint64_t value, int digits) const {
    return TIOUtils::NumberToString(static_cast<int64_t>(value), digits);
}

uint64_t TReadIdDialog::ExecuteSequence(const std::string& name, int32_t count) {
    uint64_t result = kNotRead;
    lastFailed_ = true;
    lastRead_ = false;
    lastLinkFailed_ = false;
    const uint32_t bus = BusBytes();
    TStepSequenceDef seq;
    seq.Section = commandType_;
    seq.Stem = name;
    seq.ChipBits = chipWidth_ * 8;
    seq.Chips = chips_;
    seq.AddressScale = bus;
    seq.Base = flashStart_;
    seq.AddressRule = STEP_NUMBER_ENTRY_64;
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowRead = true;
    seq.MaxSteps = kMaxSteps;
    std::vector<TFlashStep> steps;
    // The whole sequence is checked before its first cycle; a bad key or value ends
    // this sequence only (its one message names the file, the section and the key).
    if (!TFlashSteps::Parse(*flashIni_, seq, count, steps)) return result;
    TLinkSteps link(link_, probe_, bus);
    link.SetAccessMode(accessMode_);
    for (const TFlashStep& step : steps) {
        if (step.Read) {
            bh::Sleep(kReadPauseMs);
            const uint64_t at = step.Address == 8 ? 4 : step.Address;
            uint64_t value = 0;
            if (!link.Read(at, true, value)) {
                lastLinkFailed_ = true;
                bh::ShowMessage("ReadMemory Failed");
                return result;
            }
            result = value;
            lastRead_ = true;
        } else if (!link.Write(step.Address, step.Data)) {
            lastLinkFailed_ = true;
            return result;
        }
    }
    lastFailed_ = false;
    return result;
}

void TReadIdDialog::ReadCode(const std::string& name, int32_t count, TCode& code) {
    const uint64_t value = ExecuteSequence(name, count);
    if (lastRead_ && !lastFailed_) {
        code = {true, false, value};
    } else if (lastFailed_ && !code.read) {
        // A reading cut short by a failure is no code.
        code.failed = true;
        code.value = kNotRead;
    }
}

std::string TReadIdDialog::CodeText(const TCode& code, int digits) const {
    if (code.read) return Code(code.value, digits);
    return code.failed ? std::string() : Code(kNotRead, digits);
}

void TReadIdDialog::ReadIds() {
    RunHandler([&] {
        const uint32_t bus = BusBytes();
        const int digits = static_cast<int>(bus * 2);
        accessMode_ = cpuType_ >= 60 && cpuType_ <= 64 ? 2 : 0;
        mcRead_ = didRead_ = kNotRead;
        fields.HeaderLabel = std::to_string(chips_) + " " + flashVendor_ + " " + flashType_;
        fields.ManufactorCodeEdit = fields.FlashDeviceCodeEdit = Code(kNotRead, digits);
        fields.ResultLabel.clear();
        Changed();
        if (!flashIni_) return;
        // The expected codes in every chip lane; only a bus whose every chip gets the
        // commands is driven at all.
        const auto expected = [&](const char* key, uint64_t& out) {
            const auto code = static_cast<uint64_t>(flashIni_->ReadInteger(flashType_, key, 0xBAD));
            return TFlashSteps::ReplicateLanes(chips_, static_cast<unsigned>(chipWidth_), code, out);
        };
        uint64_t expectedMc = 0, expectedDid = 0;
        if (!expected("ManufacturersCode", expectedMc) || !expected("DeviceID", expectedDid)) {
            bh::ShowMessage(TFlashSteps::UnsupportedBusText(chips_, chipWidth_ * 8));
            return;
        }
        const bool lpc = commandType_ == "LPC21XX";
        if (!TFlashSteps::IdsReadable(*flashIni_, commandType_)) {
            // Nothing to read: no codes are shown and none compared.
            fields.ExpectedManIDEdit.clear();
            fields.ExpectedDeviceIDEdit.clear();
            fields.ManufactorCodeEdit = fields.FlashDeviceCodeEdit = "";
            fields.ResultLabel = "The IDs of this flash cannot be read: its command section " + commandType_ +
                                 " of flash.ini gives no steps to read them";
            Changed();
            return;
        }
        // LPC21xx on-chip flash answers the 32-bit part ID its chip section names
        // (PartID): its upper half stands for the manufacturer code, its lower half for
        // the device code.
        const int32_t partId = lpc ? flashIni_->ReadInteger(flashType_, "PartID", 0) : 0;
        if (partId != 0) {
            expectedMc = static_cast<uint32_t>(partId) >> 16;
            expectedDid = static_cast<uint32_t>(partId) & 0xFFFF;
        }
        fields.ExpectedManIDEdit = Code(expectedMc, lpc ? 4 : digits);
        fields.ExpectedDeviceIDEdit = Code(expectedDid, lpc ? 4 : digits);
        Changed();

        TCode mc, did;
        if (lpc) {
            uint32_t id = 0;
            if (!partId_ || !partId_(id)) {
                bh::ShowMessage("Unable to read the LPC21xx part ID");
                mc.failed = did.failed = true;
            } else {
                mc = {true, false, id >> 16};
                did = {true, false, id & 0xFFFF};
            }
            fields.ManufactorCodeEdit = CodeText(mc, 4);
            fields.FlashDeviceCodeEdit = CodeText(did, 4);
        } else {
            const auto count = [&](const char* name) {
                return TFlashSteps::ReadSequenceCount(*flashIni_, commandType_, name, 0);
            };
            const int32_t reset = count("Reset"), mcCount = count("GetMC"), didCount = count("GetDID");
            // After a failed command the link is asked whether it is still there: a lost
            // link (the cable pulled, the power gone) would fail every further sequence,
            // each with its own message, the chip's reset too.
            bool lost = false;
            const auto sent = [&] {
                if (lastLinkFailed_ && !link_.VerifyConnection()) lost = true;
            };
            const auto readCode = [&](const char* name, int32_t n, TCode& code, std::string& field) {
                if (lost) return;
                ReadCode(name, n, code);
                field = CodeText(code, digits);
                Changed();
                sent();
            };
            const auto resetChip = [&] {
                if (lost) return;
                ExecuteSequence("Reset", reset);
                sent();
            };
            resetChip();
            readCode("GetDID", didCount, did, fields.FlashDeviceCodeEdit);
            resetChip();
            readCode("GetMC", mcCount, mc, fields.ManufactorCodeEdit);
            resetChip();
            readCode("GetDID", didCount, did, fields.FlashDeviceCodeEdit);
            // Back to read-array mode: the chip must not stay in its ID mode.
            resetChip();
            if (lost) {
                // The codes the lost link kept us from reading.
                for (TCode* code : {&mc, &did})
                    if (!code->read) code->failed = true;
                fields.ManufactorCodeEdit = CodeText(mc, digits);
                fields.FlashDeviceCodeEdit = CodeText(did, digits);
            }
        }
        mcRead_ = mc.value;
        didRead_ = did.value;
        // A code the link or flash.ini did not let us read says so: it is no mismatch.
        if (mc.failed || did.failed)
            fields.ResultLabel = kNotReadText;
        else
            fields.ResultLabel = mcRead_ == expectedMc && didRead_ == expectedDid
                                     ? "The flash IDs match the chosen flash device"
                                     : "The flash IDs do not match the chosen flash device";
        Changed();
    });
}
