#pragma once
// The Configuration and Help menu handlers: communications settings, target-specific
// settings, help contents, the user's manual and the about box.
namespace bh {

struct MainWindowHandlers;

void InstallMenuHandlers(MainWindowHandlers& handlers);

}  // namespace bh
