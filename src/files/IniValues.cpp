/*
 * Builds the error texts for description-file keys, each of which starts with the file, section
 * and key through KeyPlace. Also reads a key as a ranged integer, filling `why` with IniValueText
 * when the value is unusable.
 */
#include "files/IniValues.h"

#include "files/LargeIniFile.h"
#include "platform/Convert.h"

namespace bh {

namespace {

// "<file>, section [<section>], key <key>: ", the start of every text of one key.
std::string KeyPlace(const std::string& file, const std::string& section, const std::string& key) {
    return file + ", section [" + section + "], key " + key + ": ";
}

}  // namespace

std::string IniValueText(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value, const std::string& takes) {
    return KeyPlace(file, section, key) + "'" + value + "' is not valid; it takes " + takes;
}

std::string IniIntegerText(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& value) {
    return KeyPlace(file, section, key) + InvalidIntegerText(value);
}

std::string IniMissingText(const std::string& file, const std::string& section, const std::string& key,
                           const std::string& takes) {
    return file + ", section [" + section + "]: the key " + key + " is missing or empty; it takes " + takes;
}

std::string IniFileValueText(const std::string& file, const std::string& section, const std::string& key,
                             const std::string& path, const std::string& reason) {
    return KeyPlace(file, section, key) + "the file it names, " + path + ", cannot be read (" + reason + ")";
}

std::string IniFileName(const TLargeIniFile& ini) { return ini.FileName(); }

std::optional<int64_t> ReadIniRange(const TLargeIniFile& ini, const std::string& section, const std::string& key,
                                    int64_t fallback, int64_t low, int64_t high, const std::string& takes,
                                    std::string& why) {
    const std::string text = ini.ReadString(section, key, "");
    // A key present with an empty value also takes the fallback, which is returned without any
    // range check.
    if (text.empty()) return fallback;
    std::optional<int64_t> value;
    try {
        // A text the conversion rejects leaves value empty, so it is reported in the same way as
        // an out-of-range one.
        value = StrToInt64(text);
    } catch (const EConvertError&) {
    }
    // Both bounds are inclusive: with low 0 and high 255, "255" passes and "256" gives nullopt.
    // `why` is written only on this path.
    if (!value || *value < low || *value > high) {
        why = IniValueText(IniFileName(ini), section, key, text, takes);
        return std::nullopt;
    }
    return value;
}

}  // namespace bh
