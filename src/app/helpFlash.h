#pragma once
// The help window Tflashhelp ("Flash Programmer Help"): a contents tree, one page per
// topic and Previous / Next / Back. HelpNavigator holds the navigation rules so the
// tests drive them without the window; the window mirrors it.
#include <QWidget>
#include <string>
#include <vector>

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace bh {

class HelpNavigator {
public:
    HelpNavigator();

    // Tree nodes in reading order (every page with an id).
    struct Node {
        int id;
        std::string name;
        std::string title;
        int depth;
    };
    const std::vector<Node>& Nodes() const { return nodes_; }

    int selected = -1;  // node index, -1 none
    int previous_id = 0;
    int current_id = 0;
    std::string caption;
    std::string shown_page = "tsIntro";

    void doPageChanger(int id);
    void contentsClick(int node);
    void btnPreviousClick();
    void btnNextClick();
    void btnGoBackClick();
    // A "Next..." link inside a page: shows the named page only.
    void LinkClick(const std::string& page);

private:
    std::vector<Node> nodes_;
};

class Tflashhelp : public QWidget {
    Q_OBJECT
public:
    explicit Tflashhelp(QWidget* owner);
    HelpNavigator nav;

    QTreeWidget* contents = nullptr;
    QStackedWidget* pcHelp = nullptr;
    QPushButton* btnPrevious = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnGoBack = nullptr;

    // The page currently shown (its name).
    std::string ShownPage() const;
    void Sync();  // shows the navigator's state

private:
    std::vector<QTreeWidgetItem*> items_;
};

// Contents1Click: opens the one help window, or shows/restores it.
Tflashhelp* ShowHelpWindow(QWidget* owner);

// The about box TAboutDialogForm ("Flash Memory Programmer").
void ShowAboutBox(QWidget* owner);

// Where the user's manual lies: the program's directory, else the installed data
// directory next to it; "" when neither holds it.
std::string ManualPath(const std::string& program_dir);
// Manualpdf1Click: opens the manual with the desktop's viewer. A missing manual or a
// failed open shows "Error attempting to view BurnhavenUsersManual.pdf: " and where
// the manual was looked for, or the full path of the file no viewer opened.
void OpenUsersManual(const std::string& program_dir);

}  // namespace bh
