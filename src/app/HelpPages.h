#pragma once
// The help topics: one page per topic, in the contents tree's reading order. The help
// window shows them and the user's manual is rendered from the same texts.
#include <string>
#include <vector>

namespace bh {

struct HelpPage {
    int id;              // page id (the tree node's id; -1 for pages reached only by links)
    std::string name;    // page name, e.g. "tsWProg"
    int depth;           // 0 top level, 1 below the previous top-level node
    std::string title;   // node title
    std::string html;    // the page text (simple HTML)
};

// Every page, in reading order; the setup continuation pages (tsOSetup2..5) follow
// tsOSetup with id -1 and are not nodes of the tree.
const std::vector<HelpPage>& HelpPages();
const HelpPage* FindHelpPage(const std::string& name);

// The page shown for a page id, or "" for an id that names no page.
std::string HelpPageNameForId(int id);

// The user's manual as one HTML document (title page, then every page in order).
std::string ManualHtml();

}  // namespace bh
