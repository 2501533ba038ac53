/*
 * Runs flash.ini command steps over the debug link: Write turns a value into bus bytes through the
 * probe and sends one sized write, Read does the reverse, and ParseQuiet checks a sequence without
 * showing its messages.
 */
#include "operations/LinkSteps.h"

#include "platform/Messages.h"

bool TLinkSteps::Write(uint64_t address, uint64_t value) {
    uint8_t bytes[8] = {};
    probe_.BusValueBytes(value, bus_, bytes);
    return link_.WriteSized(address, static_cast<uint8_t>(bus_), 0, mode_, bus_, bytes);
}

bool TLinkSteps::Read(uint64_t address, bool flashOrder, uint64_t& value) {
    uint8_t bytes[8] = {};
    if (!link_.ReadSized(address, static_cast<uint8_t>(bus_), mode_, bus_, bytes)) return false;
    value = probe_.BusBytesValue(bytes, bus_, flashOrder);
    return true;
}

bool TLinkSteps::ParseQuiet(const TLargeIniFile& ini, const TStepSequenceDef& seq, int count,
                            std::vector<TFlashStep>& out, std::vector<std::string>& messages) {
    bh::RecordingSink quiet;
    bool ok = false;
    {
        // The scope closes before the texts are copied, so every message Parse raises goes to
        // quiet and none is shown.
        bh::ScopedMessageSink scope(quiet);
        ok = TFlashSteps::Parse(ini, seq, count, out);
    }
    messages = quiet.Texts();
    return ok;
}
