// Every text the program can show the user has its entry in the help pages, and the
// help explains no message the program never shows. The texts are found by reading
// the program's sources (message_scan.h), so a new message cannot ship without its
// entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/HelpPages.h"
#include "message_scan.h"
#include "test_support.h"

namespace bhtest {
namespace {

// HelpPages.cpp is left out with romfold, so the help's own wording is not itself scanned as
// messages.
std::vector<SourceFile> ProgramSources() {
    // The console tool romfold writes its own diagnostics; the help pages hold the answers.
    return ReadSources(SourceDir(), "src", {"src/romfold", "src/app/HelpPages.cpp"});
}

// Each title is wrapped in a paragraph before the tags are stripped, so the title's last word and
// the body's first do not run together and a message still matches as one phrase.
std::string HelpText() {
    std::string all;
    for (const bh::HelpPage& page : bh::HelpPages()) all += " <p>" + page.title + "</p> " + page.html;
    return PlainText(all);
}

// The distinct texts alone; where each was found is dropped.
std::set<std::string> TextsOf(const MessageScan& scan) {
    std::set<std::string> out;
    for (const auto& f : scan.texts) out.insert(f.text);
    return out;
}

// The scan on small sources, one case per way the program builds a message.
TEST(MessageScanTest, FindsTheTextsOfEveryWayAMessageIsBuilt) {
    struct Case {
        const char* what;
        const char* source;
        std::set<std::string> texts;
        size_t unresolved;
    };
    // A text is cut at each part it cannot read and trimmed, so "Address: " + Hex(a) + " Failed to
    // Erase" yields two texts; a literal in a comment, or one that never reaches a message call,
    // yields none, and a value the scan cannot trace back to a literal is counted as unresolved.
    const Case cases[] = {
        {"a literal", "void f() { bh::ShowMessage(\"Alpha Beta\"); }", {"Alpha Beta"}, 0},
        {"literals joined", "void f() { ShowError(\"Alpha \"\n \"Beta\"); }", {"Alpha Beta"}, 0},
        {"a variable first", "void f(const std::string& n) { ShowMessage(n + \" is not valid\"); }", {"is not valid"}, 0},
        {"a lone word first", "void f(int a) { SetLabel(\"Address: \" + Hex(a) + \" Failed to Erase\"); }",
         {"Address:", "Failed to Erase"}, 0},
        {"a choice", "void f(bool ok) { ShowMessage(ok ? \"Run Done\" : std::string(\"Halt Done\")); }",
         {"Run Done", "Halt Done"}, 0},
        {"a question", "void f() { if (!bh::Confirm(\"Are you sure?\")) return; }", {"Are you sure?"}, 0},
        {"a wrapper", "bool Fail(const std::string& text) { ShowMessage(text); return false; }\n"
                      "bool g() { return Fail(\"Gamma Delta\"); }",
         {"Gamma Delta"}, 0},
        {"a lambda wrapper", "void g() { auto fail = [&](const std::string& t) { ShowMessage(t); };\n fail(\"Omega Psi\"); }",
         {"Omega Psi"}, 0},
        {"a builder", "std::string NotSent(int n) { return \"Command not sent: \" + std::to_string(n); }\n"
                      "void g() { ShowMessage(NotSent(3)); }",
         {"Command not sent:"}, 0},
        {"a builder inside", "std::string StatusText(int s) { if (s) return \"Power Lost\"; return \"Cable Lost\"; }\n"
                             "void g(int s) { ShowMessage(\"Link Error: \" + StatusText(s)); }",
         {"Link Error:", "Power Lost", "Cable Lost"}, 0},
        {"a variable", "void g() { std::string m = \"Epsilon Zeta\"; ShowMessage(m); }", {"Epsilon Zeta"}, 0},
        {"a constant", "constexpr const char* kText = \"Eta Theta\";\nvoid g() { ShowMessage(kText); }", {"Eta Theta"}, 0},
        {"a table", "const char* Name(int c) { static const char* const k[] = {\"One Way\", \"Two Ways\"}; return k[c]; }\n"
                    "void g() { ShowMessage(Name(1)); }",
         {"One Way", "Two Ways"}, 0},
        {"an exception", "void g() { throw std::runtime_error(\"Iota Kappa\"); }\n"
                         "void h() { try { g(); } catch (const std::exception& e) { ShowError(e.what()); } }",
         {"Iota Kappa"}, 0},
        {"an out-parameter", "bool Check(std::string& why) { why = \"Lambda Mu\"; return false; }\n"
                             "void g() { std::string m; if (!Check(m)) ShowMessage(m); }",
         {"Lambda Mu"}, 0},
        {"a returned record", "struct W { const char* a; };\nW Words() { return {\"Nu Xi\"}; }\n"
                              "void g() { const W w = Words(); SetLabel(w.a); }",
         {"Nu Xi"}, 0},
        {"no message", "// ShowMessage(\"Not Shown\")\nvoid g() { const char* key = \"KeyName\"; Read(key); }", {}, 0},
        {"a value it cannot follow", "void g(Thing t) { ShowMessage(t.Name()); }", {}, 1},
    };
    for (const Case& c : cases) {
        // One source given as a file under src, so each case is scanned on its own.
        MessageScan scan = ScanMessages({{"src/x.cpp", c.source}});
        EXPECT_EQ(TextsOf(scan), c.texts) << c.what;
        EXPECT_EQ(scan.unresolved.size(), c.unresolved) << c.what;
    }
}

// PlainText drops tags, decodes &amp; and separates paragraphs with one space; Folded collapses
// runs of whitespace and trims the ends.
TEST(MessageScanTest, PlainTextReadsAsTheReaderSeesIt) {
    EXPECT_EQ(PlainText("<p><b>Unable to Reset &amp; Halt</b> Target</p><p>Next</p>"), "Unable to Reset & Halt Target Next");
    EXPECT_EQ(Folded("  a\n\tb  "), "a b");
}

TEST(ProgramMessagesTest, EveryTextTheProgramShowsHasItsEntryInTheHelp) {
    const MessageScan scan = ScanMessages(ProgramSources());
    // The list is built only when the check fails, one unresolved place per line.
    EXPECT_TRUE(scan.unresolved.empty()) << "texts the scan cannot follow:\n"
                                         << [&] {
                                                std::string s;
                                                for (const auto& u : scan.unresolved) s += "  " + u + "\n";
                                                return s;
                                            }();
    // The scan reads the program: texts of every kind are among what it finds.
    const std::set<std::string> texts = TextsOf(scan);
    // Without a floor and known samples, a scan that found nothing would pass the help check below
    // with nothing to check.
    EXPECT_GT(texts.size(), 200u);
    for (const char* known : {"Invalid IP Address. Please re-enter a valid IP Address.", "Invalid Comm Port. Please select a port.",
                              "Open port failed", "Error attempting to view BurnhavenUsersManual.pdf", "Failed to Program",
                              "Verify Failed", "Blank Check Failed At : $", "Unable to Stop Target", "Target Power Failed",
                              "Invalid Flash INI file :", "' is not a valid integer value"})
        EXPECT_TRUE(texts.count(known)) << known;

    const std::string help = HelpText();
    std::string missing;
    // Each help page is matched as plain text, so a message must appear there whole and in order;
    // each miss is reported with where it was found.
    for (const auto& f : scan.texts)
        if (help.find(f.text) == std::string::npos) missing += "  " + f.where + ": \"" + f.text + "\"\n";
    EXPECT_TRUE(missing.empty()) << "texts without an entry in the help pages:\n" << missing;
}

// The messages the help pages name (the bold heading of each entry); variable parts
// are written "...".
std::vector<std::pair<std::string, std::string>> HelpMessageHeadings() {
    // Pairs of page name and heading, read from every bold run that opens a message paragraph.
    std::vector<std::pair<std::string, std::string>> out;
    const std::string open = "<p class=\"message\"><b>";
    for (const bh::HelpPage& page : bh::HelpPages())
        for (size_t at = page.html.find(open); at != std::string::npos; at = page.html.find(open, at + 1)) {
            const size_t b = at + open.size();
            // The heading is the text between the opening tag and the next "</b>", reduced to
            // plain text.
            out.push_back({page.name, PlainText(page.html.substr(b, page.html.find("</b>", b) - b))});
        }
    return out;
}

TEST(ProgramMessagesTest, TheHelpExplainsOnlyMessagesTheProgramShows) {
    const std::set<std::string> texts = TextsOf(ScanMessages(ProgramSources()));
    const auto headings = HelpMessageHeadings();
    // Every error page names its messages this way.
    std::set<std::string> pages_with_messages;
    for (const auto& [page, heading] : headings) pages_with_messages.insert(page);
    for (const bh::HelpPage& page : bh::HelpPages())
        if (page.name.rfind("tsE", 0) == 0 && page.name != "tsErrors") {
            EXPECT_TRUE(pages_with_messages.count(page.name)) << page.name;
        }

    for (const auto& [page, heading] : headings) {
        // The heading's first part with words in it, before or after a "...".
        std::string part;
        // Worked: "... is not a valid integer value" splits at "..." into an empty piece, which
        // has no letter, then "is not a valid integer value", which becomes the part.
        for (size_t b = 0; b <= heading.size();) {
            size_t e = heading.find("...", b);
            if (e == std::string::npos) e = heading.size();
            std::string piece = Folded(heading.substr(b, e - b));
            if (std::any_of(piece.begin(), piece.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
                part = piece;
                break;
            }
            // Skip the three dots; once no "..." remains, b passes the heading's end and the loop
            // stops.
            b = e + 3;
        }
        ASSERT_FALSE(part.empty()) << page << ": " << heading;
        const bool shown = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
            // The heading counts as shown when a scanned text equals it, when it starts with a
            // scanned text of at least 6 characters, or when a scanned text starts with it; the
            // 6-character floor stops a very short scanned text from matching every heading it
            // begins.
            return t == part || (t.size() >= 6 && part.rfind(t, 0) == 0) || t.rfind(part, 0) == 0;
        });
        EXPECT_TRUE(shown) << page << " explains \"" << heading << "\", a text the program never shows";
    }
}

}  // namespace
}  // namespace bhtest
