/*
 * Runs the help window, the about box and the opening of the user's manual. HelpNavigator keeps
 * the selected node, the current and previous page ids, the caption and the shown page name. Each
 * button, tree or link handler of Tflashhelp calls one navigator method and then Sync, which
 * copies that state into the title, the page stack and the contents tree. Tree items and nodes
 * share indexes. ManualPath and OpenUsersManual search two folders derived from the program
 * directory.
 */
#include "app/helpFlash.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "app/HelpPages.h"
#include "platform/Messages.h"
#include "ui/UiSeams.h"
#include "ui/WindowFit.h"

namespace bh {

HelpNavigator::HelpNavigator() {
    // Pages with a negative id get no tree node, yet they still get a page in the window,
    // reachable by link.
    for (const HelpPage& page : HelpPages())
        if (page.id >= 0) nodes_.push_back({page.id, page.name, page.title, page.depth});
}

void HelpNavigator::doPageChanger(int id) {
    caption = "Flash Programmer Help - ";
    std::string name = HelpPageNameForId(id);
    // An id without a page name leaves the shown page as it was.
    if (!name.empty()) shown_page = name;
    // The category is the first decimal digit of the id: 215 gives " Error : ", while a negative
    // id starts with '-' and takes the default.
    switch (std::to_string(id)[0]) {
    case '1': caption += " Walkthrough : "; break;
    case '2': caption += " Error : "; break;
    case '4': caption += " Other Issues : "; break;
    default: caption += " "; break;
    }
    // The title comes from the selected node, whatever id was passed.
    if (selected >= 0) caption += nodes_[static_cast<size_t>(selected)].title;
}

void HelpNavigator::contentsClick(int node) {
    if (node < 0 || node >= static_cast<int>(nodes_.size())) return;
    selected = node;
    // Keeps the page being left so that Back can return to it.
    previous_id = current_id;
    int id = nodes_[static_cast<size_t>(node)].id;
    doPageChanger(id);
    current_id = id;
}

void HelpNavigator::btnPreviousClick() {
    int id = 0;
    if (selected > 0) {
        // Reading order is the order of the list: the node before is the last
        // descendant of the previous sibling, or the parent.
        --selected;
        id = nodes_[static_cast<size_t>(selected)].id;
        doPageChanger(id);
    }
    // At the first node, or with nothing selected, the caption and page stay as they are, but
    // current_id becomes 0.
    previous_id = current_id;
    current_id = id;
}

void HelpNavigator::btnNextClick() {
    int id = 0;
    if (selected >= 0 && selected + 1 < static_cast<int>(nodes_.size())) {
        ++selected;
        id = nodes_[static_cast<size_t>(selected)].id;
    } else if (selected < 0 && !nodes_.empty()) {
        selected = 0;  // nothing selected yet: start at the first topic
        id = nodes_[0].id;
    } else {
        // At the last node the selection returns to the first node, and doPageChanger gets id 0.
        selected = nodes_.empty() ? -1 : 0;
    }
    doPageChanger(id);
    previous_id = current_id;
    current_id = id;
}

// Only the caption and page change; previous_id and current_id stay, so a second Back shows the
// same page again.
void HelpNavigator::btnGoBackClick() { doPageChanger(previous_id); }

void HelpNavigator::LinkClick(const std::string& page) {
    if (FindHelpPage(page)) shown_page = page;
}

Tflashhelp::Tflashhelp(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("flashhelp");
    // Closing hides the window instead of deleting it, so ShowHelpWindow can show the same window
    // again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(820, 560);
    contents = new QTreeWidget;
    contents->setObjectName("contents");
    contents->setHeaderHidden(true);
    pcHelp = new QStackedWidget;
    pcHelp->setObjectName("pcHelp");
    for (const HelpPage& page : HelpPages()) {
        auto* view = new QTextBrowser;
        // Sync and ShownPage match the page name, stored here as the object name.
        view->setObjectName(QString::fromStdString(page.name));
        // The browser follows no links itself; anchorClicked hands the link text to the navigator
        // as a page name.
        view->setOpenLinks(false);
        view->setHtml(QString::fromStdString("<h2>" + page.title + "</h2>" + page.html));
        connect(view, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
            nav.LinkClick(url.toString().toStdString());
            Sync();
        });
        pcHelp->addWidget(view);
    }
    QTreeWidgetItem* parent = nullptr;
    for (const HelpNavigator::Node& node : nav.Nodes()) {
        // Only two levels are built. A depth-0 node becomes the parent of the deeper nodes after
        // it, and a deeper node that comes before any depth-0 node goes on the top level.
        auto* item = node.depth == 0 || !parent
                         ? new QTreeWidgetItem(contents)
                         : new QTreeWidgetItem(parent);
        item->setText(0, QString::fromStdString(node.title));
        if (node.depth == 0) parent = item;
        // items_ follows nodes_ index for index, so an item's position is its node index.
        items_.push_back(item);
    }
    auto* helpsplitter = new QSplitter;
    helpsplitter->setObjectName("helpsplitter");
    helpsplitter->addWidget(contents);
    helpsplitter->addWidget(pcHelp);
    helpsplitter->setStretchFactor(1, 3);
    btnPrevious = new QPushButton("Previous");
    btnPrevious->setObjectName("btnPrevious");
    btnNext = new QPushButton("Next");
    btnNext->setObjectName("btnNext");
    btnGoBack = new QPushButton("Back");
    btnGoBack->setObjectName("btnGoBack");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnPrevious);
    buttons->addWidget(btnNext);
    buttons->addWidget(btnGoBack);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(helpsplitter, 1);
    layout->addLayout(buttons);

    connect(contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        auto it = std::find(items_.begin(), items_.end(), item);
        if (it == items_.end()) return;
        nav.contentsClick(static_cast<int>(it - items_.begin()));
        Sync();
    });
    connect(btnPrevious, &QPushButton::clicked, this, [this] { nav.btnPreviousClick(); Sync(); });
    connect(btnNext, &QPushButton::clicked, this, [this] { nav.btnNextClick(); Sync(); });
    connect(btnGoBack, &QPushButton::clicked, this, [this] { nav.btnGoBackClick(); Sync(); });
    nav.caption = "Flash Programmer Help";
    Sync();
}

std::string Tflashhelp::ShownPage() const {
    QWidget* w = pcHelp->currentWidget();
    return w ? w->objectName().toStdString() : "";
}

void Tflashhelp::Sync() {
    setWindowTitle(QString::fromStdString(nav.caption));
    for (int i = 0; i < pcHelp->count(); ++i)
        if (pcHelp->widget(i)->objectName().toStdString() == nav.shown_page) pcHelp->setCurrentIndex(i);
    // The tree's signals are blocked while the selection is set from the navigator.
    QSignalBlocker block(contents);
    if (nav.selected >= 0 && nav.selected < static_cast<int>(items_.size())) {
        QTreeWidgetItem* item = items_[static_cast<size_t>(nav.selected)];
        // Ancestors are expanded so the selected item is visible.
        for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
        contents->setCurrentItem(item);
    } else {
        contents->setCurrentItem(nullptr);
    }
}

Tflashhelp* ShowHelpWindow(QWidget* owner) {
    static QPointer<Tflashhelp> flashhelp;
    // The QPointer goes null once the window is deleted; a window no longer among the top-level
    // widgets is also replaced.
    if (!flashhelp || !QApplication::topLevelWidgets().contains(flashhelp.data())) {
        flashhelp = new Tflashhelp(owner);
        FitToScreen(*flashhelp);
    }
    if (!flashhelp->isVisible()) flashhelp->show();
    if (flashhelp->isMinimized()) flashhelp->showNormal();
    flashhelp->raise();
    return flashhelp.data();
}

void ShowAboutBox(QWidget* owner) {
    QDialog about(owner);
    about.setObjectName("AboutDialogForm");
    about.setWindowTitle("Flash Memory Programmer");
    auto* layout = new QVBoxLayout(&about);
    auto* label = new QLabel("Burnhaven version 3.0.9");
    label->setObjectName("VersionLabel");
    layout->addWidget(label);
    auto* ok = new QPushButton("OK");
    QObject::connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
    layout->addWidget(ok);
    // Modal() runs the dialog; the label and button belong to it and are destroyed along with it.
    Modal().Run(about);
}

namespace {

constexpr const char* kManualName = "BurnhavenUsersManual.pdf";

// The folders the manual is looked for in, in order.
std::vector<std::filesystem::path> ManualFolders(const std::string& program_dir) {
    std::filesystem::path dir = std::filesystem::path(program_dir).lexically_normal();
    // For example, "/opt/app/" has no filename after normalising, so it becomes "/opt/app".
    if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();  // no trailing "/"
    // For "/opt/app/bin" the second folder is "/opt/app/share/burnhaven".
    return {dir, (dir / ".." / "share" / "burnhaven").lexically_normal()};
}

}  // namespace

std::string ManualPath(const std::string& program_dir) {
    namespace fs = std::filesystem;
    for (const fs::path& dir : ManualFolders(program_dir)) {
        std::error_code ec;
        fs::path p = dir / kManualName;
        // The error_code overloads keep a failing file-system query from throwing, and such a
        // folder counts as not holding the manual.
        if (fs::is_regular_file(p, ec)) return fs::weakly_canonical(p, ec).string();
    }
    return "";
}

void OpenUsersManual(const std::string& program_dir) {
    const std::string path = ManualPath(program_dir);
    // Where the manual was looked for, or the full path of the file no program opened.
    std::string why;
    if (path.empty()) {
        const std::vector<std::filesystem::path> folders = ManualFolders(program_dir);
        // ManualFolders always returns two folders, so both indexes exist.
        why = ": it is neither in " + folders[0].string() + " nor in " + folders[1].string();
    } else if (!Documents().Open(path)) {
        why = ": no program opened " + path + " (is a PDF viewer installed?)";
    }
    if (!why.empty()) ShowMessage("Error attempting to view BurnhavenUsersManual.pdf" + why);
}

}  // namespace bh
