#pragma once
// Finds the texts the program can show the user by reading its sources: the
// arguments of the message seam (ShowMessage, ShowError, Confirm), of the operation
// dialogs' status line (SetLabel) and of every function that hands one of its own
// parameters on to them (found by the scan, e.g. a probe's SetError or a set-up step's
// Fail), the texts of thrown exceptions, and what the variables and text-building
// functions handed to them hold. Each text yields its constant leading part (the
// literal text before the first variable part, or the first literal part when the
// text starts with a variable).
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bhtest {

struct SourceFile {
    std::string name;  // e.g. "src/app/Setup.cpp"
    std::string text;
};

struct MessageScan {
    struct Found {
        std::string text;  // constant leading part, blanks at both ends removed
        std::string where; // file:line of the literal
    };
    std::vector<Found> texts;
    // Expressions whose text the scan could not follow back to literals ("file:line: expr").
    std::vector<std::string> unresolved;
    // Functions found to pass a parameter on to the message seam (name -> parameter index).
    std::multimap<std::string, int> wrappers;
};

// The roots are the seam (ShowMessage, ShowError, Confirm, SetLabel: parameter 0) and
// the wrappers found on the way. `literal_functions`: expressions the scan cannot follow, each mapped to the function
// whose string literals are the texts it stands for ("expr" -> "function name").
MessageScan ScanMessages(const std::vector<SourceFile>& files,
                         const std::map<std::string, std::string>& literal_functions = {});

// Every .cpp and .h below `dir` (recursively), names relative to `root`.
std::vector<SourceFile> ReadSources(const std::string& root, const std::string& dir,
                                    const std::set<std::string>& skip = {});

// The help text as a reader sees it: tags removed, entities decoded, blanks folded.
std::string PlainText(const std::string& html);
// Blanks folded to one space, none at either end.
std::string Folded(const std::string& text);

}  // namespace bhtest
