/*
 * Fills the communications, target-specific settings, help, user's manual and about entries of
 * MainWindowHandlers with lambdas that hand the window, its MainState or its home directory to
 * functions of other modules.
 */
#include "app/MenuHandlers.h"

#include "app/CpDialog.h"
#include "app/MainWindow.h"
#include "app/TS_Settings.h"
#include "app/helpFlash.h"

namespace bh {

void InstallMenuHandlers(MainWindowHandlers& handlers) {
    handlers.CommunicationsDialog = [](TBDMToBurnhaven& w, LinkSettings& edited) {
        return RunCommunicationsDialog(&w, edited);
    };
    handlers.TargetSpecificSettings = [](TBDMToBurnhaven& w) { mTSMnuClick(&w, w.State()); };
    handlers.Help = [](TBDMToBurnhaven& w) { ShowHelpWindow(&w); };
    handlers.UsersManual = [](TBDMToBurnhaven& w) { OpenUsersManual(w.State().home_directory); };
    handlers.About = [](TBDMToBurnhaven& w) { ShowAboutBox(&w); };
}

}  // namespace bh
