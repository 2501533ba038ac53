#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <cstring>

#include "app/BoardFileWindow.h"
#include "app/CpuSelect.h"
#include "app/Launchers.h"
#include "app/MainWindow.h"
#include "app/MenuHandlers.h"
#include "app/ProcessObjects.h"
#include "platform/AtomicFile.h"
#include "ui/Application.h"
#include "ui/UiSeams.h"
#include "ui/WindowFit.h"
#include "target/TargtCom.h"

int main(int argc, char** argv) {
    // A save past a file-size limit fails with its reason; the program runs on.
    bh::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    bh::ConfigureApplication();
    // Scripted runs (BURNHAVEN_MESSAGES=stderr) get the messages on stderr instead of boxes.
    const char* messages = std::getenv("BURNHAVEN_MESSAGES");
    if (!messages || std::strcmp(messages, "stderr") != 0) bh::InstallQtMessageSink();

    // The description files, the settings file and the driver library lie beside the program,
    // or, installed, in ../share/burnhaven, the configuration directory and ../lib/burnhaven.
    const std::string program_dir = QDir(QCoreApplication::applicationDirPath()).absolutePath().toStdString();

    bh::CreateProcessObjects();
    bh::TargetCommBinder link;
    bh::MainWindowHandlers handlers;
    bh::InstallLaunchers(handlers);
    bh::InstallMenuHandlers(handlers);
    handlers.CPUOutlineClick = [](bh::TBDMToBurnhaven& w, const std::string& vendor, const std::string& chip) {
        if (!chip.empty()) bh::CPUOutlineClick(w.State(), *TargetComm, vendor, chip);
    };
    handlers.TargetRamStartEditExit = [](bh::TBDMToBurnhaven& w) { return !bh::TargetRamStartEditExit(w.State()); };
    bh::InstallBoardFileHandlers(handlers, *TargetComm);
    bh::TBDMToBurnhaven window(program_dir, link, handlers);
    if (window.StartupFailed()) return bh::kExitMissingFile;
    bh::FitToScreen(window);
    window.show();
    return app.exec();
}
