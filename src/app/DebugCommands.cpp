/*
 * Hidden debug commands, each of which opens the link with a Session, sends one or a few
 * TTargetComm commands, waits for the reply and shows the result in message boxes. Session's
 * constructor records in MainState whether the connection opened, and its destructor closes it, so
 * every return path, early ones included, closes the link. Run joins sending with waiting and
 * reports a send that failed. RegisterValues turns the raw reply of a register read into whole
 * values of the CPU's width, which the per-CPU readers format with RegisterList and Hex. The CPU
 * type held in MainState picks which register or memory layout is read.
 */
#include "app/DebugCommands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/Launchers.h"
#include "files/IOUtil.h"
#include "platform/Messages.h"
#include "target/TargtCom.h"

namespace bh {

namespace {

// Pads with zeros to at least digits hexadecimal digits. A longer value is printed whole, so
// Hex(0x1234, 2) gives "1234".
std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Opens the connection for the length of one command and closes it on every path.
class Session {
public:
    // connected records whether OpenConnection succeeded.
    Session(MainState& s, TTargetComm& link) : link_(link) { s.connected = link.OpenConnection() ? 1 : 0; }
    // Runs even when OpenConnection failed.
    ~Session() { link_.CloseConnection(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    TTargetComm& link_;
};

// A command that was not sent: "Send Failed" (a link without its driver library has
// said why already).
void SendFailed(const TTargetComm& link) {
    // A link without its driver library has already shown its own message, so none is added.
    if (!link.Unbound()) ShowMessage("Send Failed");
}

// Sends, then waits.
bool Run(TTargetComm& link, bool sent) {
    if (!sent) {
        SendFailed(link);
        return false;
    }
    // Returns the wait's result, and false when the command was never sent.
    return link.WaitForCommAndReport();
}

// The register values of the last $30 reply, each a whole value of the CPU's width.
std::vector<uint64_t> RegisterValues(TTargetComm& link, size_t count) {
    // The buffer has room for count values of 8 bytes each, enough for either width.
    std::vector<uint8_t> bytes(count * 8, 0);
    const size_t group = link.CpuSize == 64 ? 8 : 4;
    // Only the bytes the reply holds are used, and only whole groups count: 10 bytes with a 4-byte
    // group give two values.
    size_t got = link.ReplyData(bytes.data(), count * group);
    std::vector<uint64_t> values;
    // Each group is built from its last byte down, so the bytes 78 56 34 12 give 0x12345678.
    for (size_t off = 0; off + group <= got; off += group) {
        uint64_t v = 0;
        for (size_t j = group; j-- > 0;) v = (v << 8) | bytes[off + j];  // groups arrive in host order
        values.push_back(v);
    }
    return values;
}

std::string RegisterList(const std::vector<uint64_t>& values, size_t first, size_t count, int digits) {
    std::string out;
    // The list stops at the end of values, so a short reply gives a shorter list instead of
    // reading past the end.
    for (size_t i = first; i < first + count && i < values.size(); ++i) {
        if (i != first) out += " ";
        out += Hex(values[i], digits);
    }
    return out;
}

// A 64-bit CPU gets 16 digits; any other width gets 8.
int RegisterDigits(const TTargetComm& link) { return link.CpuSize == 64 ? 16 : 8; }

void ReadCpu32Registers(TTargetComm& link) {
    // Registers 0 to 18 are requested. If the send or the wait fails, the function returns with
    // only the wait's own report.
    if (!link.ReadRegister(0, 18) || !link.WaitForCommAndReport()) return;
    std::vector<uint64_t> r = RegisterValues(link, 19);
    // At least 18 values are needed because indexes 16 and 17 are shown as the two PCs.
    if (r.size() < 18) return ShowMessage("Unable to Read Registers");
    int d = RegisterDigits(link);
    ShowMessage("D0-7: " + RegisterList(r, 0, 8, d));
    ShowMessage("A0-7: " + RegisterList(r, 8, 8, d) + " " + "Return PC:" + Hex(r[16], d) + " " +
                "Current PC:" + Hex(r[17], d));
}

void ReadIBM403Registers(TTargetComm& link) {
    if (!link.ReadRegister(2048, 2079) || !link.WaitForCommAndReport()) return;
    std::vector<uint64_t> r = RegisterValues(link, 32);
    if (r.size() < 32) return ShowMessage("Unable to Read Registers");
    int d = RegisterDigits(link);
    ShowMessage("R0-7: " + RegisterList(r, 0, 8, d));
    ShowMessage("R8-15: " + RegisterList(r, 8, 8, d));
    ShowMessage("R16-23: " + RegisterList(r, 16, 8, d));
    // The PC is a separate request made after the block read. When the request returns
    // 0x0BAD0BAD0BAD0BAD, the PC is left off the line.
    uint64_t pc = link.ReadRegisterValue(2147);
    if (pc == 0x0BAD0BAD0BAD0BADull) return ShowMessage("R24-31: " + RegisterList(r, 24, 8, d));
    ShowMessage("R24-31: " + RegisterList(r, 24, 8, d) + " " + "PC:" + Hex(pc, d));
}

void ReadColdfireRegisters(TTargetComm& link) {
    if (!link.ReadRegister(0, 21) || !link.WaitForCommAndReport()) return;
    std::vector<uint64_t> r = RegisterValues(link, 22);
    // 22 values are needed because the PC is taken from index 21.
    if (r.size() < 22) return ShowMessage("Unable to Read Registers");
    int d = RegisterDigits(link);
    ShowMessage("D0-7: " + RegisterList(r, 0, 8, d));
    ShowMessage("A0-7: " + RegisterList(r, 8, 8, d) + " " + "PC:" + Hex(r[21], d));
}

// A plain command: open, send, wait, close.
template <class F>
void Simple(MainState& s, TTargetComm& link, F&& send) {
    // The session lives until Simple returns, so both the send and the wait happen while the
    // connection is open.
    Session session(s, link);
    Run(link, send());
}

}  // namespace

uint32_t ReplyToSimValue(const uint8_t* data, uint8_t size) {
    // Sizes other than 1, 2 or 4 give 0. Byte 0 is skipped, so size 2 with bytes 1 and 2 of 0x12
    // and 0x34 gives 0x1234.
    if (size != 1 && size != 2 && size != 4) return 0;
    uint32_t v = 0;
    for (int i = 1; i <= size; ++i) v = (v << 8) | data[i];
    return v;
}

void AreYouThereCommandClick(MainState& s, TTargetComm& link) {
    Session session(s, link);
    // The status line below is shown whether or not the command was sent.
    bool sent = link.VerifyConnection();
    if (sent)
        link.WaitForCommAndReport();
    else
        SendFailed(link);
    uint8_t error = 0;
    ShowMessage("BDM Status : " + std::to_string(link.ReplyStatus(error)));
}

void GetVersionCommandClick(MainState& s, TTargetComm& link) {
    Session session(s, link);
    // A zero return from GetVersion means the command was not sent.
    if (link.GetVersion() == 0) return SendFailed(link);
    if (!link.WaitForCommAndReport()) return;
    // The buffer is zeroed first, so bytes the reply does not fill read as 0 rather than as an
    // earlier reply's data.
    s.reply_data.fill(0);
    link.ReplyData(s.reply_data);
    const auto& d = s.reply_data;
    // Version and FlashChecksum are big-endian byte pairs (bytes 0 and 1, bytes 4 and 5);
    // Capability is byte 3.
    ShowMessage("Version: " + Hex(d[0] * 256u + d[1], 2) + " Capability: " + Hex(d[3], 2) +
                " FlashChecksum: " + Hex(d[4] * 256u + d[5], 2));
}

void InitializeTargetCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.InitializeTarget(s.link.DebugClockDivisor, static_cast<uint32_t>(s.CpuType())); });
}

void GetStatusMaskCommandClick(MainState& s, TTargetComm& link) {
    Session session(s, link);
    if (!Run(link, link.GetStatusMask())) return;
    s.reply_data.fill(0);
    link.ReplyData(s.reply_data);
    link.DisplayBDMStatus(s.reply_data[0]);
}

void GetErrorCountersCommandClick(MainState& s, TTargetComm& link) {
    Session session(s, link);
    if (!Run(link, link.GetStatusMask())) return;
    s.reply_data.fill(0);
    link.ReplyData(s.reply_data);
    // There are nine counters, each a big-endian 16-bit pair at bytes 1+2i and 2+2i. If bytes 1
    // and 2 are 0x01 and 0x02, the first label shows 258.
    static const char* const labels[] = {"Unknown:",     " Power Fail:",       " Cable:",
                                         " No Response:", " In Reset:",        " Not Initialized:",
                                         " Bus Error:",  " Debug Opcodes:",    " ReSync Attempts:"};
    std::string text;
    // The counters follow the status mask byte that opens the reply's data.
    for (int i = 0; i < 9; ++i)
        text += std::string(labels[i]) + std::to_string(s.reply_data[1 + 2 * i] * 256u + s.reply_data[2 + 2 * i]);
    ShowMessage(text);
}

void SetFunctionCodeCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.SetFunctionCode(5); });
}
void SetControlFlagsCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.SetControlFlags(0); });
}
void RunTargetFromPCCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.RunTargetFromPC(); });
}
void RunTargetFromAddressCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.RunTargetFromAddress(100); });
}
void StopTargetCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.StopTarget(); });
}
void ResetAndRunTargetCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.ResetAndRunTarget(); });
}
void SingleStepCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.SingleStep(); });
}
void SetSpeedCommandClick(MainState& s, TTargetComm& link) {
    Simple(s, link, [&] { return link.SetSpeed(4); });
}

void ResetAndHaltTargetCommandClick(MainState& s, TTargetComm& link) {
    Session session(s, link);
    // For CPU type 86, a TargetSpecific command with these eight bytes is sent first. If it fails,
    // the command ends before the reset is sent.
    if (s.CpuType() == 86) {
        static const uint8_t bytes[8] = {0, 0, 0, 3, 0, 0, 0, 1};
        if (!link.TargetSpecific(sizeof bytes, bytes) || !link.WaitForCommAndReport())
            return ShowMessage("MPC8540/8560 TargetSpecific Command Failed");
    }
    Run(link, link.ResetAndHaltTarget());
}

void ReadRegisterCommandClick(MainState& s, TTargetComm& link) {
    Session session(s, link);
    // Each reader uses its CPU type's register numbering. For types not listed, the link is opened
    // and closed and nothing is shown.
    switch (s.CpuType()) {
    case 0:
    case 76: ReadCpu32Registers(link); break;
    case 3:
    case 100: ReadIBM403Registers(link); break;
    case 4:
    case 70: ReadColdfireRegisters(link); break;
    default: break;
    }
}

void ReadMemoryCommandClick(MainState& s, TTargetComm& link) {
    Session session(s, link);
    const int32_t type = s.CpuType();
    if (type == 0 || type == 4) {
        // The reply must hold exactly 20 bytes; otherwise the failure message is shown instead of
        // partial data.
        bool ok = link.ReadMemory(0, 1, 20) && link.WaitForCommAndReport();
        std::array<uint8_t, 20> data{};
        if (ok) ok = link.ReplyData(data) == data.size();
        if (!ok) {
            ShowMessage("Unable to Read Memory at : " + TIOUtils::NumberToString(0, 8));
            return;
        }
        // The line starts with the address 0000 and lists the 20 bytes as two-digit hexadecimal
        // values.
        std::string text = "0000 : ";
        for (size_t i = 0; i < data.size(); ++i) text += (i ? " " : "") + Hex(data[i], 2);
        ShowMessage(text);
    } else if (type == 3) {
        // Reads registers first to last and shows one label per value; the number of labels sets
        // how many values the reply must hold.
        auto show = [&](uint16_t first, uint16_t last, std::initializer_list<const char*> labels) {
            if (!link.ReadRegister(first, last) || !link.WaitForCommAndReport()) {
                ShowMessage("Unable to Read Registers");
                return false;
            }
            std::vector<uint64_t> r = RegisterValues(link, labels.size());
            if (r.size() < labels.size()) {
                ShowMessage("Unable to Read Registers");
                return false;
            }
            std::string text;
            size_t i = 0;
            for (const char* label : labels) text += label + Hex(r[i++], 8);
            ShowMessage(text);
            return true;
        };
        // The second read, of BR6 and BR7, happens only when the first one succeeded.
        if (show(1152, 1155, {"BR0: ", " BR1: ", " BR2: ", " BR3: "})) show(1158, 1159, {"BR6 :", " BR7: "});
    }
}

void DownloadProbe1Click(MainState& s, TargetSession& session) {
    // A RAM start that does not convert closes the session and stops before any set-up.
    uint64_t ram = static_cast<uint64_t>(TIOUtils::StringToNumber64(s.form.TargetRamStartEdit));
    if (!TIOUtils::LastConversionValid()) {
        session.CloseConnection();
        return;
    }
    std::string file = session.MCSFilename(s, false, false);
    bool ok = session.SetupChip(s, false, file, ram, TOperationKind::TargetMemory);
    ShowMessage(ok ? "SetupChip Complete" : "SetupChip Failed");
    session.CloseConnection();
}

void Test2Click(MainState& s, TTargetComm& link) {
    Session session(s, link);
    // Writes 0 to register 7 and 0x20000 to registers 16 and 17, runs from the PC, then reads the
    // registers back. Any step that fails stops the rest.
    const uint32_t zero = 0, pc = 0x20000;
    if (!link.WriteRegister(7, 4, 1, &zero) || !link.WaitForCommAndReport()) return;
    if (!link.WriteRegister(16, 4, 1, &pc) || !link.WaitForCommAndReport()) return;
    if (!link.WriteRegister(17, 4, 1, &pc) || !link.WaitForCommAndReport()) return;
    if (!link.RunTargetFromPC() || !link.WaitForCommAndReport()) return;
    if (!link.ReadRegister(0, 18) || !link.WaitForCommAndReport()) return;
    std::vector<uint64_t> r = RegisterValues(link, 19);
    if (r.size() < 18) return ShowMessage("Unable to Read Registers");
    uint8_t error = 0;
    // The status shown is that of the last reply, the register read.
    uint8_t status = link.ReplyStatus(error);
    ShowMessage("Test D1:" + Hex(r[1], 8) + " D2:" + Hex(r[2], 8) + " A1:" + Hex(r[9], 8) + " A2:" + Hex(r[10], 8) +
                " RtnPC:" + Hex(r[16], 8) + " CurPC:" + Hex(r[17], 8) + " Status:" + Hex(status, 8));
}

}  // namespace bh
