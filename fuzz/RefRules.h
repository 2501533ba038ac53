#pragma once
// Reference models of the description-file and number-entry rules, written from the
// rules themselves (straight loops, no shared code with the program) so the fuzz
// targets can compare the program against them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bhref {

// ---- the signed integer conversion (optional blanks, sign, decimal or hex after
// "$", "x", "X", "0x", "0X"; nothing after the digits; decimal within the signed
// range, hex any pattern of `bits` bits, a minus taking the two's complement).
inline std::optional<uint64_t> Convert(const std::string& text, int bits) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) minus = text[i++] == '-';
    const std::string rest = text.substr(i);
    bool hex = false;
    size_t skip = 0;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        hex = true;
        skip = 1;
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        skip = 2;
    }
    const std::string digits = rest.substr(skip);
    if (digits.empty()) return std::nullopt;
    const uint64_t mask = bits == 64 ? ~0ull : ((1ull << bits) - 1);
    unsigned __int128 v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
        if (v > (static_cast<unsigned __int128>(1) << 65)) v = static_cast<unsigned __int128>(1) << 65;  // saturate
    }
    if (hex) {
        if (v > mask) return std::nullopt;
    } else {
        const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << (bits - 1)) - (minus ? 0 : 1);
        if (v > limit) return std::nullopt;
    }
    uint64_t r = static_cast<uint64_t>(v);
    if (minus) r = (0 - r) & mask;
    return r;
}

// ---- number entry: what StringToNumber(64) gives, and whether it shows a message
// or lets the conversion error through.
struct Entry {
    enum Kind { Value, Blank, Invalid, Raises } kind;
    uint64_t value = 0;  // for Value (the bit pattern)
};

inline Entry NumberEntry(const std::string& e, int bits, bool hexDefault) {
    size_t f = 0;
    while (f < e.size() && e[f] == ' ') ++f;
    if (f == e.size()) return {Entry::Blank};
    std::string text;
    if (e[f] == '$') {
        auto v = Convert(e, bits);
        return v ? Entry{Entry::Value, *v} : Entry{Entry::Raises};
    }
    if (e.size() >= 3 && e[f] == '0' && f + 1 < e.size() && (e[f + 1] == 'x' || e[f + 1] == 'X'))
        text = "$" + e.substr(f + 2);
    else if (e.back() == 'd' || e.back() == 'D')
        text = e.substr(f, e.size() - 1 - f);
    else if (hexDefault)
        text = "$" + e.substr(f);
    else
        text = e;
    auto v = Convert(text, bits);
    return v ? Entry{Entry::Value, *v} : Entry{Entry::Invalid};
}

// ---- the description-file reader: stored lines and lookups.
struct Line {
    bool header;
    std::string key, value;  // a header's name in key
};

inline std::vector<Line> IniLines(const std::string& text) {
    std::vector<Line> out;
    std::string cur;
    auto finish = [&] {
        std::string l = cur;
        cur.clear();
        if (l.empty()) return;
        while (l.size() > 1 && l.back() == ' ') l.pop_back();
        if (l[0] == '[') {
            const size_t close = l.find(']');
            out.push_back({true, close == std::string::npos ? "" : l.substr(1, close - 1), ""});
            return;
        }
        const size_t eq = l.find('=');
        if (eq == std::string::npos) out.push_back({false, l, ""});
        else out.push_back({false, l.substr(0, eq), l.substr(eq + 1)});
    };
    // A UTF-8 byte-order mark at the very start reads as if it were not there.
    const size_t mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (size_t i = mark; i < text.size(); ++i) {
        const char c = text[i];
        if (c == 0x1A) break;
        if (c == '\r') {
            finish();
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            finish();
        } else {
            cur += c;
        }
    }
    finish();
    return out;
}

inline std::optional<std::string> IniLookup(const std::vector<Line>& lines, const std::string& section,
                                            const std::string& key) {
    size_t i = 0;
    while (i < lines.size() && !(lines[i].header && lines[i].key == section)) ++i;
    if (i == lines.size()) return std::nullopt;
    for (++i; i < lines.size() && !lines[i].header; ++i)
        if (lines[i].key == key) return lines[i].value;
    return std::nullopt;
}

}  // namespace bhref
