#pragma once
// The main window's board-file menu items and page editors: File > Open and Save of
// .kvr files (through the file chooser seam), the board file read at start-up, the
// checks before leaving the CPU and TLB pages and their page exits.
class TTargetComm;

namespace bh {

struct MainWindowHandlers;

// Installs the handlers, working through `comm` (the process-wide TargetComm in the
// program).
void InstallBoardFileHandlers(MainWindowHandlers& handlers, TTargetComm& comm);

}  // namespace bh
