// libFuzzer target over number entry: StringToNumber and StringToNumber64 in both
// default radixes against the reference of the entry rules (the value, the blank and
// invalid messages with LastConversionValid, and the conversion error that an invalid
// "$" entry lets through); NumberToString of the value must read back.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "RefRules.h"
#include "files/IOUtil.h"
#include "platform/Convert.h"

namespace {

bhfuzz::Sink& TheSink() {
    static bhfuzz::Sink sink;
    static bh::ScopedMessageSink scoped(sink);
    return sink;
}

void Check(const std::string& entry, int bits, bool hexDefault) {
    bhfuzz::Sink& sink = TheSink();
    sink.Clear();
    TIOUtils::SetDefaultInputRadix(hexDefault ? HEX_RADIX : DECIMAL_RADIX);
    const bhref::Entry want = bhref::NumberEntry(entry, bits, hexDefault);
    const std::string what = bhfuzz::Show(entry) + (bits == 64 ? " (64-bit" : " (32-bit") +
                             (hexDefault ? ", hex default)" : ", decimal default)");
    uint64_t got = 0;
    try {
        got = bits == 64 ? static_cast<uint64_t>(TIOUtils::StringToNumber64(entry))
                         : TIOUtils::StringToNumber(entry);
    } catch (const bh::EConvertError&) {
        if (want.kind != bhref::Entry::Raises) bhfuzz::Fail(what + " raised the conversion error");
        if (sink.count != 0) bhfuzz::Fail(what + " showed a message and raised");
        return;
    }
    switch (want.kind) {
        case bhref::Entry::Raises: bhfuzz::Fail(what + " did not raise the conversion error");
        case bhref::Entry::Blank:
            if (got != 0 || TIOUtils::LastConversionValid() || sink.last != "Field is Blank. Entry Ignored")
                bhfuzz::Fail(what + " is blank: " + sink.last);
            break;
        case bhref::Entry::Invalid:
            if (got != 0 || TIOUtils::LastConversionValid() || sink.last != entry + " is not a valid number. Entry Ignored")
                bhfuzz::Fail(what + " is invalid: " + sink.last);
            break;
        case bhref::Entry::Value: {
            const uint64_t mask = bits == 64 ? ~0ull : 0xFFFFFFFFull;
            if ((got & mask) != want.value || !TIOUtils::LastConversionValid() || sink.count != 0)
                bhfuzz::Fail(what + " gave " + std::to_string(got) + ", the rules give " + std::to_string(want.value));
            // The display form reads back as the same value.
            const int64_t shown = bits == 64 ? static_cast<int64_t>(got) : static_cast<int64_t>(got & mask);
            const std::string text = TIOUtils::NumberToString(shown, bits / 4);
            const uint64_t back = bits == 64 ? static_cast<uint64_t>(TIOUtils::StringToNumber64(text))
                                             : TIOUtils::StringToNumber(text);
            if ((back & mask) != (got & mask)) bhfuzz::Fail(what + " shown as " + text + " reads back differently");
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64) return 0;  // entries are short; longer ones only repeat the same rules
    const std::string entry(reinterpret_cast<const char*>(data), size);
    for (int bits : {32, 64})
        for (bool hexDefault : {false, true}) {
            TIOUtils::SetDisplayHexAs(hexDefault ? DISPLAY_AS_DOLLAR : DISPLAY_AS_0x);
            Check(entry, bits, hexDefault);
        }
    return 0;
}
