/*
 * Connects the main window's board-file menu commands, scan-chain buttons, TLB read-back button
 * and page-exit checks to the board-file, chain and page functions. Each handler works on the
 * window's MainState and the TTargetComm given at installation. When a file read, file open or
 * chain action succeeds, the CPU and flash trees are reselected to match the new state.
 */
#include "app/BoardFileWindow.h"

#include "app/BoardFile.h"
#include "app/MainWindow.h"
#include "app/PageEditors.h"
#include "app/ScanChain.h"
#include "app/TlbReadBack.h"
#include "target/Probe.h"
#include "ui/UiSeams.h"

namespace bh {
namespace {

// The trees show the choice a board file made, without running their handlers again.
void ShowChoice(TBDMToBurnhaven& w) {
    const MainState& s = w.State();
    if (s.cpu_chosen) w.SelectCpuNode(s.CpuVendorName(), s.CpuChipName(), false);
    if (s.flash_chosen) w.SelectFlashNode(s.FlashVendorName(), s.FlashChipName(), false);
}

}  // namespace

void InstallBoardFileHandlers(MainWindowHandlers& handlers, TTargetComm& comm) {
    // The handlers capture this pointer, so the TTargetComm must outlive them.
    TTargetComm* link = &comm;
    handlers.ReadConfigFile = [link](TBDMToBurnhaven& w, const std::string& path) {
        if (ReadConfigFile(w.State(), *link, path)) ShowChoice(w);
    };
    handlers.OpenConfigFile = [link](TBDMToBurnhaven& w) {
        FileRequest request;
        request.caption = "Open";
        request.filter = "Configuration Files|*.kvr;*.KVR";
        request.directory = ConfigFileInitialDirectory(w.State(), w.Settings());
        const std::string path = Files().OpenFileName(&w, request);
        if (OpenConfigFile(w.State(), *link, w.Settings(), path)) ShowChoice(w);
    };
    handlers.SaveConfigFile = [link](TBDMToBurnhaven& w) {
        FileRequest request;
        request.caption = "Save";
        request.filter = "ConfigurationFile|*.kvr";
        request.fileName = w.State().form.CurrentConfigGroupBox;
        std::string path = Files().SaveFileName(&w, request);
        // An empty name from the save dialog ends the save with nothing written.
        if (path.empty()) return;
        // The default extension.
        const size_t slash = path.find_last_of('/');
        // Only a dot after the last slash counts, so "/a.dir/board" becomes "/a.dir/board.kvr",
        // while "/a/board.bak" is kept as it is.
        if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) path += ".kvr";
        // The result is not used because SaveConfigFile shows its own failure messages.
        SaveConfigFile(w.State(), *link, w.Settings(), path);
    };
    // The chain editor may make a device's CPU the CPU page's choice.
    auto chain = [link](bool (*action)(MainState&, TTargetComm&)) {
        // The trees are reselected only when the chain action returns true.
        return [link, action](TBDMToBurnhaven& w) {
            if (action(w.State(), *link)) ShowChoice(w);
        };
    };
    handlers.btnAddClick = chain(&ChainAddClick);
    handlers.btnInsertClick = chain(&ChainInsertClick);
    handlers.btnModifyClick = chain(&ChainModifyClick);
    handlers.btnRemoveClick = [link](TBDMToBurnhaven& w) {
        ChainRemoveClick(w.State());
        // Removing a device returns nothing, so FollowActiveChainCpu decides whether the trees
        // must be reselected.
        if (FollowActiveChainCpu(w.State(), *link)) ShowChoice(w);
    };
    handlers.btnUpdateTLBClick = [link](TBDMToBurnhaven& w) {
        // Nothing is read when no FlashProbe is set.
        if (FlashProbe) ReadCurrentTlbEntries(w.State(), *link, *FlashProbe);
    };
    handlers.CPUPageExit = [](TBDMToBurnhaven& w) { CPUPageExit(w.State()); };
    handlers.TLBPageExit = [](TBDMToBurnhaven& w) { TLBPageExit(w.State()); };
    handlers.PageChanging = [](TBDMToBurnhaven& w, QWidget* leaving) {
        // Only the CPU and TLB pages have checks; leaving any other page is allowed.
        if (leaving == w.CPUPage) return CheckCpuPage(w.State());
        if (leaving == w.tsTLB) return CheckTlbPage(w.State());
        return true;
    };
}

}  // namespace bh
