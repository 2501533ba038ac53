/*
 * Collects the texts that reach the user through a fixed set of message functions by reading C++
 * sources as tokens, without compiling them. Each file is tokenised, its brackets are paired and
 * its function and lambda bodies located; then, starting from the message functions and from every
 * throw, each call's message argument is traced back through literals, concatenations,
 * conditionals, returned values, parameters, assignments and out-parameters. A parameter that
 * carries a text makes its function a new root, which is queued and scanned for calls in turn, so
 * wrapper functions are found one level after another. Found texts are folded to single spaces and
 * kept with file:line; expressions that lead nowhere are listed as unresolved unless the
 * literal-function map covers them.
 */
#include "message_scan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

namespace bhtest {
namespace {

// A token holds its kind, its text (for string and character literals, the content with escapes
// applied) and the line on which it starts.
struct Tok {
    enum Kind { Id, Str, Num, Chr, Punct } kind;
    std::string text;
    int line;
};

bool IsIdStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// C++ tokens without comments and preprocessor lines; adjacent string literals are one token.
std::vector<Tok> Tokenize(const std::string& s) {
    std::vector<Tok> out;
    size_t i = 0;
    int line = 1;
    // True while only whitespace has been seen since the last newline, so a '#' counts as a
    // preprocessor line only at the start of a line; a '#' anywhere else becomes punctuation.
    bool line_start = true;
    // Merges a string literal into a directly preceding one, as C++ joins adjacent literals: "a"
    // "b" becomes one Str token "ab" carrying the first literal's line.
    auto push_str = [&](std::string value, int at) {
        if (!out.empty() && out.back().kind == Tok::Str) out.back().text += value;
        else out.push_back({Tok::Str, std::move(value), at});
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\n') { ++line; ++i; line_start = true; continue; }
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        if (c == '#' && line_start) {
            while (i < s.size() && s[i] != '\n') {
                // A backslash-newline continues the directive onto the next line, so the line
                // count still advances.
                if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') { ++line; ++i; }
                ++i;
            }
            continue;
        }
        line_start = false;
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            i += 2;
            // An unterminated block comment runs to the end of the text; the i += 2 below then
            // leaves i at or past the end, and the outer loop stops.
            while (i + 1 < s.size() && !(s[i] == '*' && s[i + 1] == '/')) { if (s[i] == '\n') ++line; ++i; }
            i += 2;
            continue;
        }
        if (IsIdStart(c)) {
            size_t j = i;
            while (j < s.size() && IsIdChar(s[j])) ++j;
            std::string id = s.substr(i, j - i);
            // String prefixes (u8, L, u, U, and raw strings).
            if (j < s.size() && s[j] == '"' && (id == "u8" || id == "L" || id == "u" || id == "U")) { i = j; continue; }
            // Raw string: the delimiter sits between the quote and '('. For R"x(a)x" the closing
            // sequence is )x" and the body is a. The body is kept verbatim with no escape
            // handling, and the line count advances by the newlines it contains.
            if (j < s.size() && s[j] == '"' && (id == "R" || id == "u8R" || id == "LR" || id == "uR" || id == "UR")) {
                size_t open = s.find('(', j);
                std::string delim = ")" + s.substr(j + 1, open - j - 1) + "\"";
                size_t close = s.find(delim, open);
                std::string body = s.substr(open + 1, close - open - 1);
                push_str(body, line);
                line += static_cast<int>(std::count(body.begin(), body.end(), '\n'));
                i = close + delim.size();
                continue;
            }
            out.push_back({Tok::Id, id, line});
            i = j;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < s.size() && (IsIdChar(s[j]) || s[j] == '.' || (s[j] == '\'' && j + 1 < s.size() && IsIdChar(s[j + 1])))) ++j;
            out.push_back({Tok::Num, s.substr(i, j - i), line});
            i = j;
            continue;
        }
        if (c == '"' || c == '\'') {
            const int at = line;
            std::string value;
            size_t j = i + 1;
            while (j < s.size() && s[j] != c) {
                if (s[j] == '\\' && j + 1 < s.size()) {
                    const char e = s[j + 1];
                    value += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                    j += 2;
                } else {
                    if (s[j] == '\n') ++line;
                    value += s[j++];
                }
            }
            i = j + 1;
            if (c == '"') push_str(value, at);
            else out.push_back({Tok::Chr, value, at});
            continue;
        }
        // Only these pairs are joined. Every other punctuation character is its own token, so >>
        // becomes two '>' tokens, which keeps template closers countable in Split.
        static const char* const kTwo[] = {"::", "->", "+=", "==", "!=", "<=", ">=", "&&", "||", "++", "--", "-="};
        std::string p(1, c);
        if (i + 1 < s.size())
            for (const char* two : kTwo)
                if (s.compare(i, 2, two) == 0) p = two;
        out.push_back({Tok::Punct, p, line});
        i += p.size();
    }
    return out;
}

// A body found by FindFunctions, with one name per parameter: the last identifier before any
// default value.
struct Func {
    std::string name;           // "" for an unnamed lambda
    size_t name_tok = 0;        // the name token (or the lambda's '[')
    size_t open = 0, close = 0; // body braces
    std::vector<std::string> params;
    bool global = false;        // callable from other files
};

// One source file: its tokens, the bracket pairing, and the functions found in it; def_names holds
// the token indices of definition names so that call scans skip them.
struct File {
    std::string name;
    std::vector<Tok> t;
    std::vector<size_t> match;  // matching bracket of ( [ {, else npos
    std::vector<Func> funcs;
    std::set<size_t> def_names;
};

constexpr size_t npos = static_cast<size_t>(-1);

// String tokens never match, so a literal "(" is never taken for a bracket.
bool Is(const File& f, size_t i, const char* text) { return i < f.t.size() && f.t[i].kind != Tok::Str && f.t[i].text == text; }

// Words with letters in them.
int Words(const std::string& s) {
    // Counts whitespace-separated words that contain at least one letter: "Failed to Erase" gives
    // 3, "- 12 OK" gives 1.
    int n = 0;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        if (std::any_of(w.begin(), w.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) ++n;
    return n;
}

bool HasLetter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

const std::set<std::string>& Keywords() {
    static const std::set<std::string> k = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype",
                                            "alignof", "noexcept", "static_assert", "throw", "new", "delete", "else", "do"};
    return k;
}

void MatchBrackets(File& f) {
    // One stack serves all three bracket kinds, so each closer pairs with the latest open bracket
    // of any kind. Unmatched closers are ignored, and unmatched openers keep npos.
    f.match.assign(f.t.size(), npos);
    std::vector<size_t> stack;
    for (size_t i = 0; i < f.t.size(); ++i) {
        if (f.t[i].kind != Tok::Punct) continue;
        const std::string& p = f.t[i].text;
        if (p == "(" || p == "[" || p == "{") stack.push_back(i);
        else if ((p == ")" || p == "]" || p == "}") && !stack.empty()) {
            f.match[stack.back()] = i;
            f.match[i] = stack.back();
            stack.pop_back();
        }
    }
}

// Splits [b, e) at top-level tokens equal to `sep` (angle brackets count as nesting
// when `angles`).
std::vector<std::pair<size_t, size_t>> Split(const File& f, size_t b, size_t e, const char* sep, bool angles = false) {
    // Brackets are stepped over whole only when their match lies inside the range. Angles are
    // counted only on request, because in call arguments "a < b, c > d" must still split at the
    // comma. A range with no separators and no tokens gives no parts, so f() has zero arguments; a
    // trailing separator gives an empty final part.
    std::vector<std::pair<size_t, size_t>> parts;
    size_t start = b;
    int angle = 0;
    for (size_t i = b; i < e; ++i) {
        if (f.t[i].kind == Tok::Punct) {
            const std::string& p = f.t[i].text;
            if ((p == "(" || p == "[" || p == "{") && f.match[i] != npos && f.match[i] < e) { i = f.match[i]; continue; }
            if (angles && p == "<") ++angle;
            if (angles && p == ">" && angle > 0) --angle;
            if (p == sep && angle == 0) {
                parts.push_back({start, i});
                start = i + 1;
            }
        }
    }
    if (start < e || !parts.empty()) parts.push_back({start, e});
    return parts;
}

// For each paired '{', checks for a function or lambda body. Example: int Foo::Bar(int a,
// std::string b = "x") const { is found with name Bar, marked global because '::' precedes the
// name, and params a and b.
void FindFunctions(File& f) {
    const auto& t = f.t;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!Is(f, i, "{") || f.match[i] == npos) continue;
        size_t j = i - 1;
        if (i == 0) continue;
        // Trailing qualifiers and return types.
        for (size_t back = 1; back <= 10 && back <= i; ++back) {
            if (Is(f, i - back, "->")) { j = i - back - 1; break; }
            const Tok& k = t[i - back];
            if (!(k.kind == Tok::Id || Is(f, i - back, "::") || Is(f, i - back, "<") || Is(f, i - back, ">") ||
                  Is(f, i - back, "*") || Is(f, i - back, "&")))
                break;
        }
        while (j < t.size() && t[j].kind == Tok::Id &&
               (t[j].text == "const" || t[j].text == "override" || t[j].text == "noexcept" || t[j].text == "mutable" ||
                t[j].text == "final"))
            --j;
        if (!Is(f, j, ")") || f.match[j] == npos) continue;
        size_t k = f.match[j];
        if (k == 0) continue;
        // Constructor initialiser lists: walk back to the parameter list.
        while (k >= 2 && t[k - 1].kind == Tok::Id && (Is(f, k - 2, ",") || (Is(f, k - 2, ":")))) {
            size_t before = k - 2;
            if (Is(f, before, ":")) {
                if (!Is(f, before - 1, ")") || f.match[before - 1] == npos) break;
                j = before - 1;
                k = f.match[j];
                break;
            }
            if (!(Is(f, before - 1, ")") || Is(f, before - 1, "}")) || f.match[before - 1] == npos) break;
            k = f.match[before - 1];
        }
        Func fn;
        fn.open = i;
        fn.close = f.match[i];
        // A lambda: the capture list comes right before '('. It gets a name only when written as
        // name = [..], and otherwise stays unnamed.
        if (Is(f, k - 1, "]") && f.match[k - 1] != npos) {
            const size_t lb = f.match[k - 1];
            fn.name_tok = lb;
            if (lb >= 2 && Is(f, lb - 1, "=") && t[lb - 2].kind == Tok::Id) fn.name = t[lb - 2].text;
        } else if (t[k - 1].kind == Tok::Id && !Keywords().count(t[k - 1].text)) {
            fn.name = t[k - 1].text;
            fn.name_tok = k - 1;
            fn.global = k >= 2 && Is(f, k - 2, "::");
        } else {
            continue;
        }
        // Each top-level comma part up to its '=' yields its last identifier: const std::string& s
        // gives s, while an unnamed int parameter gives int.
        for (auto [pb, pe] : Split(f, k + 1, j, ",", true)) {
            size_t end = pe;
            for (size_t q = pb; q < pe; ++q)
                if (Is(f, q, "=")) { end = q; break; }
            std::string name;
            for (size_t q = pb; q < end; ++q)
                if (t[q].kind == Tok::Id) name = t[q].text;
            fn.params.push_back(name);
        }
        f.def_names.insert(fn.name_tok);
        f.funcs.push_back(fn);
    }
}

class Scanner {
public:
    // Tokenises each source and finds its functions, then takes every identifier followed by '('
    // in a .h file as a function callable from every file. The match is by name only, so every
    // function of that name in every file becomes global.
    Scanner(const std::vector<SourceFile>& sources, const std::map<std::string, std::string>& literal_functions)
        : literal_functions_(literal_functions) {
        for (const SourceFile& s : sources) {
            File f;
            f.name = s.name;
            f.t = Tokenize(s.text);
            MatchBrackets(f);
            FindFunctions(f);
            files_.push_back(std::move(f));
        }
        // Functions named in a header are callable from every file.
        std::set<std::string> header_names;
        for (const File& f : files_)
            if (f.name.size() > 2 && f.name.substr(f.name.size() - 2) == ".h")
                for (size_t i = 0; i + 1 < f.t.size(); ++i)
                    if (f.t[i].kind == Tok::Id && Is(f, i + 1, "(")) header_names.insert(f.t[i].text);
        for (File& f : files_)
            for (Func& fn : f.funcs)
                if (header_names.count(fn.name)) fn.global = true;
    }

    MessageScan Run() {
        // Each message function is a root for its first argument, callable from every file.
        for (const std::string& seam : kSeam) AddRoot(seam, 0, npos);
        // Thrown exceptions: their what() reaches the user through the guards.
        for (size_t fi = 0; fi < files_.size(); ++fi) {
            const File& f = files_[fi];
            for (size_t i = 0; i + 2 < f.t.size(); ++i) {
                if (!(f.t[i].kind == Tok::Id && f.t[i].text == "throw")) continue;
                // Skips the thrown type's name, for example std::runtime_error, and then traces
                // the first argument of its ( or { list.
                size_t j = i + 1;
                while (j < f.t.size() && (f.t[j].kind == Tok::Id || Is(f, j, "::"))) ++j;
                if ((Is(f, j, "(") || Is(f, j, "{")) && f.match[j] != npos) {
                    auto args = Split(f, j + 1, f.match[j], ",");
                    if (!args.empty() && args[0].first < args[0].second) Analyze(fi, args[0].first, args[0].second, true);
                }
            }
        }
        // Worklist loop: ScanCalls can reach AddRoot through ResolveName, so pending_ grows while
        // it is drained. roots_ admits each (name, index, file) only once, which ends the loop.
        while (!pending_.empty()) {
            // The structured binding copies the tuple, so the pop_back that follows does not touch
            // the values in use.
            auto [name, index, file] = pending_.back();
            pending_.pop_back();
            ScanCalls(name, index, file);
        }
        // Map entries that no traced expression ever matched are reported with a "(not met)"
        // prefix.
        for (const auto& [expr, fn] : literal_functions_)
            if (!used_literal_functions_.count(expr)) result_.unresolved.push_back("(not met) " + expr);
        return result_;
    }

private:
    // The message seam: the first parameter of each is a text the user sees.
    inline static const std::set<std::string> kSeam = {"ShowMessage", "ShowError", "Confirm", "SetLabel"};

    // A function whose parameter `index` is a message text; `file` npos: callable from everywhere.
    void AddRoot(const std::string& name, int index, size_t file) {
        // The file is part of the key, so two file-local functions with the same name in different
        // files stay separate roots. Only names outside the message set are recorded as wrappers,
        // together with the index of their message parameter.
        auto key = std::make_tuple(name, index, file);
        if (!roots_.insert(key).second) return;
        if (!kSeam.count(name)) result_.wrappers.insert({name, index});
        pending_.push_back(key);
    }

    void ScanCalls(const std::string& name, int index, size_t only_file) {
        // Looks for calls of name, meaning the identifier followed by '(' and not a definition. It
        // skips declarations and calls with too few arguments; calls_done_ keeps each (file, call
        // token, index) from being traced twice.
        for (size_t fi = 0; fi < files_.size(); ++fi) {
            if (only_file != npos && fi != only_file) continue;
            const File& f = files_[fi];
            for (size_t i = 0; i + 1 < f.t.size(); ++i) {
                if (f.t[i].kind != Tok::Id || f.t[i].text != name || !Is(f, i + 1, "(") || f.def_names.count(i)) continue;
                const size_t close = f.match[i + 1];
                if (close == npos) continue;
                auto args = Split(f, i + 2, close, ",", false);
                if (IsDeclaration(f, args)) continue;
                if (static_cast<size_t>(index) >= args.size()) continue;
                if (!calls_done_.insert({fi, i, index}).second) continue;
                Analyze(fi, args[static_cast<size_t>(index)].first, args[static_cast<size_t>(index)].second, true);
            }
        }
    }

    // A declaration's parameters read "type name": two names, or & / * and a name, in a row.
    static bool IsDeclaration(const File& f, const std::vector<std::pair<size_t, size_t>>& args) {
        // Treats argument lists as declarations by their shape. ShowMessage(const std::string&
        // text) counts through const, and ShowMessage(int n) through two names in a row.
        // ShowMessage(std::string("a") + b) does not count, nor does a return or new followed by a
        // name.
        for (auto [b, e] : args) {
            if (b < e && f.t[b].kind == Tok::Id && f.t[b].text == "const") return true;
            for (size_t q = b; q + 1 < e; ++q) {
                const bool typeish = f.t[q].kind == Tok::Id || Is(f, q, "&") || Is(f, q, "*") || Is(f, q, ">");
                if (typeish && f.t[q + 1].kind == Tok::Id && f.t[q].kind != Tok::Str &&
                    !(f.t[q].kind == Tok::Id && (f.t[q].text == "return" || f.t[q].text == "new")))
                    return true;
            }
        }
        return false;
    }

    // Functions whose body holds token i, innermost first.
    std::vector<const Func*> Enclosing(size_t fi, size_t i) const {
        // Sorted by body length, so the innermost body comes first; a lambda inside a function
        // precedes that function.
        std::vector<const Func*> out;
        for (const Func& fn : files_[fi].funcs)
            if (fn.open < i && i < fn.close) out.push_back(&fn);
        std::sort(out.begin(), out.end(), [](const Func* a, const Func* b) { return a->close - a->open < b->close - b->open; });
        return out;
    }

    // file:line of token i, the form in which texts and unresolved places are reported.
    std::string Where(size_t fi, size_t i) const { return files_[fi].name + ":" + std::to_string(files_[fi].t[i].line); }

    std::string Expr(size_t fi, size_t b, size_t e) const {
        // Joins the tokens with spaces and re-quotes strings without re-escaping them. After
        // Folded, and prefixed with the file name, this is the key looked up in the
        // literal-function map.
        std::string s;
        for (size_t i = b; i < e; ++i) {
            const Tok& k = files_[fi].t[i];
            s += k.kind == Tok::Str ? "\"" + k.text + "\"" : k.text;
            s += ' ';
        }
        return s;
    }

    void Record(size_t fi, size_t i, const std::string& text) {
        // Texts without letters after folding, such as ": " or "()", are not recorded.
        std::string folded = Folded(text);
        if (!HasLetter(folded)) return;
        result_.texts.push_back({folded, Where(fi, i)});
    }

    // The literal a term stands for: "text", std::string("text"), QString("text").
    const Tok* LiteralOf(size_t fi, size_t b, size_t e) const {
        // Unwraps any outer parentheses first. Examples: (("abc")) gives abc; std::string("abc")
        // and QString{"abc"} match because the type name is immediately followed by a bracket, a
        // single literal and the closer (q + 3 == e).
        const File& f = files_[fi];
        while (b < e && Is(f, b, "(") && f.match[b] == e - 1) { ++b; --e; }
        if (e == b + 1 && f.t[b].kind == Tok::Str) return &f.t[b];
        size_t q = b;
        while (q < e && (f.t[q].kind == Tok::Id || Is(f, q, "::"))) ++q;
        if (q > b && q + 3 == e && (Is(f, q, "(") || Is(f, q, "{")) && f.t[q + 1].kind == Tok::Str) {
            const std::string& type = f.t[q - 1].text;
            if (type == "string" || type == "QString" || type == "string_view") return &f.t[q + 1];
        }
        return nullptr;
    }

    // Traces one expression to the texts it can hold. When strict is set, an expression that leads
    // nowhere is reported. visited_ stops loops such as x = x + "a" and repeated work.
    void Analyze(size_t fi, size_t b, size_t e, bool strict) {
        const File& f = files_[fi];
        while (b < e && Is(f, b, "(") && f.match[b] == e - 1) { ++b; --e; }
        if (b >= e) return;
        if (!visited_.insert({fi, b, e, strict}).second) return;
        // A braced list: its literal elements.
        if (Is(f, b, "{") && f.match[b] == e - 1) {
            for (auto [pb, pe] : Split(f, b + 1, e - 1, ",")) {
                if (const Tok* lit = LiteralOf(fi, pb, pe)) Record(fi, pb, lit->text);
                else if (pb < pe && Is(f, pb, "{")) Analyze(fi, pb, pe, false);
            }
            return;
        }
        // cond ? a : b
        for (size_t i = b; i < e; ++i) {
            if ((Is(f, i, "(") || Is(f, i, "[") || Is(f, i, "{")) && f.match[i] != npos && f.match[i] < e) { i = f.match[i]; continue; }
            if (Is(f, i, "?")) {
                int nested = 0;
                for (size_t c = i + 1; c < e; ++c) {
                    if ((Is(f, c, "(") || Is(f, c, "[") || Is(f, c, "{")) && f.match[c] != npos && f.match[c] < e) { c = f.match[c]; continue; }
                    if (Is(f, c, "?")) ++nested;
                    if (Is(f, c, ":") && nested-- == 0) {
                        Analyze(fi, i + 1, c, strict);
                        Analyze(fi, c + 1, e, strict);
                        return;
                    }
                }
                return;
            }
        }
        // Concatenation: top-level '+' terms. The literals before the first non-literal term form
        // the leading text. In "Cannot open " + path + ": " + err, "Cannot open " is recorded,
        // while path and err are not followed because they are not the only term.
        auto terms = Split(f, b, e, "+");
        std::string leading;
        bool in_leading = true;
        size_t leading_at = b;
        // The first worded literal after a variable part: it names the text when the
        // text starts with a variable or with a lone word ("Address: ... Failed to Erase").
        const Tok* first_worded = nullptr;
        size_t first_worded_at = b;
        for (auto [tb, te] : terms) {
            if (const Tok* lit = LiteralOf(fi, tb, te)) {
                if (in_leading) leading += lit->text;
                else if (!first_worded && HasLetter(lit->text)) { first_worded = lit; first_worded_at = tb; }
                continue;
            }
            in_leading = false;
            // A std::string(name) term is first traced as the function's own value. If that finds
            // nothing and the term stands alone, the name is traced like any other term.
            if (const size_t held = ConvertedName(fi, tb, te); held != npos) {
                // std::string(text): a text variable of the function.
                if (!ResolveName(fi, held, f.t[held].text, false, true) && terms.size() == 1) Resolve(fi, held, held + 1, strict);
            } else if (terms.size() == 1) Resolve(fi, tb, te, strict);
            else if (IsTextCall(fi, te)) Resolve(fi, tb, te, false);
        }
        if (HasLetter(leading)) Record(fi, leading_at, leading);
        // With at most one worded leading word, the first worded literal after a variable is also
        // kept. For "Address: " + hex + " Failed to Erase", both "Address:" and "Failed to Erase"
        // are recorded.
        if (first_worded && Words(leading) < 2) Record(fi, first_worded_at, first_worded->text);
    }

    // The name in std::string(name), or npos.
    size_t ConvertedName(size_t fi, size_t b, size_t e) const {
        // The pattern is a qualified name ending in string, then '(', one identifier and ')'; the
        // identifier's index is returned.
        const File& f = files_[fi];
        size_t q = b;
        while (q < e && (f.t[q].kind == Tok::Id || Is(f, q, "::"))) ++q;
        if (q > b && q + 3 == e && Is(f, q, "(") && f.t[q + 1].kind == Tok::Id && f.t[q - 1].text == "string") return q + 1;
        return npos;
    }

    // A call of a function whose name says it builds a text (…Text, …Message).
    bool IsTextCall(size_t fi, size_t e) const {
        // e is the end of the term, so e - 1 must be the ')' of a call. BuildErrorMessage(x)
        // qualifies, Format(x) does not.
        const File& f = files_[fi];
        if (!Is(f, e - 1, ")") || f.match[e - 1] == npos || f.match[e - 1] == 0) return false;
        const Tok& name = f.t[f.match[e - 1] - 1];
        if (name.kind != Tok::Id) return false;
        auto ends = [&](const std::string& s) {
            return name.text.size() >= s.size() && name.text.compare(name.text.size() - s.size(), s.size(), s) == 0;
        };
        return ends("Text") || ends("Message");
    }

    void Unresolved(size_t fi, size_t b, size_t e, bool strict) {
        // The key has the form "file: folded expression". If the map sends it to a function name,
        // every string literal in every function of that name is recorded. An empty mapped name
        // records nothing but still marks the entry as met.
        const std::string expr = files_[fi].name + ": " + Folded(Expr(fi, b, e));
        auto lf = literal_functions_.find(expr);
        if (lf != literal_functions_.end()) {
            used_literal_functions_.insert(expr);
            if (lf->second.empty()) return;  // texts the message seam itself carried
            for (size_t gi = 0; gi < files_.size(); ++gi)
                for (const Func& fn : files_[gi].funcs)
                    if (fn.name == lf->second)
                        for (size_t q = fn.open + 1; q < fn.close; ++q)
                            if (files_[gi].t[q].kind == Tok::Str) Record(gi, q, files_[gi].t[q].text);
            return;
        }
        if (strict) result_.unresolved.push_back(Where(fi, b) + " " + expr);
    }

    // Resolution order: an exception's what(), which is covered by the throw pass; a call, traced
    // through the callee's returns; an element a[i], traced as its table a; a plain or this->
    // name; then obj.member.
    void Resolve(size_t fi, size_t b, size_t e, bool strict) {
        const File& f = files_[fi];
        // x.what(): the text of a thrown exception (every throw is read).
        if (e - b >= 5 && Is(f, e - 1, ")") && Is(f, e - 2, "(") && f.t[e - 3].text == "what" &&
            (Is(f, e - 4, ".") || Is(f, e - 4, "->")))
            return;
        // A call: what the function returns.
        if (Is(f, e - 1, ")") && f.match[e - 1] != npos && f.match[e - 1] > b && f.t[f.match[e - 1] - 1].kind == Tok::Id) {
            const std::string& name = f.t[f.match[e - 1] - 1].text;
            bool found = false;
            for (size_t gi = 0; gi < files_.size(); ++gi) {
                const File& g = files_[gi];
                for (const Func& fn : g.funcs) {
                    if (fn.name != name || (!fn.global && gi != fi)) continue;
                    for (size_t q = fn.open + 1; q < fn.close; ++q) {
                        if (!(g.t[q].kind == Tok::Id && g.t[q].text == "return")) continue;
                        auto inner = Enclosing(gi, q);
                        if (inner.empty() || inner.front() != &fn) continue;
                        size_t end = q + 1;
                        while (end < fn.close && !Is(g, end, ";")) {
                            if ((Is(g, end, "(") || Is(g, end, "[") || Is(g, end, "{")) && g.match[end] != npos) end = g.match[end];
                            ++end;
                        }
                        found = true;
                        Analyze(gi, q + 1, end, strict);
                    }
                }
            }
            if (!found) Unresolved(fi, b, e, strict);
            return;
        }
        // a[i]: the table a.
        if (Is(f, e - 1, "]") && f.match[e - 1] != npos && f.match[e - 1] > b) {
            Resolve(fi, b, f.match[e - 1], strict);
            return;
        }
        // A name, or obj.member.
        size_t q = b;
        // this->x is treated as x.
        if (e - b >= 3 && f.t[b].text == "this" && Is(f, b + 1, "->")) q = b + 2;
        if (q + 1 == e && f.t[q].kind == Tok::Id) {
            if (!ResolveName(fi, q, f.t[q].text, strict)) Unresolved(fi, b, e, strict);
            return;
        }
        // obj.member: first a catch variable, then the object's own values in the function, then
        // every assignment to a member of that name in any file, whatever the object's type.
        if (e - q == 3 && f.t[q].kind == Tok::Id && (Is(f, q + 1, ".") || Is(f, q + 1, "->")) && f.t[q + 2].kind == Tok::Id) {
            // A caught exception's member: the thrown texts (every throw is read).
            if (IsCaught(fi, q, f.t[q].text)) return;
            // The object's value (a returned braced list, a pushed element), else the member's assignments.
            if (ResolveName(fi, q, f.t[q].text, false, true)) return;
            if (ResolveMemberAssignments(f.t[q + 2].text, strict)) return;
        }
        Unresolved(fi, b, e, strict);
    }

    // `name` is the variable of a catch clause around token `at`.
    bool IsCaught(size_t fi, size_t at, const std::string& name) const {
        // Scans back for catch ( whose last token before ')' is the name and whose body closes
        // after at. Thrown texts are already read in Run, so such members add nothing here.
        const File& f = files_[fi];
        for (size_t i = at; i-- > 1;) {
            if (!(f.t[i - 1].kind == Tok::Id && f.t[i - 1].text == "catch" && Is(f, i, "(")) || f.match[i] == npos) continue;
            const size_t close = f.match[i];
            if (Is(f, close + 1, "{") && f.match[close + 1] != npos && f.match[close + 1] > at && close > i + 1 &&
                f.t[close - 1].text == name)
                return true;
        }
        return false;
    }

    bool ResolveMemberAssignments(const std::string& member, bool strict) {
        // Matches .member = and ->member = in every file. Because == is a separate token,
        // comparisons do not match.
        bool found = false;
        for (size_t gi = 0; gi < files_.size(); ++gi) {
            const File& g = files_[gi];
            for (size_t i = 1; i + 1 < g.t.size(); ++i)
                if (g.t[i].kind == Tok::Id && g.t[i].text == member && (Is(g, i - 1, ".") || Is(g, i - 1, "->")) &&
                    Is(g, i + 1, "=")) {
                    found = true;
                    Analyze(gi, i + 2, StatementEnd(g, i + 2, g.t.size()), strict);
                }
        }
        return found;
    }

    static size_t StatementEnd(const File& f, size_t b, size_t limit) {
        // Stops at the first top-level ; ) } or , so in f(a, x = "b") the value of x ends at the
        // comma.
        size_t end = b;
        while (end < limit && !Is(f, end, ";") && !Is(f, end, ")") && !Is(f, end, "}") && !Is(f, end, ",")) {
            if ((Is(f, end, "(") || Is(f, end, "[") || Is(f, end, "{")) && f.match[end] != npos) end = f.match[end];
            ++end;
        }
        return end;
    }

    // A variable: a parameter of the function (which then passes it on), else what is
    // assigned to it in the function, the file, or anywhere.
    // `object`: the name holds a structure whose text members are wanted: only the
    // function's own values count (a parameter or a global is no text).
    bool ResolveName(size_t fi, size_t at, const std::string& name, bool strict, bool object = false) {
        // A parameter makes its function a root for that parameter index, which queues the
        // function's callers. A parameter of an unnamed lambda counts as resolved, but nothing is
        // queued for it. If the function's own assignments find nothing, the search moves to the
        // file, then to the other files.
        const File& f = files_[fi];
        auto scopes = Enclosing(fi, at);
        for (const Func* fn : scopes) {
            for (size_t p = 0; p < fn->params.size(); ++p)
                if (fn->params[p] == name) {
                    if (object) return false;
                    if (!fn->name.empty()) AddRoot(fn->name, static_cast<int>(p), fn->global ? npos : fi);
                    return true;
                }
            if (Assignments(fi, fn->open, fn->close, name, strict)) return true;
        }
        if (object) return false;
        // A variable of the function filled by other means is not looked for elsewhere:
        // handed to a function as an argument, it is that function's out-parameter.
        for (const Func* fn : scopes)
            for (size_t i = fn->open + 1; i + 1 < fn->close; ++i)
                if (f.t[i].kind == Tok::Id && f.t[i].text == name && (Is(f, i + 1, ";") || Is(f, i + 1, ",")) &&
                    (f.t[i - 1].kind == Tok::Id || Is(f, i - 1, ">")) && !Keywords().count(f.t[i - 1].text))
                    return OutParameter(fi, fn->open, fn->close, name, strict);
        if (Assignments(fi, 0, f.t.size(), name, strict)) return true;
        for (size_t gi = 0; gi < files_.size(); ++gi)
            if (gi != fi && Assignments(gi, 0, files_[gi].t.size(), name, strict)) return true;
        return false;
    }

    // What the functions that take `name` as an argument in [b, e) assign to that parameter.
    bool OutParameter(size_t fi, size_t b, size_t e, const std::string& name, bool strict) {
        // For each call in [b, e) that passes the bare name as argument k, every visible function
        // with that callee name and more than k parameters is searched for assignments to its k-th
        // parameter, or is followed into its own out-parameters. out_params_ keeps recursion from
        // looping, and a function already followed counts as found.
        const File& f = files_[fi];
        bool found = false;
        for (size_t i = b; i + 1 < e; ++i) {
            if (f.t[i].kind != Tok::Id || !Is(f, i + 1, "(") || f.match[i + 1] == npos || f.def_names.count(i)) continue;
            auto args = Split(f, i + 2, f.match[i + 1], ",");
            for (size_t k = 0; k < args.size(); ++k) {
                if (args[k].second != args[k].first + 1 || f.t[args[k].first].text != name) continue;
                for (size_t gi = 0; gi < files_.size(); ++gi)
                    for (const Func& fn : files_[gi].funcs) {
                        if (fn.name != f.t[i].text || !(fn.global || gi == fi) || k >= fn.params.size()) continue;
                        if (!out_params_.insert({gi, fn.open, k}).second) {
                            found = true;  // followed already
                            continue;
                        }
                        if (Assignments(gi, fn.open, fn.close, fn.params[k], strict) ||
                            OutParameter(gi, fn.open, fn.close, fn.params[k], strict))
                            found = true;
                    }
            }
        }
        return found;
    }

    // A '+=' on the name counts only when the name has no plain assignment, so for s = "Error: ";
    // s += detail; only "Error: " is traced. Names after ., -> or :: are skipped, so a member of
    // another object is never mixed in.
    bool Assignments(size_t fi, size_t b, size_t e, const std::string& name, bool strict) {
        const File& f = files_[fi];
        std::vector<std::pair<size_t, size_t>> set, appended;
        for (size_t i = b; i + 1 < e; ++i) {
            if (f.t[i].kind != Tok::Id || f.t[i].text != name) continue;
            if (i > 0 && (Is(f, i - 1, ".") || Is(f, i - 1, "->") || Is(f, i - 1, "::"))) continue;
            if (Is(f, i + 1, "=")) {
                set.push_back({i + 2, StatementEnd(f, i + 2, e)});
            } else if (Is(f, i + 1, "[") && f.match[i + 1] != npos && Is(f, f.match[i + 1] + 1, "=")) {
                // A table, for example const char* kNames[] = {"a", "b"}: the braced list after
                // '=' is traced, and each element becomes its own text.
                const size_t value = f.match[i + 1] + 2;  // a table: its braced values
                set.push_back({value, StatementEnd(f, value, e)});
            } else if (Is(f, i + 1, "+=")) {
                appended.push_back({i + 2, StatementEnd(f, i + 2, e)});
            } else if ((Is(f, i + 1, "(") || Is(f, i + 1, "{")) && i > 0 && f.match[i + 1] != npos &&
                       (f.t[i - 1].kind == Tok::Id || Is(f, i - 1, ">") || Is(f, i - 1, "&") || Is(f, i - 1, "*")) &&
                       !Keywords().count(f.t[i - 1].text) && !f.def_names.count(i)) {
                // A declaration with its value in brackets: the brackets' content (a braced
                // value whole).
                if (Is(f, i + 1, "{")) set.push_back({i + 1, f.match[i + 1] + 1});
                else set.push_back({i + 2, f.match[i + 1]});
            } else if (Is(f, i + 1, ":")) {
                // for (x : range)
                for (size_t open = i; open > b; --open)
                    if (Is(f, open, "(") && f.match[open] != npos && f.match[open] > i) {
                        // Range for: in for (const auto& m : kMessages), m is traced as kMessages.
                        // A ':' in any other bracket is ignored.
                        if (open > 0 && f.t[open - 1].text == "for") set.push_back({i + 2, f.match[open]});
                        break;
                    }
            } else if (Is(f, i + 1, ".") && i + 3 < e &&
                       (f.t[i + 2].text == "push_back" || f.t[i + 2].text == "emplace_back" || f.t[i + 2].text == "assign") &&
                       Is(f, i + 3, "(") && f.match[i + 3] != npos) {
                // Values passed to push_back, emplace_back or assign on the name count as values
                // it holds.
                set.push_back({i + 4, f.match[i + 3]});
            }
        }
        if (set.empty()) set = appended;
        for (auto [sb, se] : set) Analyze(fi, sb, se, strict);
        return !set.empty();
    }

    // Scan state: pending_ is the root worklist; roots_, calls_done_, visited_ and out_params_
    // keep each root, call, expression and out-parameter from being handled twice.
    std::vector<File> files_;
    std::map<std::string, std::string> literal_functions_;
    std::set<std::string> used_literal_functions_;
    std::set<std::tuple<std::string, int, size_t>> roots_;
    std::vector<std::tuple<std::string, int, size_t>> pending_;
    std::set<std::tuple<size_t, size_t, int>> calls_done_;
    std::set<std::tuple<size_t, size_t, size_t, bool>> visited_;
    std::set<std::tuple<size_t, size_t, size_t>> out_params_;
    MessageScan result_;
};

}  // namespace

MessageScan ScanMessages(const std::vector<SourceFile>& files, const std::map<std::string, std::string>& literal_functions) {
    // A new Scanner per call, so no scan state is carried from one scan to the next.
    return Scanner(files, literal_functions).Run();
}

// Names are relative to root with '/' separators. Entries in skip are prefixes, so "src/vendor/"
// skips everything below it. The result is sorted by name, so the scan order does not depend on
// directory iteration order.
std::vector<SourceFile> ReadSources(const std::string& root, const std::string& dir, const std::set<std::string>& skip) {
    namespace fs = std::filesystem;
    std::vector<SourceFile> out;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(root) / dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h") continue;
        const std::string name = fs::relative(entry.path(), root).generic_string();
        bool skipped = false;
        for (const std::string& s : skip)
            if (name.compare(0, s.size(), s) == 0) skipped = true;
        if (skipped) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        out.push_back({name, text.str()});
    }
    std::sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    return out;
}

// Drops leading and trailing whitespace and turns each inner run of whitespace into one space: "
// a\n\t b  " gives "a b".
std::string Folded(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Tags become a space unless inline, so "<p>Hi <b>there</b></p>" becomes "Hi there" after folding.
// An unterminated '<' ends the text there. Entities outside the listed six stay as written.
std::string PlainText(const std::string& html) {
    std::string text;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            size_t close = html.find('>', i);
            if (close == std::string::npos) break;
            // Block tags end a line of text; inline ones (bold, italic, code, links) do not.
            std::string tag = html.substr(i + 1, close - i - 1);
            if (!tag.empty() && tag[0] == '/') tag.erase(0, 1);
            // The tag name ends at the first space, so <a href=...> is read as a.
            tag = tag.substr(0, tag.find(' '));
            static const std::set<std::string> kInline = {"b", "i", "tt", "code", "a", "span", "em", "strong"};
            if (!kInline.count(tag)) text += ' ';
            i = close;
            continue;
        }
        if (html[i] == '&') {
            static const std::pair<const char*, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};
            bool done = false;
            for (auto [entity, c] : kEntities)
                if (html.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    text += c;
                    i += std::char_traits<char>::length(entity) - 1;
                    done = true;
                    break;
                }
            if (done) continue;
        }
        text += html[i];
    }
    return Folded(text);
}

}  // namespace bhtest
