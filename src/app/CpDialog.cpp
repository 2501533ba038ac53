/*
 * Keeps the communications dialog's logic in plain functions over CommDialogState, with a QDialog
 * that only mirrors that state. CommFormCreate loads the state from saved LinkSettings and picks
 * list entries from the stored port code and clock divisor. CommMethodComboBoxChange enables the
 * controls a newly picked method needs and refills its port and speed lists. CommOkButtonClick
 * validates the controls and turns a port name back into a numeric CommPortId. Around every
 * handler, the dialog copies its widgets into the state (Read) and then repaints them from it
 * (Show).
 */
#include "app/CpDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/Convert.h"
#include "platform/Guard.h"
#include "platform/Messages.h"
#include "ui/UiSeams.h"

namespace bh {

// The selection is applied after the items are replaced, so an index outside the new list clears
// both index and text.
void ComboState::Fill(std::vector<std::string> entries, int select) {
    items = std::move(entries);
    Select(select);
}

// Select(2) on {"COM1","COM2","COM3"} gives index 2 and text "COM3". Select(-1) or Select(3) gives
// index -1 and empty text.
void ComboState::Select(int i) {
    if (i >= 0 && i < static_cast<int>(items.size())) {
        index = i;
        text = items[static_cast<size_t>(i)];
    } else {
        index = -1;
        text.clear();
    }
}

namespace {

// Entry i of each speed table stands for clock divisor i + 1, which CommFormCreate and
// CommOkButtonClick both rely on.
const std::vector<std::string> kSpeedA = {"1 : 380 KHz", "2 : 200 KHz", "3 : 140 KHz", "4 : 100 KHz",
                                          "5 :  80 KHz", "6 :  68 KHz", "7 :  58 KHz", "8 :   4 KHz"};
const std::vector<std::string> kSpeedB = {"1 : 8.0 MHz", "2 : 4.0 MHz", "3 : 2.0 MHz", "4 : 1.0 MHz",
                                          "5 : 500 KHz", "6 : 125 KHz", "7 :  60 KHz", "8 :  30 KHz"};
const std::vector<std::string> kSpeedC = {"1 :  18 MHz", "2 : 9.0 MHz", "3 : 5.0 MHz", "4 : 4.5 MHz",
                                          "5 : 2.0 MHz", "6 : 1.0 MHz", "7 : 500 KHz", "8 : 4.5 KHz"};
const std::vector<std::string> kSpeedD = {"1 :  24 MHz", "2 :  12 MHz", "3 : 8.0 MHz", "4 : 6.5 MHz",
                                          "5 : 4.8 MHz", "6 : 4.0 MHz", "7 : 3.5 MHz", "8 :  75 KHz"};

constexpr const char* kDebugClockLabel = "Debug Port Clock Rate : ";

// Ports("LPT", 1, 3) gives {"LPT1", "LPT2", "LPT3"}; the last number is included.
std::vector<std::string> Ports(const std::string& prefix, int first, int last) {
    std::vector<std::string> out;
    for (int n = first; n <= last; ++n) out.push_back(prefix + std::to_string(n));
    return out;
}
std::vector<std::string> LptPorts() { return Ports("LPT", 1, 3); }
std::vector<std::string> ComPorts() { return Ports("COM", 1, 4); }
std::vector<std::string> UsbPorts() { return Ports("USB", 0, 15); }

bool IsOneOf(const std::string& s, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

bool IsEthernet(const std::string& m) { return IsOneOf(m, {"Corvex Ethernet", "Korvane Ethernet"}); }

// Turns off the four controls that depend on the method. The method and speed lists are left
// enabled, and each caller re-enables what its method needs.
void DisableOptionalControls(CommDialogState& s) {
    s.port.enabled = false;
    s.ip_address.enabled = false;
    s.baud.enabled = false;
    s.ip_port.enabled = false;
}

// The number in a port name ("LPT2" -> 2, "USB12" -> 12); -1 when it has none.
int PortNumber(const std::string& name) {
    // Counts back over the trailing digits. A name with no digits, such as "LPT", or with more
    // than three trailing digits gives -1.
    size_t i = name.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
    if (i == name.size() || name.size() - i > 3) return -1;
    return std::stoi(name.substr(i));
}

// One part of a dotted address: decimal digits only, else the conversion's error.
// One part of an IP address: 0 to 255 in decimal digits; nullopt for anything else
// (an empty part, letters, a number past 255).
std::optional<int> AddressPart(const std::string& part) {
    if (part.empty() || part.size() > 10 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    const int value = std::stoi(part);
    if (value > 255) return std::nullopt;
    return value;
}

}  // namespace

// Fixed at 6, so only the Ethernet and USB methods are ever offered.
int HostMajorVersion() { return 6; }

// os_major 6 gives {"Corvex Ethernet", "USB"}. os_major 5 gives seven names, with Ethernet third
// and USB last.
std::vector<std::string> OfferedCommMethods(int os_major) {
    std::vector<std::string> out;
    bool old = os_major <= 5;
    if (old) {
        out.push_back("Tamblet Parallel");
        out.push_back("Osprel Parallel");
    }
    out.push_back("Corvex Ethernet");
    if (old) {
        out.push_back("Corvex Serial");
        out.push_back("Corvex Parallel");
        out.push_back("Skerrow");
    }
    out.push_back("USB");
    return out;
}

std::vector<std::string> CommSpeedList(const std::string& m) {
    if (m == "Tamblet Parallel") return kSpeedA;
    if (IsOneOf(m, {"Osprel Parallel", "Skerrow"})) return kSpeedB;
    if (IsOneOf(m, {"Corvex Ethernet", "Corvex Serial", "Corvex Parallel", "Korvane Ethernet"})) return kSpeedC;
    if (m == "USB") return kSpeedD;
    return {};
}

std::string UnknownCommMethodText(const std::string& method) {
    return "Invalid Comm Method '" + method + "'. Please select a method from the list.";
}

// The older names count as known here, yet they have no speed list, so CommOkButtonClick still
// refuses them.
bool KnownCommMethod(const std::string& m) {
    return !CommSpeedList(m).empty() || IsOneOf(m, {"Tamblet/Parallel", "Osprel", "Mavrint", "Pellwyn"});
}

void UpdateCommSettings(CommDialogState& s) {
    std::vector<std::string> list = CommSpeedList(s.method.text);
    // A method without a speed list leaves the previous speed entries and selection in place. A
    // method with one resets the selection to the first entry.
    if (!list.empty()) s.speed.Fill(std::move(list), 0);
}

void CommFormCreate(CommDialogState& s, const LinkSettings& link, int os_major) {
    // Resets every control state first, so nothing from an earlier use of `s` survives.
    s = CommDialogState{};
    s.fields = link;
    s.os_major = os_major;
    s.method.text = link.CommMethod;
    s.ip_address.text = link.IPAddress;
    s.ip_port.text = link.IPPort;
    s.baud.items = {"9600", "19200", "38400", "115200"};
    auto baud = std::find(s.baud.items.begin(), s.baud.items.end(), link.BaudRate);
    s.baud.index = baud == s.baud.items.end() ? -1 : static_cast<int>(baud - s.baud.items.begin());
    s.baud.text = link.BaudRate;
    s.debug_clock_label = kDebugClockLabel;

    UpdateCommSettings(s);
    // The stored divisor picks the speed entry: divisor 3 selects index 2. Divisor 0 or one past 8
    // leaves no selection, which the OK check then refuses.
    s.speed.Select(static_cast<int>(link.DebugClockDivisor) - 1);

    DisableOptionalControls(s);
    const std::string& m = link.CommMethod;
    const int code = link.CommPortId;
    // Parallel and serial port lists are filled only on systems of version 5 or lower. On newer
    // systems their port list stays empty and disabled.
    if (os_major <= 5) {
        if (m == "Corvex Serial") {
            s.baud.enabled = true;
            s.port.enabled = true;
            // COM1 has code 0xC1, so code 0xC2 selects index 1 ("COM2"). A code below 0xC1 gives a
            // negative index and no selection.
            s.port.Fill(ComPorts(), code - 0xC1);
        } else if (IsOneOf(m, {"Tamblet Parallel", "Tamblet/Parallel", "Osprel Parallel", "Osprel",
                               "Corvex Parallel", "Skerrow", "Mavrint"})) {
            s.port.enabled = true;
            // These first-port codes are the OK handler's port-0 bases plus one, so a saved code
            // round-trips to the same list entry.
            int first = m == "Corvex Parallel"                 ? 0xB1
                        : IsOneOf(m, {"Tamblet Parallel", "Tamblet/Parallel"}) ? 1
                                                                              : 0x61;
            s.port.Fill(LptPorts(), code - first);
        }
    }
    if (m == "USB") {
        s.baud.enabled = false;
        s.port.enabled = true;
        // USB ports start at code 0x30 for USB0: code 0x35 selects "USB5".
        s.port.Fill(UsbPorts(), code - 0x30);
        s.ip_address.enabled = false;
        s.ip_port.enabled = false;
        s.ip_port.text = " ";
    } else if (IsEthernet(m)) {
        s.ip_address.enabled = true;
        s.ip_port.enabled = true;
        s.fields.CommPortId = 0x40;
    }
    s.method.items = OfferedCommMethods(os_major);
    // Index stays -1 when the saved method is not offered. Its text is kept, so the editable list
    // still shows it.
    s.method.index = -1;
    for (size_t i = 0; i < s.method.items.size(); ++i)
        if (s.method.items[i] == m) s.method.index = static_cast<int>(i);
    s.method.text = m;
}

void CommMethodComboBoxChange(CommDialogState& s, const std::string& m) {
    s.method.text = m;
    DisableOptionalControls(s);
    // Every method here restarts at the first port, whatever port was chosen before. A typed name
    // matches no branch and leaves all optional controls disabled.
    if (IsOneOf(m, {"Tamblet Parallel", "Skerrow", "Osprel Parallel", "Corvex Parallel"})) {
        s.port.enabled = true;
        s.port.Fill(LptPorts(), 0);
    } else if (IsEthernet(m)) {
        s.ip_address.enabled = true;
        s.ip_port.enabled = true;
        // Ethernet starts at port "1000", the only IP port CommOkButtonClick accepts.
        s.ip_port.text = "1000";
        s.port.enabled = false;
        s.port.text.clear();
        s.port.index = -1;
    } else if (m == "Corvex Serial") {
        s.baud.enabled = true;
        s.port.enabled = true;
        s.port.Fill(ComPorts(), 0);
    } else if (m == "USB") {
        s.port.enabled = true;
        s.port.Fill(UsbPorts(), 0);
        s.ip_address.enabled = false;
        s.ip_port.enabled = false;
        s.ip_port.text = " ";
    }
    s.debug_clock_label = kDebugClockLabel;
    UpdateCommSettings(s);
}

bool CommOkButtonClick(CommDialogState& s, LinkSettings& out) {
    // Cleared first, so a focus request from an earlier refusal is not applied again.
    s.focus = CommDialogState::Focus::None;
    LinkSettings result = s.fields;
    // No speed selection means index -1, which gives divisor 0 and is refused below.
    int divisor = s.speed.index + 1;
    result.CommMethod = s.method.text;
    if (divisor < 1 || divisor > 8 || s.speed.items.empty()) {
        ShowMessage("Invalid Debug Port Speed. Please enter a value between 1 and 8");
        s.focus = CommDialogState::Focus::Speed;
        return false;
    }
    result.DebugClockDivisor = static_cast<uint16_t>(divisor);
    // Only a method of the table is taken: a typed name has no port code or clock list.
    if (CommSpeedList(s.method.text).empty()) {
        ShowMessage(UnknownCommMethodText(s.method.text));
        s.focus = CommDialogState::Focus::Method;
        return false;
    }

    const std::string& m = s.method.text;
    // Methods whose code is built from a port number, with the code of port 0.
    int base = -1;
    // Each base is the code of port 0 for its method. The port number is then added to it.
    if (m == "Tamblet Parallel") base = 0;
    else if (IsOneOf(m, {"Osprel Parallel", "Skerrow"})) base = 0x60;
    else if (m == "Corvex Serial") base = 0xC0;
    else if (m == "Corvex Parallel") base = 0xB0;
    else if (m == "USB") base = 0x30;
    if (base >= 0) {
        // "COM2" gives 2 and code 0xC2. "USB12" gives 12 and code 0x3C.
        int n = PortNumber(s.port.text);
        // USB allows ports 0 to 15, and the other methods allow 0 to 9.
        int limit = m == "USB" ? 15 : 9;
        if (n < 0 || n > limit) {
            ShowMessage("Invalid Comm Port. Please select a port.");
            s.focus = CommDialogState::Focus::Port;
            return false;
        }
        result.CommPortId = static_cast<uint8_t>(base + n);
    }
    if (m == "Corvex Serial") result.BaudRate = s.baud.text;

    if (IsEthernet(m)) {
        result.CommPortId = 0x40;
        const std::string& ip = s.ip_address.text;
        std::vector<std::string> parts;
        size_t from = 0;
        for (;;) {
            size_t dot = ip.find('.', from);
            parts.push_back(ip.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        auto invalid = [&] {
            ShowMessage("Invalid IP Address. Please re-enter a valid IP Address.");
            s.focus = CommDialogState::Focus::IPAddress;
            return false;
        };
        // Four dot-separated numbers, each 0 to 255: anything else (a part missing,
        // empty or not a number) gets the one message.
        if (parts.size() != 4) return invalid();
        for (const std::string& part : parts)
            if (!AddressPart(part)) return invalid();
        // The IP port must be exactly "1000"; even " 1000" is refused.
        if (s.ip_port.text != "1000") {
            ShowMessage("Invalid IP Port. Please enter a valid value, ie 1000.");
            s.focus = CommDialogState::Focus::IPPort;
            return false;
        }
        result.IPAddress = ip;
        result.IPPort = s.ip_port.text;
    }
    // `fields` and `out` are written only here, after every check has passed.
    s.fields = result;
    out = result;
    return true;
}

namespace {

class THostToTargetComm : public QDialog {
public:
    // The widgets are created without parents. Adding them to the layouts, whose root is given
    // `this`, places them in the dialog, which then owns them.
    THostToTargetComm(QWidget* parent, const LinkSettings& link) : QDialog(parent) {
        setObjectName("HostToTargetComm");
        setWindowTitle("Host To Target Communications");
        auto* form = new QFormLayout;
        CommMethodComboBox = Combo("CommMethodComboBox", true);
        CommPortComboBox = Combo("CommPortComboBox", false);
        BaudRateComboBox = Combo("BaudRateComboBox", false);
        cbDebugClockDivisor = Combo("cbDebugClockDivisor", false);
        IPAddressEdit = new QLineEdit;
        IPAddressEdit->setObjectName("IPAddressEdit");
        IPPortEdit = new QLineEdit;
        IPPortEdit->setObjectName("IPPortEdit");
        CommPortLabel = new QLabel("Comm Port :");
        IPAddressLabel = new QLabel("IP Address :");
        BaudRateLabel = new QLabel("Baud Rate :");
        IPPortLabel = new QLabel("Port :");
        Label2 = new QLabel;
        form->addRow(new QLabel("Comm Method :"), CommMethodComboBox);
        form->addRow(CommPortLabel, CommPortComboBox);
        form->addRow(IPAddressLabel, IPAddressEdit);
        form->addRow(IPPortLabel, IPPortEdit);
        form->addRow(BaudRateLabel, BaudRateComboBox);
        form->addRow(Label2, cbDebugClockDivisor);
        CommOkButton = new QPushButton("Ok");
        CommOkButton->setObjectName("CommOkButton");
        CommOkButton->setDefault(true);
        CancelBitButton = new QPushButton("Cancel");
        CancelBitButton->setObjectName("CancelBitButton");
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(CommOkButton);
        buttons->addWidget(CancelBitButton);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(form);
        layout->addLayout(buttons);

        // The state is built and shown before the signals are connected, so the first repaint runs
        // no handler.
        CommFormCreate(state, link, HostMajorVersion());
        Show();
        // textActivated fires only on a user pick. Read runs first, so the handler sees any edits
        // not yet copied into the state.
        connect(CommMethodComboBox, &QComboBox::textActivated, this, [this](const QString& text) {
            Read();
            Guarded([&] { CommMethodComboBoxChange(state, text.toStdString()); });
            Show();
        });
        connect(CommOkButton, &QPushButton::clicked, this, [this] {
            Read();
            bool ok = false;
            Guarded([&] { ok = CommOkButtonClick(state, result); });
            Show();
            // Focus runs after Show, so the control named by the refusal keeps the focus after the
            // repaint.
            Focus();
            if (ok) accept();
        });
        connect(CancelBitButton, &QPushButton::clicked, this, &QDialog::reject);
    }

    CommDialogState state;
    LinkSettings result;

private:
    QComboBox* Combo(const char* name, bool editable) {
        auto* c = new QComboBox;
        c->setObjectName(name);
        c->setEditable(editable);
        return c;
    }
    static void ShowCombo(QComboBox* c, const ComboState& s) {
        // Blocks the combo's signals while it is cleared and refilled, so rebuilding the list
        // sends nothing back into the handlers.
        QSignalBlocker block(c);
        c->clear();
        for (const auto& item : s.items) c->addItem(QString::fromStdString(item));
        c->setCurrentIndex(s.index);
        // For the editable method list, the text is set after the index, so a method that is not
        // in the list still shows.
        if (c->isEditable()) c->setEditText(QString::fromStdString(s.text));
        c->setEnabled(s.enabled);
    }
    static void ReadCombo(QComboBox* c, ComboState& s) {
        s.index = c->currentIndex();
        s.text = c->currentText().toStdString();
    }
    void Show() {
        ShowCombo(CommMethodComboBox, state.method);
        ShowCombo(CommPortComboBox, state.port);
        ShowCombo(BaudRateComboBox, state.baud);
        ShowCombo(cbDebugClockDivisor, state.speed);
        IPAddressEdit->setText(QString::fromStdString(state.ip_address.text));
        IPAddressEdit->setEnabled(state.ip_address.enabled);
        IPPortEdit->setText(QString::fromStdString(state.ip_port.text));
        IPPortEdit->setEnabled(state.ip_port.enabled);
        CommPortLabel->setEnabled(state.port.enabled);
        BaudRateLabel->setEnabled(state.baud.enabled);
        IPAddressLabel->setEnabled(state.ip_address.enabled);
        IPPortLabel->setEnabled(state.ip_port.enabled);
        Label2->setText(QString::fromStdString(state.debug_clock_label));
    }
    void Read() {
        ReadCombo(CommMethodComboBox, state.method);
        ReadCombo(CommPortComboBox, state.port);
        ReadCombo(BaudRateComboBox, state.baud);
        ReadCombo(cbDebugClockDivisor, state.speed);
        state.ip_address.text = IPAddressEdit->text().toStdString();
        state.ip_port.text = IPPortEdit->text().toStdString();
    }
    void Focus() {
        switch (state.focus) {
        case CommDialogState::Focus::Speed: cbDebugClockDivisor->setFocus(); break;
        case CommDialogState::Focus::IPAddress: IPAddressEdit->setFocus(); break;
        case CommDialogState::Focus::IPPort: IPPortEdit->setFocus(); break;
        case CommDialogState::Focus::Port: CommPortComboBox->setFocus(); break;
        case CommDialogState::Focus::Method: CommMethodComboBox->setFocus(); break;
        case CommDialogState::Focus::None: break;
        }
    }

    QComboBox *CommMethodComboBox, *CommPortComboBox, *BaudRateComboBox, *cbDebugClockDivisor;
    QLineEdit *IPAddressEdit, *IPPortEdit;
    QLabel *CommPortLabel, *IPAddressLabel, *BaudRateLabel, *IPPortLabel, *Label2;
    QPushButton *CommOkButton, *CancelBitButton;
};

}  // namespace

// `edited` is changed only when the dialog ends through OK. Cancel or closing leaves it as it was.
bool RunCommunicationsDialog(QWidget* parent, LinkSettings& edited) {
    THostToTargetComm dialog(parent, edited);
    if (Modal().Run(dialog) != QDialog::Accepted) return false;
    edited = dialog.result;
    return true;
}

}  // namespace bh
