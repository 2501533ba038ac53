#pragma once
// The main window TBDMToBurnhaven: builds the widgets, forwards the user's actions to
// the logic on MainState (app/MainLogic.h and the modules of the later pages) and
// shows the state again afterwards. Programmatic changes never run the handlers: only
// user-driven signals are connected, and the widgets are set with signals blocked.
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "app/MainLogic.h"
#include "app/MainState.h"
#include "ui/LeaveChecks.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace bh {

class TBDMToBurnhaven;

// Handlers of the pages and dialogs built in other modules. The window runs each one
// guarded when its control is used (a null handler leaves the control without effect)
// and shows the state afterwards.
struct MainWindowHandlers {
    // CPU tree click with the chip's vendor and chip texts (empty chip: vendor node).
    std::function<void(TBDMToBurnhaven&, const std::string& vendor, const std::string& chip)>
        CPUOutlineClick;
    // The RAM start edit left (or Return in it): false when it showed a message.
    std::function<bool(TBDMToBurnhaven&)> TargetRamStartEditExit;
    std::function<void(TBDMToBurnhaven&)> OpenConfigFile;    // File > Open .Kvr File ...
    std::function<void(TBDMToBurnhaven&)> SaveConfigFile;    // File > Save .Kvr File ...
    std::function<void(TBDMToBurnhaven&, const std::string&)> ReadConfigFile;  // start-up
    // Shows the communications dialog on `edited` (a copy of the link settings);
    // returns true when it was closed with OK.
    std::function<bool(TBDMToBurnhaven&, LinkSettings& edited)> CommunicationsDialog;
    std::function<void(TBDMToBurnhaven&)> TargetSpecificSettings;
    std::function<void(TBDMToBurnhaven&)> Help;
    std::function<void(TBDMToBurnhaven&)> UsersManual;
    std::function<void(TBDMToBurnhaven&)> About;
    // Operation buttons.
    std::function<void(TBDMToBurnhaven&)> ProgramFlashBtnClick, VerifyBtnClick, EraseFlashBtnClick,
        BlankCheckBtnClick, ChecksumBtnClick, FillBtnClick, ProtectBtnClick, UploadFlashBtnClick,
        TargetMemoryBtnClick, FlashIDsBtnClick, ResetTargetBtnClick;
    // SequenceTimer tick (serves the busy operation dialog).
    std::function<void(TBDMToBurnhaven&)> SequenceTimerTimer;
    // Page exits and the check before leaving the CPU or TLB page (false keeps the page).
    std::function<void(TBDMToBurnhaven&)> CPUPageExit, TLBPageExit;
    std::function<bool(TBDMToBurnhaven&, QWidget* leaving)> PageChanging;
    // Scan Chain page: Add, Insert and Modify (they may choose the active device's CPU).
    std::function<void(TBDMToBurnhaven&)> btnAddClick, btnInsertClick, btnModifyClick;
    std::function<void(TBDMToBurnhaven&)> btnRemoveClick;  // without one: ChainRemoveClick alone
    // TLB Entries page: "Get Current TLB Entries" (reads the target).
    std::function<void(TBDMToBurnhaven&)> btnUpdateTLBClick;
};

class TBDMToBurnhaven : public QMainWindow {
    Q_OBJECT
public:
    // Builds the widgets and runs the start-up on `program_dir` (the directory holding
    // cpu.ini, flash.ini and burnhaven.ini). When a description file is missing the
    // message has been shown and StartupFailed() is true; the window must not be used.
    TBDMToBurnhaven(const std::string& program_dir, LinkBinder& link,
                    MainWindowHandlers handlers = {}, QWidget* parent = nullptr);
    ~TBDMToBurnhaven() override;

    bool StartupFailed() const { return startup_.result != StartupResult::Ok; }
    const StartupOutcome& Startup() const { return startup_; }

    MainState& State() { return state_; }
    const MainState& State() const { return state_; }
    SettingsFile& Settings() { return *settings_; }
    LinkBinder& Link() { return link_; }
    MainWindowHandlers& Handlers() { return handlers_; }

    // Shows the whole state in the widgets (signals blocked).
    void ShowState();

    // Selects the chip node (or the vendor node when `chip` is empty) of a tree and
    // runs the click handler unless `click` is false (the state already holds the choice).
    void SelectFlashNode(const std::string& vendor, const std::string& chip, bool click = true);
    void SelectCpuNode(const std::string& vendor, const std::string& chip, bool click = true);

    // Handlers (public so that tests and the other modules can run them).
    void FlashOutlineClick();
    void CPUOutlineClick();
    // False when the typed start was refused (after its message).
    bool FlashStartsAtEditExit();
    void FlashWidthComboBoxChange();
    void FlashChipsPerSectorComboBoxChange();
    void FlashEEPROMPageExit();
    void ProgramPageChange();
    void DollarHexPrefixClick();
    void N0x1Click();
    void Communications1Click();
    void DefaultFileTypeClick(const std::string& extension);

    // ---- Widgets, named as the handlers refer to them ----
    QTabWidget* ProgramPage = nullptr;
    QWidget* MainTabSheet = nullptr;
    QWidget* CPUPage = nullptr;
    QWidget* FlashEEPROMPage = nullptr;
    QWidget* tsTLB = nullptr;
    QWidget* tsMultiTarget = nullptr;
    QTimer* SequenceTimer = nullptr;

    // Program page.
    QGroupBox* CurrentConfigGroupBox = nullptr;
    QLabel* CurrentConfigLabel = nullptr;
    QLineEdit* CPUTypeEdit = nullptr;
    QLineEdit* FlashDeviceEdit = nullptr;
    QLabel* TargetRamStartsAtLabel = nullptr;
    QLineEdit* TargetRamStartEdit = nullptr;
    QLineEdit* FlashStartAddressEdit = nullptr;
    QLineEdit* FlashWidthEdit = nullptr;
    QLineEdit* FlashChipsPerSectorEdit = nullptr;
    QLabel* lblMiniIcache = nullptr;
    QLineEdit* edMiniIcache = nullptr;
    QPushButton* ProgramFlashBtn = nullptr;
    QPushButton* VerifyBtn = nullptr;
    QPushButton* EraseFlashBtn = nullptr;
    QPushButton* BlankCheckBtn = nullptr;
    QPushButton* ChecksumBtn = nullptr;
    QPushButton* FillBtn = nullptr;
    QPushButton* ProtectBtn = nullptr;
    QPushButton* UploadFlashBtn = nullptr;
    QPushButton* TargetMemoryBtn = nullptr;
    QPushButton* FlashIDsBtn = nullptr;
    QPushButton* ResetTargetBtn = nullptr;

    // CPU page.
    QTreeWidget* CPUOutline = nullptr;
    QLabel* CpuPageSimLabel = nullptr;
    QTableWidget* CPURegistersGrid = nullptr;
    QTableWidget* WriteToMemoryGrid = nullptr;
    QComboBox* CpuEndianComboBox = nullptr;
    QCheckBox* xbMultiTarget = nullptr;

    // Flash page.
    QTreeWidget* FlashOutline = nullptr;
    QLineEdit* FlashStartsAtEdit = nullptr;
    QComboBox* FlashWidthComboBox = nullptr;
    QComboBox* FlashChipsPerSectorComboBox = nullptr;
    QCheckBox* LittleEndianCheckBox = nullptr;
    QTableWidget* FlashSectorGrid = nullptr;

    // TLB page.
    QTableWidget* sgTLBEntries = nullptr;
    QTableWidget* sgSetTLB = nullptr;
    QPushButton* btnUpdateTLB = nullptr;
    QPushButton* btnAddTLB = nullptr;

    // Scan Chain page.
    QListWidget* lbScanChainDevices = nullptr;
    QGroupBox* gbDeviceProps = nullptr;
    QComboBox* cbManufacturer = nullptr;
    QComboBox* cbChip = nullptr;
    QLineEdit* edIRLength = nullptr;
    QLineEdit* edBypass = nullptr;
    QCheckBox* xbProgram = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnInsert = nullptr;
    QPushButton* btnRemove = nullptr;
    QPushButton* btnModify = nullptr;

    // Menus.
    QAction* OpenConfigFile = nullptr;
    QAction* SaveConfigFile = nullptr;
    QAction* Communications1 = nullptr;
    QAction* TargetSpecific1 = nullptr;
    QAction* DollarHexPrefix = nullptr;
    QAction* N0x1 = nullptr;
    QAction* s19 = nullptr;
    QAction* elf = nullptr;
    QAction* hex = nullptr;
    QAction* rwregs1 = nullptr;
    QAction* Help1 = nullptr;
    QAction* UsersManual1 = nullptr;
    QAction* About1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildWidgets();
    QWidget* BuildProgramPage();
    QWidget* BuildCpuPage();
    QWidget* BuildFlashPage();
    QWidget* BuildTlbPage();
    QWidget* BuildScanChainPage();
    void BuildMenus();
    void ConnectSignals();
    void FillTrees();
    void ShowProgramPage();
    void ShowFlashPage();
    void ShowCpuPage();
    void ShowButtons();
    void ShowMenus();
    void ShowPages();
    void ShowScanChainPage();
    // Makes the cell a refused check named (`wrong_cell`) its grid's current cell.
    void SelectWrongCell();
    // Runs a handler installed by another module, guarded, then shows the state.
    template <class F>
    void RunGuarded(F&& body);

    MainState state_;
    LinkBinder& link_;
    MainWindowHandlers handlers_;
    std::unique_ptr<SettingsFile> settings_;
    StartupOutcome startup_;
    QWidget* current_page_ = nullptr;
    // The edits checked when they are left (declared last: goes first).
    TLeaveChecks leave_checks_;
};

// Fills a grid: header row texts and data rows (cells beyond a row's size are emptied).
void FillGrid(QTableWidget* grid, const QStringList& headers, const GridRows& rows, int min_rows = 0);

}  // namespace bh
