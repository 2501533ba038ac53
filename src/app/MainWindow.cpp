/*
 * Builds the main window (a tabbed set of Program, CPU, Flash, TLB and Scan Chain pages, plus
 * menus and a sequence timer) and ties its widgets to the window's MainState. A user action first
 * writes its text or choice into `state_.form`. A handler then runs, either a `bh::` logic
 * function or a callback from `handlers_`, usually through RunGuarded. RunGuarded ends with
 * ShowState, which copies the whole state back into the widgets. The Show functions write widgets
 * under QSignalBlocker, or rely on user-only signals such as `textEdited`, `activated` and
 * `clicked`, so that showing the state never runs a handler again. The constructor must run
 * StartUp before the settings file, the trees and the signal connections are set up, because all
 * of them read what StartUp put into the state.
 */
#include "app/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <tuple>

#include "app/PageEditors.h"
#include "app/ScanChain.h"
#include "app/TlbReadBack.h"
#include "platform/Guard.h"
#include "ui/Teardown.h"
#include "ui/EntryLook.h"

namespace bh {
namespace {

// Converts between std::string and QString, treating the std::string as UTF-8 as
// QString::fromStdString and toStdString do.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Writes an edit only when its text differs, so an edit that already shows the state keeps its
// cursor position and undo history.
void SetText(QLineEdit* edit, const std::string& text) {
    QSignalBlocker block(edit);
    if (edit->text() != Q(text)) edit->setText(Q(text));
}

// Shows a combo box from the state's item list and text. The items are rebuilt only when they
// differ from the box's current items. An editable box shows the text itself; a read-only box
// selects the item. Example: items {"8","16"}, text "32", non-editable: no item matches, so "32"
// is appended and selected as index 2. On the next call the count is 3 against 2, so the list is
// rebuilt from the state.
void SetCombo(QComboBox* box, const std::vector<std::string>& items, const std::string& text) {
    QSignalBlocker block(box);
    QStringList list;
    for (const auto& i : items) list << Q(i);
    // Compares count and every item text before touching the box, so an unchanged list keeps its
    // current index and its popup.
    bool same = box->count() == list.size();
    for (int i = 0; same && i < list.size(); ++i) same = box->itemText(i) == list[i];
    if (!same) {
        box->clear();
        box->addItems(list);
    }
    // With duplicate items the last equal one wins; -1 stays when none matches, and for an empty
    // text that clears the selection.
    int index = -1;
    for (int i = 0; i < list.size(); ++i)
        if (list[i] == Q(text)) index = i;  // the last equal item
    // For an editable box the edit text is set after the index, so the box shows the state's text
    // even when it matches no item.
    if (box->isEditable()) {
        box->setCurrentIndex(index);
        box->setEditText(Q(text));
    } else if (index >= 0 || text.empty()) {
        box->setCurrentIndex(index);
    } else {
        // A text that no item carries (a board file may give one): show it as an item.
        box->addItem(Q(text));
        box->setCurrentIndex(box->count() - 1);
    }
}

// Creates a grid with the given column headers and initial row count. Row headers are hidden, rows
// are 22 pixels high, the last column fills the width, and only one cell can be selected at a
// time. The grid has no parent until a layout takes it.
QTableWidget* MakeGrid(const QString& name, const QStringList& headers, int rows) {
    auto* grid = new QTableWidget(rows, static_cast<int>(headers.size()));
    grid->setObjectName(name);
    grid->setHorizontalHeaderLabels(headers);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    return grid;
}

// Read-only edits get their look from ShowReadOnly; the editable ones are plain line edits that
// the window connects later.
QLineEdit* MakeEdit(const QString& name, bool read_only) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    if (read_only) bh::ShowReadOnly(*edit);
    return edit;
}

QPushButton* MakeButton(const QString& name, const QString& caption) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    return button;
}

// Reads the trees' two levels. A chip node gives {vendor, chip}, a vendor node gives {vendor, ""},
// and no current item gives two empty strings. The handlers therefore receive names, never
// indices.
std::pair<std::string, std::string> NodeNames(QTreeWidgetItem* item) {
    if (!item || !item->parent()) return {item ? S(item->text(0)) : std::string(), std::string()};
    return {S(item->parent()->text(0)), S(item->text(0))};
}

// Finds a node by name: only the first vendor with that name is searched. An empty chip, or a chip
// not under it, returns the vendor node; an unknown vendor returns nullptr.
QTreeWidgetItem* FindNode(QTreeWidget* tree, const std::string& vendor, const std::string& chip) {
    for (int v = 0; v < tree->topLevelItemCount(); ++v) {
        QTreeWidgetItem* vendor_item = tree->topLevelItem(v);
        if (vendor_item->text(0) != Q(vendor)) continue;
        if (chip.empty()) return vendor_item;
        for (int c = 0; c < vendor_item->childCount(); ++c)
            if (vendor_item->child(c)->text(0) == Q(chip)) return vendor_item->child(c);
        return vendor_item;
    }
    return nullptr;
}

// Rebuilds a tree from the vendor list's 1-based vendors and chips, then sorts it by name. After
// sorting, tree positions no longer follow the list's indices, which is why the lookups go by
// text.
void FillTree(QTreeWidget* tree, const TVendorList& list) {
    QSignalBlocker block(tree);
    tree->clear();
    for (int v = 1; v <= list.VendorCount(); ++v) {
        auto* vendor = new QTreeWidgetItem(tree, QStringList(Q(list.VendorName(v))));
        for (int c = 1; c <= list.ChipCount(v); ++c)
            new QTreeWidgetItem(vendor, QStringList(Q(list.ChipName(v, c))));
    }
    tree->sortItems(0, Qt::AscendingOrder);
}

}  // namespace

// Shows grid rows with at least `min_rows` rows; cells the rows don't reach are blank. Example: 3
// memory rows with min_rows 399 give 399 rows, and rows 3 to 398 are empty. Missing items are
// created. Only texts that differ are set, and signals are blocked so the grids' itemChanged
// handlers don't write the shown text back into the state. An empty header list leaves the headers
// as they are.
void FillGrid(QTableWidget* grid, const QStringList& headers, const GridRows& rows, int min_rows) {
    QSignalBlocker block(grid);
    if (!headers.isEmpty()) grid->setHorizontalHeaderLabels(headers);
    int count = std::max(static_cast<int>(rows.size()), min_rows);
    grid->setRowCount(count);
    for (int r = 0; r < count; ++r) {
        for (int c = 0; c < grid->columnCount(); ++c) {
            QString text;
            if (r < static_cast<int>(rows.size()) && c < static_cast<int>(rows[r].size()))
                text = Q(rows[r][static_cast<size_t>(c)]);
            QTableWidgetItem* item = grid->item(r, c);
            if (!item) {
                item = new QTableWidgetItem;
                grid->setItem(r, c, item);
            }
            if (item->text() != text) item->setText(text);
        }
    }
}

// Runs a handler body through Guarded and then shows the whole state, so whatever the logic
// changed reaches every widget in one pass.
template <class F>
void TBDMToBurnhaven::RunGuarded(F&& body) {
    Guarded(std::forward<F>(body));
    ShowState();
}

// Widgets and menus come first, since StartUp and the later steps fill them. The settings file is
// opened after StartUp because its path and folder come from the state StartUp filled. On a failed
// start, the trees stay empty and no signals are connected.
TBDMToBurnhaven::TBDMToBurnhaven(const std::string& program_dir, LinkBinder& link,
                                 MainWindowHandlers handlers, QWidget* parent)
    : QMainWindow(parent), link_(link), handlers_(std::move(handlers)) {
    setObjectName("BDMToBurnhaven");
    setWindowTitle("Burnhaven");
    BuildWidgets();
    BuildMenus();

    // StartUp gets the state, the program's folder and the link; its result also names the board
    // file of the last session.
    startup_ = StartUp(state_, program_dir, link_);
    settings_ = std::make_unique<SettingsFile>(state_.settings_path, state_.settings_folder);
    if (StartupFailed()) return;

    FillTrees();
    ShowState();
    ConnectSignals();
    // Starts tracking the shown page; the page-change handler needs the page being left, which the
    // tab widget's signal does not give.
    current_page_ = ProgramPage->currentWidget();

    // The last session's board file is read with `reading_at_start` set, so a chip the description
    // files left out is refused without a second message. The button rule and the display follow,
    // because Guarded alone does not show the state.
    if (!startup_.configuration_file.empty() && handlers_.ReadConfigFile) {
        state_.reading_at_start = true;
        Guarded([&] { handlers_.ReadConfigFile(*this, startup_.configuration_file); });
        state_.reading_at_start = false;
        ApplyButtonRule(state_);
        ShowState();
    }
}

// Runs in the derived destructor, before `state_` and `handlers_` are destroyed and before the
// QWidget base deletes the children. Without it, child widgets that emit signals while they are
// being deleted could reach lambdas that use those members.
TBDMToBurnhaven::~TBDMToBurnhaven() { DisconnectChildSignals(this); }

// The tab order is Program, CPU, Flash, TLB Entries, Scan Chain; ShowPages later hides or shows
// the last two from the state. The timer starts stopped with 10 ms, the same as the state's
// default interval, and the window owns it.
void TBDMToBurnhaven::BuildWidgets() {
    ProgramPage = new QTabWidget;
    ProgramPage->setObjectName("ProgramPage");
    MainTabSheet = BuildProgramPage();
    CPUPage = BuildCpuPage();
    FlashEEPROMPage = BuildFlashPage();
    tsTLB = BuildTlbPage();
    tsMultiTarget = BuildScanChainPage();
    ProgramPage->addTab(MainTabSheet, "Program");
    ProgramPage->addTab(CPUPage, "CPU");
    ProgramPage->addTab(FlashEEPROMPage, "Flash");
    ProgramPage->addTab(tsTLB, "TLB Entries");
    ProgramPage->addTab(tsMultiTarget, "Scan Chain");
    ProgramPage->setCurrentWidget(MainTabSheet);
    setCentralWidget(ProgramPage);

    SequenceTimer = new QTimer(this);
    SequenceTimer->setObjectName("SequenceTimer");
    SequenceTimer->setInterval(10);
    SequenceTimer->stop();
    resize(900, 620);
}

// The summary edits are read-only; only the RAM start and MiniIcache edits take typing. The eleven
// operation buttons are laid out four to a row, so button i goes to row i/4, column i%4: the tenth
// (i = 9) lands at row 2, column 1.
QWidget* TBDMToBurnhaven::BuildProgramPage() {
    auto* page = new QWidget;
    page->setObjectName("MainTabSheet");
    auto* layout = new QVBoxLayout(page);

    CurrentConfigGroupBox = new QGroupBox("Current Configuration");
    CurrentConfigGroupBox->setObjectName("CurrentConfigGroupBox");
    auto* config_layout = new QVBoxLayout(CurrentConfigGroupBox);
    CurrentConfigLabel = new QLabel;
    CurrentConfigLabel->setObjectName("CurrentConfigLabel");
    config_layout->addWidget(CurrentConfigLabel);
    layout->addWidget(CurrentConfigGroupBox);

    auto* fields = new QGroupBox("Target");
    auto* form = new QFormLayout(fields);
    CPUTypeEdit = MakeEdit("CPUTypeEdit", true);
    FlashDeviceEdit = MakeEdit("FlashDeviceEdit", true);
    TargetRamStartEdit = MakeEdit("TargetRamStartEdit", false);
    FlashStartAddressEdit = MakeEdit("FlashStartAddressEdit", true);
    FlashWidthEdit = MakeEdit("FlashWidthEdit", true);
    FlashChipsPerSectorEdit = MakeEdit("FlashChipsPerSectorEdit", true);
    edMiniIcache = MakeEdit("edMiniIcache", false);
    TargetRamStartsAtLabel = new QLabel("Target RAM Starts at :");
    TargetRamStartsAtLabel->setObjectName("TargetRamStartsAtLabel");
    lblMiniIcache = new QLabel("MiniIcache Address :");
    lblMiniIcache->setObjectName("lblMiniIcache");
    form->addRow("CPU Type :", CPUTypeEdit);
    form->addRow("Flash Device :", FlashDeviceEdit);
    form->addRow(TargetRamStartsAtLabel, TargetRamStartEdit);
    form->addRow("Flash Starts at :", FlashStartAddressEdit);
    form->addRow("Flash Width (bits) :", FlashWidthEdit);
    form->addRow("Flash Chips on Bus :", FlashChipsPerSectorEdit);
    form->addRow(lblMiniIcache, edMiniIcache);
    layout->addWidget(fields);

    auto* buttons = new QGroupBox("Operations");
    auto* grid = new QGridLayout(buttons);
    ProgramFlashBtn = MakeButton("ProgramFlashBtn", "Program");
    VerifyBtn = MakeButton("VerifyBtn", "Verify");
    EraseFlashBtn = MakeButton("EraseFlashBtn", "Erase");
    BlankCheckBtn = MakeButton("BlankCheckBtn", "Blank Check");
    ChecksumBtn = MakeButton("ChecksumBtn", "Checksum");
    FillBtn = MakeButton("FillBtn", "Fill");
    ProtectBtn = MakeButton("ProtectBtn", "Protect");
    UploadFlashBtn = MakeButton("UploadFlashBtn", "Upload Flash");
    TargetMemoryBtn = MakeButton("TargetMemoryBtn", "Target Memory");
    FlashIDsBtn = MakeButton("FlashIDsBtn", "Flash ID");
    ResetTargetBtn = MakeButton("ResetTargetBtn", "Reset Target");
    QPushButton* all[] = {ProgramFlashBtn, VerifyBtn,      EraseFlashBtn,   BlankCheckBtn,
                          ChecksumBtn,     FillBtn,        ProtectBtn,      UploadFlashBtn,
                          TargetMemoryBtn, FlashIDsBtn,    ResetTargetBtn};
    int i = 0;
    for (QPushButton* b : all) {
        grid->addWidget(b, i / 4, i % 4);
        ++i;
    }
    layout->addWidget(buttons);
    layout->addStretch(1);
    return page;
}

// The memory-write grid is made with 399 rows, the same minimum ShowCpuPage keeps. The register
// grid starts empty and gets its rows from the state.
QWidget* TBDMToBurnhaven::BuildCpuPage() {
    auto* page = new QWidget;
    page->setObjectName("CPUPage");
    auto* layout = new QHBoxLayout(page);
    auto* splitter = new QSplitter;
    CPUOutline = new QTreeWidget;
    CPUOutline->setObjectName("CPUOutline");
    CPUOutline->setHeaderLabel("CPU");
    splitter->addWidget(CPUOutline);

    auto* right = new QWidget;
    auto* rl = new QVBoxLayout(right);
    auto* top = new QHBoxLayout;
    CpuEndianComboBox = new QComboBox;
    CpuEndianComboBox->setObjectName("CpuEndianComboBox");
    CpuEndianComboBox->setEditable(false);
    xbMultiTarget = new QCheckBox("Multiple Targets On Scan Chain");
    xbMultiTarget->setObjectName("xbMultiTarget");
    top->addWidget(new QLabel("CPU Endian :"));
    top->addWidget(CpuEndianComboBox);
    top->addStretch(1);
    top->addWidget(xbMultiTarget);
    rl->addLayout(top);
    CpuPageSimLabel = new QLabel;
    CpuPageSimLabel->setObjectName("CpuPageSimLabel");
    rl->addWidget(CpuPageSimLabel);
    CPURegistersGrid = MakeGrid("CPURegistersGrid", {"Register", "Default", "Value"}, 0);
    rl->addWidget(CPURegistersGrid, 3);
    rl->addWidget(new QLabel("Write To Memory :"));
    WriteToMemoryGrid =
        MakeGrid("WriteToMemoryGrid", {"Address", "Value", "Size", "Write(0) / Read(1)"}, 399);
    rl->addWidget(WriteToMemoryGrid, 2);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 600});
    layout->addWidget(splitter);
    return page;
}

// The sector grid cannot be edited; it only shows the state's sector rows for the chosen flash.
QWidget* TBDMToBurnhaven::BuildFlashPage() {
    auto* page = new QWidget;
    page->setObjectName("FlashEEPROMPage");
    auto* layout = new QHBoxLayout(page);
    auto* splitter = new QSplitter;
    FlashOutline = new QTreeWidget;
    FlashOutline->setObjectName("FlashOutline");
    FlashOutline->setHeaderLabel("Flash");
    splitter->addWidget(FlashOutline);

    auto* right = new QWidget;
    auto* rl = new QVBoxLayout(right);
    auto* form = new QFormLayout;
    FlashStartsAtEdit = MakeEdit("FlashStartsAtEdit", false);
    FlashWidthComboBox = new QComboBox;
    FlashWidthComboBox->setObjectName("FlashWidthComboBox");
    FlashChipsPerSectorComboBox = new QComboBox;
    FlashChipsPerSectorComboBox->setObjectName("FlashChipsPerSectorComboBox");
    LittleEndianCheckBox = new QCheckBox("Endian Changed");
    LittleEndianCheckBox->setObjectName("LittleEndianCheckBox");
    form->addRow("Flash Starts at :", FlashStartsAtEdit);
    form->addRow("Flash Width (bits) :", FlashWidthComboBox);
    form->addRow("Flash Chips on Bus :", FlashChipsPerSectorComboBox);
    form->addRow("", LittleEndianCheckBox);
    rl->addLayout(form);
    FlashSectorGrid = MakeGrid("FlashSectorGrid", {"Sector", "Size", "Starts At"}, 0);
    // No edit triggers, so no itemChanged handler is needed for this grid.
    FlashSectorGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rl->addWidget(FlashSectorGrid, 1);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 600});
    layout->addWidget(splitter);
    return page;
}

// Both TLB grids start with five blank headers, which ShowCpuPage replaces from `tlb_headers`.
// Current entries are read-only; the set grid starts with 64 rows, the minimum it is later shown
// with.
QWidget* TBDMToBurnhaven::BuildTlbPage() {
    auto* page = new QWidget;
    page->setObjectName("tsTLB");
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Current TLB Entries :"));
    sgTLBEntries = MakeGrid("sgTLBEntries", {"", "", "", "", ""}, 0);
    sgTLBEntries->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(sgTLBEntries, 1);
    auto* row = new QHBoxLayout;
    btnUpdateTLB = MakeButton("btnUpdateTLB", "Get Current TLB Entries");
    btnAddTLB = MakeButton("btnAddTLB", "Add Current TLB Entries");
    row->addWidget(btnUpdateTLB);
    row->addWidget(btnAddTLB);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(new QLabel("Set TLB Entries :"));
    sgSetTLB = MakeGrid("sgSetTLB", {"", "", "", "", ""}, 64);
    layout->addWidget(sgSetTLB, 1);
    return page;
}

// The device list sits on the left and the device editor on the right. Its controls mirror
// `state_.form.chain` and are enabled from it by ShowScanChainPage.
QWidget* TBDMToBurnhaven::BuildScanChainPage() {
    auto* page = new QWidget;
    page->setObjectName("tsMultiTarget");
    auto* layout = new QHBoxLayout(page);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel("Target Scan Chain Configuration"));
    lbScanChainDevices = new QListWidget;
    lbScanChainDevices->setObjectName("lbScanChainDevices");
    left->addWidget(lbScanChainDevices, 1);
    layout->addLayout(left, 1);

    gbDeviceProps = new QGroupBox("Device Properties");
    gbDeviceProps->setObjectName("gbDeviceProps");
    auto* form = new QFormLayout(gbDeviceProps);
    cbManufacturer = new QComboBox;
    cbManufacturer->setObjectName("cbManufacturer");
    cbChip = new QComboBox;
    cbChip->setObjectName("cbChip");
    edIRLength = MakeEdit("edIRLength", false);
    edBypass = MakeEdit("edBypass", false);
    xbProgram = new QCheckBox;
    xbProgram->setObjectName("xbProgram");
    form->addRow("Manufacturer:", cbManufacturer);
    form->addRow("Chip:", cbChip);
    form->addRow("IR Length:", edIRLength);
    form->addRow("Bypass Length:", edBypass);
    form->addRow("Use To Program Flash:", xbProgram);
    auto* buttons = new QHBoxLayout;
    btnAdd = MakeButton("btnAdd", "Add");
    btnInsert = MakeButton("btnInsert", "Insert");
    btnRemove = MakeButton("btnRemove", "Remove");
    btnModify = MakeButton("btnModify", "Modify");
    for (QPushButton* b : {btnAdd, btnInsert, btnRemove, btnModify}) buttons->addWidget(b);
    form->addRow(buttons);
    layout->addWidget(gbDeviceProps, 1);
    return page;
}

// Exit closes the window, which goes through closeEvent. The two prefix items are separate
// checkable actions; their checks come from the state through ShowMenus after each click, with
// "0x" checked at the start. The Debug menu and its item are built disabled and hidden.
void TBDMToBurnhaven::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    OpenConfigFile = file->addAction("Open .Kvr File ...");
    OpenConfigFile->setObjectName("OpenConfigFile");
    SaveConfigFile = file->addAction("Save .Kvr File ...");
    SaveConfigFile->setObjectName("SaveConfigFile");
    file->addSeparator();
    QAction* exit = file->addAction("Exit");
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QMenu* config = menuBar()->addMenu("&Configuration");
    Communications1 = config->addAction("Communications");
    Communications1->setObjectName("Communications1");
    TargetSpecific1 = config->addAction("Target Specific Settings");
    TargetSpecific1->setObjectName("TargetSpecific1");
    QMenu* prefix = config->addMenu("Hexadecimal Prefix");
    DollarHexPrefix = prefix->addAction("$");
    DollarHexPrefix->setObjectName("DollarHexPrefix");
    N0x1 = prefix->addAction("0x");
    N0x1->setObjectName("N0x1");
    DollarHexPrefix->setCheckable(true);
    N0x1->setCheckable(true);
    N0x1->setChecked(true);
    QMenu* types = config->addMenu("Default Program File Type");
    s19 = types->addAction(".s19");
    s19->setObjectName("s19");
    elf = types->addAction(".elf");
    elf->setObjectName("elf");
    hex = types->addAction(".hex");
    hex->setObjectName("hex");

    QMenu* debug = menuBar()->addMenu("Debug");
    rwregs1 = debug->addAction("r/w regs");
    rwregs1->setObjectName("rwregs1");
    rwregs1->setEnabled(false);
    rwregs1->setVisible(false);
    debug->menuAction()->setVisible(false);

    QMenu* help = menuBar()->addMenu("&Help");
    Help1 = help->addAction("Contents");
    Help1->setObjectName("Help1");
    UsersManual1 = help->addAction("User's Manual");
    UsersManual1->setObjectName("UsersManual1");
    About1 = help->addAction("About");
    About1->setObjectName("About1");
}

// Fills both outlines and the scan-chain manufacturer box from the tables StartUp loaded. The box
// is filled under a blocker so no `activated` handler runs.
void TBDMToBurnhaven::FillTrees() {
    FillTree(FlashOutline, state_.flash_device_list);
    FillTree(CPUOutline, state_.cpu_device_list);
    QSignalBlocker block(cbManufacturer);
    cbManufacturer->clear();
    for (const auto& m : state_.manufacturers) cbManufacturer->addItem(Q(m));
}

void TBDMToBurnhaven::ConnectSignals() {
    // Trees: a user's click (or Enter on a node) only.
    connect(FlashOutline, &QTreeWidget::itemClicked, this, [this] { FlashOutlineClick(); });
    connect(FlashOutline, &QTreeWidget::itemActivated, this, [this] { FlashOutlineClick(); });
    connect(CPUOutline, &QTreeWidget::itemClicked, this, [this] { CPUOutlineClick(); });
    connect(CPUOutline, &QTreeWidget::itemActivated, this, [this] { CPUOutlineClick(); });

    // Edits: the typed text goes into the state at once; leaving the edit, or Return in
    // it, runs its handler. An edit whose handler showed a message gets the focus back.
    connect(FlashStartsAtEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { state_.form.FlashStartsAtEdit = S(t); });
    connect(TargetRamStartEdit, &QLineEdit::textEdited, this,
            [this](const QString& t) { state_.form.TargetRamStartEdit = S(t); });
    connect(edMiniIcache, &QLineEdit::textEdited, this,
            [this](const QString& t) { state_.form.edMiniIcache = S(t); });
    // Wraps an exit check into `run`, which reports whether the entry was accepted. `run` keeps
    // its own copy of the handler, so it outlives this function. The same `run` serves leaving the
    // edit (through `leave_checks_`) and Return.
    const auto exit_handler = [this](QLineEdit* edit, std::function<bool()> handler) {
        const auto run = [this, handler] {
            bool accepted = false;
            RunGuarded([&] { accepted = handler(); });
            return accepted;
        };
        leave_checks_.OnLeave(edit, run);
        connect(edit, &QLineEdit::returnPressed, this, [run] { run(); });
    };
    exit_handler(FlashStartsAtEdit, [this] { return bh::FlashStartsAtEditExit(state_); });
    // Without a TargetRamStartEditExit handler the exit counts as accepted, so leaving the edit is
    // never held back.
    exit_handler(TargetRamStartEdit,
                 [this] { return !handlers_.TargetRamStartEditExit || handlers_.TargetRamStartEditExit(*this); });
    exit_handler(edMiniIcache, [this] { return MiniIcacheExit(state_); });
    connect(btnUpdateTLB, &QPushButton::clicked, this, [this] {
        if (handlers_.btnUpdateTLBClick) RunGuarded([&] { handlers_.btnUpdateTLBClick(*this); });
    });
    // Needs no handler: AddCurrentTlbEntries works on the state alone.
    connect(btnAddTLB, &QPushButton::clicked, this, [this] { RunGuarded([&] { AddCurrentTlbEntries(state_); }); });

    // Combo boxes and check boxes: user choices only.
    connect(FlashWidthComboBox, &QComboBox::activated, this, [this](int index) {
        state_.form.FlashWidthComboBox = S(FlashWidthComboBox->itemText(index));
        FlashWidthComboBoxChange();
    });
    connect(FlashChipsPerSectorComboBox, &QComboBox::activated, this, [this](int index) {
        state_.form.FlashChipsPerSectorComboBox = S(FlashChipsPerSectorComboBox->itemText(index));
        FlashChipsPerSectorComboBoxChange();
    });
    // The endian flag is only stored; no handler runs and nothing is shown again.
    connect(LittleEndianCheckBox, &QCheckBox::clicked, this,
            [this](bool checked) { state_.form.LittleEndianCheckBox = checked; });
    // The CPU endian choice is only stored; the logic reads it later.
    connect(CpuEndianComboBox, &QComboBox::activated, this, [this](int index) {
        state_.form.CpuEndianComboBox = S(CpuEndianComboBox->itemText(index));
    });
    connect(xbMultiTarget, &QCheckBox::clicked, this,
            [this](bool checked) { RunGuarded([&] { MultiTargetClick(state_, checked); }); });

    // Scan Chain page.
    auto chain_button = [this](QPushButton* b, std::function<void(TBDMToBurnhaven&)>& handler) {
        connect(b, &QPushButton::clicked, this, [this, &handler] {
            if (handler) RunGuarded([&] { handler(*this); });
        });
    };
    chain_button(btnAdd, handlers_.btnAddClick);
    chain_button(btnInsert, handlers_.btnInsertClick);
    chain_button(btnModify, handlers_.btnModifyClick);
    // Without a given handler, Remove uses the built-in ChainRemoveClick on the state.
    connect(btnRemove, &QPushButton::clicked, this, [this] {
        RunGuarded([&] {
            if (handlers_.btnRemoveClick) handlers_.btnRemoveClick(*this);
            else ChainRemoveClick(state_);
        });
    });
    // A manufacturer change reruns the chip part of the editor through ChainManufacturerChange.
    // The chip and length entries below are only stored until Add, Insert or Modify reads them.
    connect(cbManufacturer, &QComboBox::activated, this, [this](int index) {
        state_.form.chain.Manufacturer = S(cbManufacturer->itemText(index));
        RunGuarded([&] { ChainManufacturerChange(state_); });
    });
    connect(cbChip, &QComboBox::activated, this,
            [this](int index) { state_.form.chain.Chip = S(cbChip->itemText(index)); });
    connect(edIRLength, &QLineEdit::textEdited, this, [this](const QString& t) { state_.form.chain.IRLength = S(t); });
    connect(edBypass, &QLineEdit::textEdited, this, [this](const QString& t) { state_.form.chain.Bypass = S(t); });
    // Runs without RunGuarded, so the widgets are not refreshed after this click.
    connect(xbProgram, &QCheckBox::clicked, this, [this](bool checked) { ChainProgramClick(state_, checked); });
    // A click on an item, or on its check mark (the mark stays on the active device).
    connect(lbScanChainDevices, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { RunGuarded([&] { ChainListClick(state_, lbScanChainDevices->row(item)); }); });
    // itemChanged reports the user's toggling of a check mark. ShowScanChainPage sets the marks
    // under a blocker, so showing the list does not come back here.
    connect(lbScanChainDevices, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { RunGuarded([&] { ChainListClick(state_, lbScanChainDevices->row(item)); }); });

    // Grids the user edits: the cell goes into the state (the page exits read it).
    connect(CPURegistersGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        size_t r = static_cast<size_t>(item->row());
        size_t c = static_cast<size_t>(item->column());
        if (r < state_.cpu_register_grid.size()) {
            auto& row = state_.cpu_register_grid[r];
            if (row.size() <= c) row.resize(c + 1);
            row[c] = S(item->text());
        }
    });
    // The memory grid shows 399 rows while the state may hold fewer, so the state grows to the
    // edited row with four cells per row. Example: editing row 10, column 1 with 3 rows stored
    // gives 11 rows; rows 3 to 9 are empty and row 10 gets its value in cell 1.
    connect(WriteToMemoryGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        size_t r = static_cast<size_t>(item->row());
        size_t c = static_cast<size_t>(item->column());
        if (state_.memory_grid.size() <= r) state_.memory_grid.resize(r + 1);
        auto& row = state_.memory_grid[r];
        if (row.size() < 4) row.resize(4);
        if (c < 4) row[c] = S(item->text());
    });
    // Same as the memory grid, with five cells per row; the widget shows 64 rows.
    connect(sgSetTLB, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        size_t r = static_cast<size_t>(item->row());
        size_t c = static_cast<size_t>(item->column());
        if (state_.tlb_set_grid.size() <= r) state_.tlb_set_grid.resize(r + 1);
        auto& row = state_.tlb_set_grid[r];
        if (row.size() < 5) row.resize(5);
        if (c < 5) row[c] = S(item->text());
    });

    // Pages: the check before leaving the CPU or TLB page, the page exits, the button rule.
    connect(ProgramPage, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* leaving = current_page_;
        QWidget* entering = ProgramPage->widget(index);
        if (leaving && leaving != entering && handlers_.PageChanging) {
            bool allow = true;
            Guarded([&] { allow = handlers_.PageChanging(*this, leaving); });
            if (!allow) {
                QSignalBlocker block(ProgramPage);
                ProgramPage->setCurrentWidget(leaving);
                SelectWrongCell();
                return;
            }
        }
        if (leaving == CPUPage && handlers_.CPUPageExit) Guarded([&] { handlers_.CPUPageExit(*this); });
        if (leaving == tsTLB && handlers_.TLBPageExit) Guarded([&] { handlers_.TLBPageExit(*this); });
        if (leaving == FlashEEPROMPage) Guarded([&] { bh::FlashEEPROMPageExit(state_); });
        current_page_ = entering;
        ProgramPageChange();
    });

    // Menus.
    auto hook = [this](QAction* action, std::function<void(TBDMToBurnhaven&)>& handler) {
        action->setEnabled(static_cast<bool>(handler));
        connect(action, &QAction::triggered, this, [this, &handler] {
            if (handler) RunGuarded([&] { handler(*this); });
        });
    };
    hook(OpenConfigFile, handlers_.OpenConfigFile);
    hook(SaveConfigFile, handlers_.SaveConfigFile);
    hook(TargetSpecific1, handlers_.TargetSpecificSettings);
    hook(Help1, handlers_.Help);
    hook(UsersManual1, handlers_.UsersManual);
    hook(About1, handlers_.About);
    // Communications has its own member handler, since the dialog works on a copy of the link
    // settings.
    Communications1->setEnabled(static_cast<bool>(handlers_.CommunicationsDialog));
    connect(Communications1, &QAction::triggered, this, [this] { Communications1Click(); });
    connect(DollarHexPrefix, &QAction::triggered, this, [this] { DollarHexPrefixClick(); });
    connect(N0x1, &QAction::triggered, this, [this] { N0x1Click(); });
    connect(s19, &QAction::triggered, this, [this] { DefaultFileTypeClick(".s19"); });
    connect(elf, &QAction::triggered, this, [this] { DefaultFileTypeClick(".elf"); });
    connect(hex, &QAction::triggered, this, [this] { DefaultFileTypeClick(".hex"); });

    // Operation buttons.
    auto button = [this](QPushButton* b, std::function<void(TBDMToBurnhaven&)>& handler) {
        connect(b, &QPushButton::clicked, this, [this, &handler] {
            if (handler) RunGuarded([&] { handler(*this); });
        });
    };
    button(ProgramFlashBtn, handlers_.ProgramFlashBtnClick);
    button(VerifyBtn, handlers_.VerifyBtnClick);
    button(EraseFlashBtn, handlers_.EraseFlashBtnClick);
    button(BlankCheckBtn, handlers_.BlankCheckBtnClick);
    button(ChecksumBtn, handlers_.ChecksumBtnClick);
    button(FillBtn, handlers_.FillBtnClick);
    button(ProtectBtn, handlers_.ProtectBtnClick);
    button(UploadFlashBtn, handlers_.UploadFlashBtnClick);
    button(TargetMemoryBtn, handlers_.TargetMemoryBtnClick);
    button(FlashIDsBtn, handlers_.FlashIDsBtnClick);
    button(ResetTargetBtn, handlers_.ResetTargetBtnClick);

    // Each tick runs under Guarded only, without ShowState, so the timer does not redraw the
    // window every interval.
    connect(SequenceTimer, &QTimer::timeout, this, [this] {
        if (handlers_.SequenceTimerTimer) Guarded([&] { handlers_.SequenceTimerTimer(*this); });
    });
}

// ---- Handlers ----

void TBDMToBurnhaven::FlashOutlineClick() {
    const auto names = NodeNames(FlashOutline->currentItem());
    const std::string& vendor = names.first;
    const std::string& chip = names.second;
    RunGuarded([&] { bh::FlashOutlineClick(state_, vendor, chip); });
}

// Runs only through the CPUOutlineClick callback; without one, a click on the CPU tree does
// nothing.
void TBDMToBurnhaven::CPUOutlineClick() {
    // Named copies, not structured bindings: lambdas capture them on every compiler.
    const auto names = NodeNames(CPUOutline->currentItem());
    const std::string& vendor = names.first;
    const std::string& chip = names.second;
    if (handlers_.CPUOutlineClick) RunGuarded([&] { handlers_.CPUOutlineClick(*this, vendor, chip); });
}

// Same check as leaving the edit, but callable directly; returns whether the typed start address
// was accepted.
bool TBDMToBurnhaven::FlashStartsAtEditExit() {
    bool accepted = false;
    RunGuarded([&] { accepted = bh::FlashStartsAtEditExit(state_); });
    return accepted;
}

void TBDMToBurnhaven::FlashWidthComboBoxChange() {
    RunGuarded([&] { bh::FlashWidthComboBoxChange(state_); });
}

void TBDMToBurnhaven::FlashChipsPerSectorComboBoxChange() {
    RunGuarded([&] { bh::FlashChipsPerSectorComboBoxChange(state_); });
}

void TBDMToBurnhaven::FlashEEPROMPageExit() {
    RunGuarded([&] { bh::FlashEEPROMPageExit(state_); });
}

void TBDMToBurnhaven::ProgramPageChange() {
    RunGuarded([&] { bh::ProgramPageChange(state_); });
}

// `true` selects the "$" prefix and `false` "0x"; the settings file is passed so the choice is
// kept.
void TBDMToBurnhaven::DollarHexPrefixClick() {
    RunGuarded([&] { ChangeHexPrefix(state_, true, *settings_); });
}

void TBDMToBurnhaven::N0x1Click() {
    RunGuarded([&] { ChangeHexPrefix(state_, false, *settings_); });
}

// Only the settings file changes; RunGuarded still shows the state afterwards.
void TBDMToBurnhaven::DefaultFileTypeClick(const std::string& extension) {
    RunGuarded([&] { settings_->WriteDefaultFileType(extension); });
}

// The dialog edits a copy, so cancelling leaves `state_.link` untouched. AfterCommunicationsDialog
// gets the confirmed flag and the edited copy, and the timer then takes whatever interval the
// state holds.
void TBDMToBurnhaven::Communications1Click() {
    if (!handlers_.CommunicationsDialog) return;
    RunGuarded([&] {
        LinkSettings edited = state_.link;
        bool confirmed = handlers_.CommunicationsDialog(*this, edited);
        AfterCommunicationsDialog(state_, confirmed, edited, link_, *settings_);
        SequenceTimer->setInterval(state_.SequenceTimerInterval);
    });
}

// Collapses the tree and expands only the found node's vendor. FindNode's fallbacks apply: a
// missing chip selects its vendor, and a missing vendor leaves the current item as it was. With
// `click`, the handler runs as if the user had clicked, reading whatever item is current.
void TBDMToBurnhaven::SelectFlashNode(const std::string& vendor, const std::string& chip, bool click) {
    {
        QSignalBlocker block(FlashOutline);
        FlashOutline->collapseAll();
        if (QTreeWidgetItem* node = FindNode(FlashOutline, vendor, chip)) {
            if (node->parent()) node->parent()->setExpanded(true);
            FlashOutline->setCurrentItem(node);
        }
    }
    if (click) FlashOutlineClick();
}

// Same as SelectFlashNode for the CPU tree; the click goes through the CPUOutlineClick callback
// when one is given.
void TBDMToBurnhaven::SelectCpuNode(const std::string& vendor, const std::string& chip, bool click) {
    {
        QSignalBlocker block(CPUOutline);
        CPUOutline->collapseAll();
        if (QTreeWidgetItem* node = FindNode(CPUOutline, vendor, chip)) {
            if (node->parent()) node->parent()->setExpanded(true);
            CPUOutline->setCurrentItem(node);
        }
    }
    if (click) CPUOutlineClick();
}

// Stops the timer before disconnecting, so no tick runs against a link that is being closed.
void TBDMToBurnhaven::closeEvent(QCloseEvent* event) {
    SequenceTimer->stop();
    link_.DisconnectFromDll();
    event->accept();
}

// ---- Showing the state ----

void TBDMToBurnhaven::ShowState() {
    ShowProgramPage();
    ShowFlashPage();
    ShowCpuPage();
    ShowButtons();
    ShowMenus();
    ShowPages();
    ShowScanChainPage();
    SelectWrongCell();
    setWindowTitle(Q(state_.form.WindowCaption));
    if (SequenceTimer->interval() != state_.SequenceTimerInterval)
        SequenceTimer->setInterval(state_.SequenceTimerInterval);
}

// Shows the Program page. The label shows the full path of the board file. The address edits are
// sized for AddressDigits: 4 address bytes give 8 digits.
void TBDMToBurnhaven::ShowProgramPage() {
    const FormFields& f = state_.form;
    CurrentConfigLabel->setText(Q(f.CurrentConfigGroupBox));
    SetText(CPUTypeEdit, f.CPUTypeEdit);
    SetText(FlashDeviceEdit, f.FlashDeviceEdit);
    SetText(TargetRamStartEdit, f.TargetRamStartEdit);
    SetText(FlashStartAddressEdit, f.FlashStartAddressEdit);
    SetText(FlashWidthEdit, f.FlashWidthEdit);
    SetText(FlashChipsPerSectorEdit, f.FlashChipsPerSectorEdit);
    SetText(edMiniIcache, f.edMiniIcache);
    lblMiniIcache->setVisible(f.MiniIcacheVisible);
    edMiniIcache->setVisible(f.MiniIcacheVisible);
    TargetRamStartsAtLabel->setVisible(f.TargetRamStartVisible);
    TargetRamStartEdit->setVisible(f.TargetRamStartVisible);
    for (QLineEdit* edit : {TargetRamStartEdit, FlashStartAddressEdit, edMiniIcache})
        bh::FitAddressEdit(*edit, state_.AddressDigits());
}

// Shows the Flash page. The sector grid has no minimum, so it has exactly as many rows as the
// state.
void TBDMToBurnhaven::ShowFlashPage() {
    const FormFields& f = state_.form;
    SetText(FlashStartsAtEdit, f.FlashStartsAtEdit);
    bh::FitAddressEdit(*FlashStartsAtEdit, state_.AddressDigits());
    SetCombo(FlashWidthComboBox, f.FlashWidthItems, f.FlashWidthComboBox);
    SetCombo(FlashChipsPerSectorComboBox, f.FlashChipsPerSectorItems, f.FlashChipsPerSectorComboBox);
    {
        QSignalBlocker block(LittleEndianCheckBox);
        LittleEndianCheckBox->setEnabled(f.LittleEndianCheckBoxEnabled);
        LittleEndianCheckBox->setChecked(f.LittleEndianCheckBox);
    }
    FillGrid(FlashSectorGrid, {}, state_.sector_grid);
}

// Shows the CPU page. After each fill, the name and default columns are locked again, because
// FillGrid may create new items that are editable by default. The TLB headers are padded to five;
// an empty `tlb_headers` leaves them blank.
void TBDMToBurnhaven::ShowCpuPage() {
    const FormFields& f = state_.form;
    SetCombo(CpuEndianComboBox, f.CpuEndianItems, f.CpuEndianComboBox);
    CpuPageSimLabel->setText(Q(f.CpuPageSimLabel));
    {
        QSignalBlocker block(xbMultiTarget);
        xbMultiTarget->setEnabled(f.xbMultiTargetEnabled);
        xbMultiTarget->setChecked(f.xbMultiTarget);
    }
    FillGrid(CPURegistersGrid, {}, state_.cpu_register_grid);
    {
        // Name and default are fixed; only the value column is edited.
        QSignalBlocker block(CPURegistersGrid);
        for (int r = 0; r < CPURegistersGrid->rowCount(); ++r)
            for (int c = 0; c < 2; ++c)
                if (QTableWidgetItem* item = CPURegistersGrid->item(r, c))
                    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
    FillGrid(WriteToMemoryGrid, {}, state_.memory_grid, 399);
    QStringList headers;
    for (int c = 0; c < 5; ++c)
        headers << (c < static_cast<int>(state_.tlb_headers.size()) ? Q(state_.tlb_headers[static_cast<size_t>(c)])
                                                                    : QString());
    FillGrid(sgTLBEntries, headers, state_.tlb_current_grid);
    FillGrid(sgSetTLB, headers, state_.tlb_set_grid, 64);
}

// Takes the wrong cell and clears it at once, so it is selected only once. A cell outside the
// grid's current size is ignored. Focus moves only when the grid is visible, because its page may
// not be shown.
void TBDMToBurnhaven::SelectWrongCell() {
    const GridCell cell = state_.wrong_cell;
    state_.wrong_cell = GridCell{};
    QTableWidget* grid = cell.grid == GridId::Registers ? CPURegistersGrid
                         : cell.grid == GridId::Memory  ? WriteToMemoryGrid
                         : cell.grid == GridId::TlbSet  ? sgSetTLB
                                                        : nullptr;
    if (!grid || cell.row < 0 || cell.row >= grid->rowCount() || cell.column < 0 || cell.column >= grid->columnCount())
        return;
    grid->setCurrentCell(cell.row, cell.column);
    grid->scrollTo(grid->model()->index(cell.row, cell.column));
    if (grid->isVisible()) grid->setFocus();
}

// The tuples hold pointers to the reason strings. A button that is enabled shows no tooltip or
// status tip; a disabled one shows its reason, which may be empty.
void TBDMToBurnhaven::ShowButtons() {
    const ButtonStates& b = state_.form.buttons;
    ProgramFlashBtn->setEnabled(b.ProgramFlashBtn);
    VerifyBtn->setEnabled(b.VerifyBtn);
    EraseFlashBtn->setEnabled(b.EraseFlashBtn);
    BlankCheckBtn->setEnabled(b.BlankCheckBtn);
    ChecksumBtn->setEnabled(b.ChecksumBtn);
    FillBtn->setEnabled(b.FillBtn);
    // A tool button that does not serve the chosen flash says why.
    for (auto [button, on, why] : {std::tuple{FillBtn, b.FillBtn, &b.FillWhyNot},
                                   std::tuple{FlashIDsBtn, b.FlashIDsBtn, &b.FlashIDsWhyNot},
                                   std::tuple{ProtectBtn, b.ProtectBtn, &b.ProtectWhyNot}}) {
        const QString tip = on ? QString() : Q(*why);
        button->setToolTip(tip);
        button->setStatusTip(tip);
    }
    ProtectBtn->setEnabled(b.ProtectBtn);
    UploadFlashBtn->setEnabled(b.UploadFlashBtn);
    TargetMemoryBtn->setEnabled(b.TargetMemoryBtn);
    FlashIDsBtn->setEnabled(b.FlashIDsBtn);
    ResetTargetBtn->setEnabled(b.ResetTargetBtn);
}

void TBDMToBurnhaven::ShowMenus() {
    DollarHexPrefix->setChecked(state_.form.DollarHexPrefixChecked);
    N0x1->setChecked(state_.form.N0x1Checked);
}

// Matches the list's length to ChainItems by removing items from the top or adding blank ones at
// the end, then rewrites every text and check mark. Example: 3 items shown and 2 in the state:
// item 0 is removed, then rows 0 and 1 get the state's texts. Only row `ScanChainActiveCpu` is
// checked, and a selected device of -1 clears the current row.
void TBDMToBurnhaven::ShowScanChainPage() {
    const std::vector<std::string> items = ChainItems(state_);
    {
        QSignalBlocker block(lbScanChainDevices);
        while (lbScanChainDevices->count() > static_cast<int>(items.size())) delete lbScanChainDevices->takeItem(0);
        while (lbScanChainDevices->count() < static_cast<int>(items.size())) lbScanChainDevices->addItem(QString());
        for (int i = 0; i < lbScanChainDevices->count(); ++i) {
            QListWidgetItem* item = lbScanChainDevices->item(i);
            item->setText(Q(items[static_cast<size_t>(i)]));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(i == state_.ScanChainActiveCpu ? Qt::Checked : Qt::Unchecked);
        }
        lbScanChainDevices->setCurrentRow(state_.SelectedChainDevice);
    }
    const ChainEditorFields& e = state_.form.chain;
    cbManufacturer->setEnabled(e.ManufacturerEnabled);
    SetCombo(cbManufacturer, state_.manufacturers, e.Manufacturer);
    cbChip->setEnabled(e.ChipEnabled);
    SetCombo(cbChip, e.ChipItems, e.Chip);
    edIRLength->setEnabled(e.LengthsEnabled);
    edBypass->setEnabled(e.LengthsEnabled);
    SetText(edIRLength, e.IRLength);
    SetText(edBypass, e.Bypass);
    {
        QSignalBlocker block(xbProgram);
        xbProgram->setEnabled(e.ProgramEnabled);
        xbProgram->setChecked(e.Program);
    }
    btnRemove->setEnabled(e.RemoveEnabled);
}

// A hidden tab is also disabled. The current page is tracked only after the constructor started
// tracking it: if hiding moved the tab widget to another page, the next real change then reports
// the right page as the one being left, and no exit or PageChanging check runs for this move.
void TBDMToBurnhaven::ShowPages() {
    int tlb = ProgramPage->indexOf(tsTLB);
    int chain = ProgramPage->indexOf(tsMultiTarget);
    QSignalBlocker block(ProgramPage);
    ProgramPage->setTabVisible(tlb, state_.form.tsTLBVisible);
    ProgramPage->setTabEnabled(tlb, state_.form.tsTLBVisible);
    ProgramPage->setTabVisible(chain, state_.form.tsMultiTargetVisible);
    ProgramPage->setTabEnabled(chain, state_.form.tsMultiTargetVisible);
    // Hiding the page shown moves to another one without a page change event.
    if (current_page_) current_page_ = ProgramPage->currentWidget();
}

}  // namespace bh
