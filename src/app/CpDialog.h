#pragma once
// The communications settings dialog THostToTargetComm ("Host To Target
// Communications"): the method, port, Ethernet address and port, serial baud rate and
// debug clock divisor. The control states live in CommDialogState, which the handlers
// below change and the tests drive directly; the QDialog only mirrors it.
#include <string>
#include <vector>

#include "app/MainState.h"

class QWidget;

namespace bh {

struct ComboState {
    std::vector<std::string> items;
    int index = -1;     // selected entry, -1 none
    std::string text;   // shown text (an editable list may show a text it does not hold)
    bool enabled = true;
    void Fill(std::vector<std::string> entries, int select);
    void Select(int i);
};

struct EditState {
    std::string text;
    bool enabled = true;
};

struct CommDialogState {
    LinkSettings fields;  // the dialog's copies of the main window's link settings
    int os_major = 6;
    ComboState method, port, baud, speed;
    EditState ip_address, ip_port;
    std::string debug_clock_label;
    enum class Focus { None, Speed, IPAddress, IPPort, Port, Method } focus = Focus::None;
};

// Major version of the operating system as the dialog sees it. Parallel and serial
// methods are offered only on 5 or lower; this desktop counts as a newer system.
int HostMajorVersion();

// The method names offered for an operating-system major version, in list order.
std::vector<std::string> OfferedCommMethods(int os_major);
// The eight speed texts of a method, empty for a method without a speed list.
std::vector<std::string> CommSpeedList(const std::string& method);

// A method the program knows: one of the table (with a clock list), or an older name
// a settings file may hold.
bool KnownCommMethod(const std::string& method);
std::string UnknownCommMethodText(const std::string& method);

void CommFormCreate(CommDialogState& s, const LinkSettings& link, int os_major);
void UpdateCommSettings(CommDialogState& s);
// The user picked `method` in the method list.
void CommMethodComboBoxChange(CommDialogState& s, const std::string& method);
// Validates the controls and computes the interface code. A method without a clock
// list (a typed name) is refused ("Invalid Comm Method '...'. ..."). On success the new settings
// are in `out` and true is returned; otherwise the message has been shown, `focus`
// names the control to fix and `out` is untouched. Every refusal of the IP address
// (not four numbers from 0 to 255) is "Invalid IP Address. ...".
bool CommOkButtonClick(CommDialogState& s, LinkSettings& out);

// Shows the dialog modally on `edited` (through the modal-runner seam); true after OK.
bool RunCommunicationsDialog(QWidget* parent, LinkSettings& edited);

}  // namespace bh
