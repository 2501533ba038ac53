#include "app/HelpPages.h"

namespace bh {

namespace {

// An error page: the message as the program shows it, what it means, what to do.
std::string Err(const std::string& message, const std::string& meaning, const std::string& action) {
    return "<p><b>" + message + "</b></p><p>" + meaning + "</p><p><i>What to do:</i> " + action + "</p>";
}

std::vector<HelpPage> Build() {
    std::vector<HelpPage> p;
    auto top = [&](int id, const char* name, const char* title, std::string html) {
        p.push_back({id, name, 0, title, std::move(html)});
    };
    auto sub = [&](int id, const char* name, const char* title, std::string html) {
        p.push_back({id, name, 1, title, std::move(html)});
    };

    top(0, "tsIntro", "Introduction",
        "<h2>Burnhaven</h2><p>Burnhaven programs the flash memory of an embedded board through a JTAG "
        "or BDM debug interface. It halts the board's CPU, prepares it, downloads a small resident "
        "routine into the board's RAM and drives that routine to erase, blank-check, checksum, "
        "program, verify, fill, protect, identify and upload the flash.</p><p>The CPUs and flash "
        "chips it knows are described in the files <tt>cpu.ini</tt> and <tt>flash.ini</tt> beside "
        "the program; a board description (CPU, configuration registers, memory writes, flash chip, "
        "widths and addresses) is saved as a <tt>.kvr</tt> file.</p>"
        "<p>Use <b>Next</b> and <b>Previous</b> to read these pages in order, or pick a topic in "
        "the contents tree. <b>Back</b> shows the page you saw before.</p>");

    top(1, "tsWalkthrough", "Walkthrough",
        "<h2>Programming a board, step by step</h2><ol><li>Connect the debug interface to the "
        "computer and to the board, then power the board.</li><li>Choose the interface under "
        "Configuration &gt; Communications.</li><li>Open the board's <tt>.kvr</tt> file, or describe "
        "the board on the CPU and Flash pages.</li><li>Press <b>Program</b>, choose the image file "
        "and press Program in the dialog.</li><li>Press <b>Verify</b> to compare the flash with the "
        "file.</li></ol><p>The pages below explain each step.</p>");
    sub(10, "tsWConn", "Connecting the Interface",
        "<p>Plug the debug interface into the computer (USB or Ethernet) and its cable into the "
        "board's debug connector, pin 1 to pin 1. Power the board after the cable is in place. The "
        "interface's driver library must lie in the program's directory.</p>");
    sub(12, "tsWMain", "The Main Window",
        "<p>The main window has four pages. <b>Program</b> shows the chosen CPU and flash, the "
        "target RAM and flash addresses and the operation buttons. <b>CPU</b> selects the processor "
        "and holds its configuration registers and memory writes. <b>Flash</b> selects the flash "
        "chip, its width, the number of chips side by side and the flash base address. The TLB "
        "and Scan Chain pages appear for CPUs that need them.</p>");
    sub(13, "tsWComm", "Communications Settings",
        "<p>Configuration &gt; Communications chooses the interface: the method (USB or "
        "Ethernet), the port (USB0 to USB15) or the interface's IP address (port 1000), and the "
        "debug clock rate. Start with a slow clock when a board does not answer. Only a new "
        "interface code loads the driver library again.</p>");
    sub(14, "tsWConfig", "Board Configuration",
        "<p>File &gt; Open .Kvr File reads a complete board description; File &gt; Save .Kvr File "
        "writes the current one. The last file opened or saved is read again when the program "
        "starts.</p>");
    sub(150, "tsWCPU", "Choosing the CPU",
        "<p>On the CPU page pick the maker and the processor in the tree. Its configuration "
        "registers appear in the register grid with their default values; change the Value column "
        "where your board differs. Memory writes (address, value, size) are made after the reset, "
        "before the flash is touched.</p>");
    sub(151, "tsWFlash", "Choosing the Flash",
        "<p>On the Flash page pick the maker and the chip, the data width of one chip, the number "
        "of chips side by side on the bus and the address at which the flash starts. The sector "
        "grid then shows every sector with its size and start address.</p>");
    sub(15, "tsWMoreMain", "More on the Main Window",
        "<p>The Program page's <b>Target RAM Starts at</b> address must point at at least 2 KB of "
        "working RAM: the resident routine and its data buffer are placed there. The flash start "
        "shown there follows the Flash page.</p>");
    sub(16, "tsWTargetMem", "Target Memory",
        "<p><b>Target Memory</b> shows the board's memory page by page as 8-, 16- or 32-bit "
        "values. Enter a start address and move with the page buttons.</p>");
    sub(17, "tsWChecksum", "Checksum",
        "<p><b>Checksum</b> adds up the bytes of a range of the flash on the board and shows the "
        "sum, to compare with the sum of your image.</p>");
    sub(18, "tsWBlankChk", "Blank Check",
        "<p><b>Blank Check</b> tests that every byte of the chosen sectors reads $FF, and names "
        "the first address that does not.</p>");
    sub(19, "tsWErase", "Erase",
        "<p><b>Erase</b> erases the whole chip or a range of sectors. Protected sectors are not "
        "erased; the dialog reports them.</p>");
    sub(110, "tsWFill", "Fill",
        "<p><b>Fill</b> writes one 8-, 16- or 32-bit value over a range of the flash. The range "
        "must be erased first.</p>");
    sub(111, "tsWProg", "Program",
        "<p><b>Program</b> writes an S-record, Intel HEX or ELF file into the flash. Browse for the "
        "file; the dialog proposes the start address from the file. Tick <i>Erase Target Flash "
        "Sector(s) Before Programming</i> to erase exactly the sectors the image covers. The "
        "status line ends with <i>Program/Verify Complete</i> when every block was written and "
        "read back correctly.</p>");
    sub(112, "tsWVerify", "Verify",
        "<p><b>Verify</b> compares the flash with an image file and names the first address that "
        "differs.</p>");
    sub(113, "tsWUpload", "Upload",
        "<p><b>Upload Flash</b> reads a range of the flash into an S-record file. The file is "
        "written only when the whole range was read.</p>");
    sub(114, "tsWProtect", "Protect",
        "<p><b>Protect</b> shows which sectors are write-protected and protects the sectors you "
        "choose, for chips whose description gives the protection sequences. Program and Erase "
        "then fail in those sectors (<i>Location: ... Failed to Program</i>, <i>Address: ... "
        "Failed to Erase</i>) and leave their bytes as they were.</p>"
        "<p>For a chip without them the dialog says <i>Protection is not offered for this chip: "
        "its flash.ini command section ... has no SetProtection steps</i>, or <i>Protection is "
        "not offered for this chip: the SetProtection steps of its flash.ini command section ... "
        "are not valid</i>: add or correct the chip's SetProtection steps in its command section "
        "of flash.ini to protect sectors from here. <i>Protection of a 64-bit flash bus is not "
        "supported</i>: the dialog reads and protects buses of up to 32 bits.</p>");
    sub(115, "tsWReset", "Reset",
        "<p><b>Reset Target</b> resets the board and lets it run its own code.</p>");
    sub(116, "tsWSave", "Saving the Configuration",
        "<p>Save the board description with File &gt; Save .Kvr File so the next session starts "
        "from it.</p>");

    top(2, "tsErrors", "Error Messages",
        "<p>Each page below gives a message the program shows, what it means and what to do. "
        "Most failures name the address or file concerned.</p>");
    sub(20, "tsETambletConn", "Unable to Load the Driver Library",
        Err("Unable to Load tamblets.dll", "The debug interface's driver library is not in the "
            "program's directory or could not be loaded.", "Install the interface's driver library "
            "beside the program and start the program again."));
    sub(21, "tsEInitTarg", "Initialise Target",
        Err("Unable to Connect to Target", "The interface did not accept the CPU type or clock.",
            "Check the cable and the CPU choice, and try a slower debug clock."));
    sub(22, "tsEWriteTarget", "Write to Target",
        Err("Unable to Write to Target RAM at ...", "A write to the board's memory failed.",
            "Check the target RAM address and the memory writes of the CPU page."));
    sub(23, "tsEResetHalt", "Reset and Halt",
        Err("Unable to Reset & Halt Target", "The CPU could not be reset into debug mode.",
            "Check the board's power and reset circuit and the cable."));
    sub(24, "tsEStopTarget", "Stop Target",
        Err("Unable to Stop Target", "The CPU did not stop within the time allowed.",
            "Reset the board and try again; check that the debug port is enabled."));
    sub(25, "tsEConnTarget", "Connect to Target",
        Err("Connect Failed", "The interface could not be opened.",
            "Check the communications settings and that no other program uses the interface."));
    sub(26, "tsEWriteStatus", "Write Status",
        Err("Target Communications Error: ...", "A status write to the interface failed.",
            "Check the cable; restart the interface."));
    sub(27, "tsEWriteDBCR", "Write DBCR",
        Err("WriteRegister of ...", "The debug control register could not be written.",
            "Reset the board; check the CPU choice."));
    sub(28, "tsEWriteDBSR", "Write DBSR",
        Err("WriteRegister of ...", "The debug status register could not be written.",
            "Reset the board; check the CPU choice."));
    sub(29, "tsEReadRegSend", "Read Register",
        Err("Command not sent: ...", "A register read could not be sent.",
            "Check the cable and the communications settings."));
    sub(210, "tsEWriteRegSend", "Write Register",
        Err("Command not sent: ...", "A register write could not be sent.",
            "Check the cable and the communications settings."));
    sub(211, "tsEWriteTargetReg", "Write Target Register",
        Err("WriteRegister with values of ...", "A CPU register did not take its value.",
            "Check the register grid of the CPU page."));
    sub(212, "tsEReadTargetReg", "Read Target Register",
        Err("Invalid Register Code", "The interface does not know the register.",
            "Check that the chosen CPU matches the board."));
    sub(213, "tsETargetRegRW", "Register Read/Write",
        Err("Register Buffer Error", "The interface's register buffer could not be used.",
            "Reset the board and the interface."));
    sub(214, "tsEWriteReg", "Write Register",
        Err("WriteRegister without values", "A register write carried no value.",
            "Check the CPU page's register rows."));
    sub(215, "tsECPU32", "CPU32 Registers",
        Err("Set Register Buffer Address Failed", "The CPU's register buffer could not be set.",
            "Check the target RAM address."));
    sub(216, "tsESimReg", "Configuration Registers",
        Err("WriteRegister of ...", "A configuration register of the CPU page could not be "
            "written.", "Check the register's value and size."));
    sub(217, "tsEWriteMemSend", "Write Memory",
        Err("Command not sent: ...", "A memory write was too large or could not be sent.",
            "Check the memory rows of the CPU page."));
    sub(218, "tsETargetRAM", "Target RAM",
        Err("Target Ram Write Failed, Check Address", "The first word of the RAM buffer did not "
            "read back what was written.", "Enter the address of working RAM on the Program "
            "page and check the chip-select set-up."));
    sub(219, "tsETargetRAMRead", "Target RAM Read",
        Err("Target Ram Read Failed, Check Address", "The RAM buffer could not be read.",
            "Check the target RAM address."));
    sub(220, "tsEWriteEndRam", "End of Target RAM",
        Err("Unable to Write to the End of Target RAM at ...", "The last word of the 2 KB RAM "
            "buffer failed.", "Make sure 2 KB of RAM follow the target RAM address."));
    sub(221, "tsEOpenS19", "Routine File",
        Err("Unable to Open S19 Chip File", "The resident routine's file is missing.",
            "Reinstall the program's files; the routine files lie beside the program."));
    sub(222, "tsELoadTargetCode", "Load Resident Code",
        Err("Unable to Load Target Resident Code", "The routine could not be written to RAM.",
            "Check the target RAM address."));
    sub(223, "tsERunTargetCode", "Run Resident Code",
        Err("Unable to Run Target Resident Code", "The routine did not pass its self-test.",
            "Check that the RAM is fast enough and the CPU choice matches the board."));
    sub(224, "tsEFlashINIReset", "Flash Description: Reset",
        Err("Invalid Flash INI file : ResetSequence", "The chip's description lacks a reset "
            "sequence.", "Correct the chip's command section in flash.ini."));
    sub(225, "tsEFlashINIAddr", "Flash Description: Address",
        Err("Invalid Flash INI file : ...", "A command step has no valid address.",
            "Correct the step in flash.ini."));
    sub(226, "tsEFlashINIData", "Flash Description: Data",
        Err("Invalid Flash INI file : ...", "A command step has no valid data value.",
            "Correct the step in flash.ini."));
    sub(227, "tsEPower", "Target Power",
        Err("Target Power Failed", "The interface sees no power on the board.",
            "Power the board and check the cable."));
    sub(228, "tsECable", "Cable",
        Err("PC to Target Cable Disconnected", "The cable to the board is not connected.",
            "Connect the cable, pin 1 to pin 1."));
    sub(229, "tsEBackground", "Background Mode",
        Err("Unable to put Target into Background Mode", "The CPU did not enter debug mode.",
            "Reset the board; check the debug connector."));
    sub(230, "tsEInterrupt", "Interrupted",
        Err("Operation Interrupted by Target", "The routine was stopped by the board.",
            "Disable the watchdog in the configuration registers and try again."));
    sub(231, "tsEUnknown", "Unknown Error",
        Err("Unknown Error", "The interface reported an error it does not name.",
            "Reset the board and the interface."));
    sub(232, "tsEUnknownBDM", "Unknown Debug Error",
        Err("Unknown BDM Error Code : ...", "The interface returned an unknown error code.",
            "Update the interface's driver library."));
    sub(233, "tsEHeldReset", "Held in Reset",
        Err("Target Being Held in Reset", "Something holds the board's reset line.",
            "Check the reset circuit and the board's power."));
    sub(234, "tsENotInit", "Not Initialised",
        Err("Interface Not Initialized", "A command reached the interface before it was set up.",
            "Run the operation again; the set-up initialises the interface first."));
    sub(235, "tsEWriteVerify", "Write Verify",
        Err("Target Memory Write Verify Failure", "Memory did not read back what was written.",
            "Check the RAM address and the chip selects."));
    sub(236, "tsERegBuffer", "Register Buffer",
        Err("Register Buffer Error", "The interface's register buffer failed.",
            "Reset the interface."));
    sub(237, "tsERegCode", "Register Code",
        Err("Invalid Register Code", "A register number is unknown to the interface.",
            "Check the CPU choice."));
    sub(238, "tsENotImpl", "Not Implemented",
        Err("Not Implemented", "The interface cannot do this for the CPU.",
            "Update the interface's driver library."));
    sub(239, "tsEFrozen", "Clocks Frozen",
        Err("Clocks Frozen", "The CPU's clocks are stopped.", "Check the board's oscillator."));
    sub(240, "tsEProcRun", "Processor Running",
        Err("Processor Running", "The CPU ran when it should have been stopped.",
            "Reset the board and run the operation again."));
    sub(241, "tsEUCmd", "Unknown Command",
        Err("Unknown Command", "The interface did not know a command.",
            "Update the interface's driver library."));
    sub(242, "tsEBus", "Bus Error",
        Err("Bus Error", "An access hit no memory.", "Check the addresses and chip selects."));
    sub(243, "tsEChecksum", "Command Checksum",
        Err("Command Checksum Error", "A command was damaged on its way.",
            "Check the cable and lower the debug clock."));
    sub(244, "tsEIllegal", "Illegal Command",
        Err("Illegal Command", "The command is not allowed now.", "Reset the board."));
    sub(245, "tsEInvalidParam", "Invalid Parameter",
        Err("Invalid Parameter Value", "A command carried a value the interface refused.",
            "Check the addresses and sizes entered."));
    sub(246, "tsEIntProc", "Internal Error",
        Err("Internal Processing Error", "The interface failed internally.",
            "Power the interface off and on."));
    sub(247, "tsEFlash", "Flash Failure",
        Err("Flash failure at ...", "The flash did not program or erase at the address.",
            "Erase the sector first; check write protection and the chip choice."));
    sub(248, "tsECPU", "CPU Type",
        Err("Unable to Connect to Target", "The chosen CPU differs from the board's.",
            "Choose the board's CPU on the CPU page."));
    sub(249, "tsEBDM", "Debug Port",
        Err("Target Communications Error: ...", "The debug port did not answer as expected.",
            "Lower the debug clock; check the cable."));
    sub(250, "tsEFull", "Buffer Full",
        Err("Command not sent: ...", "A command would not fit the interface's buffer.",
            "Use a smaller range."));
    sub(251, "tsETimeout", "Time-out",
        Err("No response from Target, Connection Timed Out", "The interface did not answer.",
            "Check the interface's power and connection."));
    sub(252, "tsEPreamble", "Preamble",
        Err("Command Timeout", "A command was not completed in time.",
            "Lower the debug clock and try again."));

    top(3, "tsGlossary", "Glossary",
        "<dl><dt>Bus width</dt><dd>Chip width times the number of chips side by side.</dd>"
        "<dt>Sector</dt><dd>The smallest part of a flash chip that can be erased.</dd>"
        "<dt>Resident routine</dt><dd>The small program downloaded into the board's RAM that "
        "does the flash work.</dd><dt>S-record</dt><dd>A text image format; Intel HEX and ELF "
        "are read as well.</dd></dl>");
    top(4, "tsOther", "Other Issues", "<p>Answers to questions that come up at the bench.</p>");
    sub(40, "tsOProg", "Programming Problems",
        "<p>When programming fails at the first address, erase the sectors first and check "
        "that the flash width and the number of chips match the board.</p>");
    sub(42, "tsOSlow", "Slow Programming",
        "<p>Raise the debug clock in the communications settings, and use buffered programming "
        "where the chip offers it.</p>");
    sub(43, "tsOWriteProtect", "Write Protection",
        "<p>Protected sectors neither erase nor program. Check the board's write-protect pin and "
        "the sector protection shown by Protect.</p>");
    sub(44, "tsOFileTypes", "File Types",
        "<p>S-record (.s19, .s28, .s37, .mot), Intel HEX (.hex) and ELF executables are read. "
        "Only loadable segments of an ELF file are programmed.</p>");
    sub(45, "tsOBreakPoints", "Breakpoints",
        "<p>Clear the debugger's breakpoints before programming: the programmer uses the CPU's "
        "debug resources.</p>");
    sub(46, "tsOSetup", "Set-up",
        "<p>Before the flash is touched the programmer resets and stops the CPU, writes the "
        "configuration registers and memory rows, tests the RAM buffer and downloads the "
        "routine.</p><p><a href=\"tsOSetup2\">Next...</a></p>");
    p.push_back({-1, "tsOSetup2", 1, "Set-up (2)",
                 "<p>If the RAM test fails, the chip selects are not yet set up: add memory writes "
                 "for them on the CPU page.</p><p><a href=\"tsOSetup3\">Next...</a></p>"});
    p.push_back({-1, "tsOSetup3", 1, "Set-up (3)",
                 "<p>Disable the watchdog in the configuration registers, or it will reset the "
                 "board while the routine runs.</p><p><a href=\"tsOSetup4\">Next...</a></p>"});
    p.push_back({-1, "tsOSetup4", 1, "Set-up (4)",
                 "<p>Boards whose reset needs time to settle take a delay after reset under "
                 "Configuration &gt; Target Specific Settings.</p><p><a href=\"tsOSetup5\">"
                 "Next...</a></p>"});
    p.push_back({-1, "tsOSetup5", 1, "Set-up (5)",
                 "<p>When everything else fails, lower the debug clock to its slowest setting "
                 "and try again.</p>"});
    top(5, "tsContact", "Contact",
        "<p>Report problems with the message shown, the CPU and flash chosen and the board "
        "configuration file.</p>");
    return p;
}

}  // namespace

const std::vector<HelpPage>& HelpPages() {
    static const std::vector<HelpPage> pages = Build();
    return pages;
}

const HelpPage* FindHelpPage(const std::string& name) {
    for (const HelpPage& page : HelpPages())
        if (page.name == name) return &page;
    return nullptr;
}

std::string HelpPageNameForId(int id) {
    if (id < 0) return "";
    for (const HelpPage& page : HelpPages())
        if (page.id == id) return page.name;
    return "";
}

std::string ManualHtml() {
    std::string html = "<html><body><h1>Burnhaven User's Manual</h1>"
                       "<p>Burnhaven flash programmer, version 3.0.9.</p>";
    for (const HelpPage& page : HelpPages()) {
        html += page.depth == 0 ? "<h1>" : "<h2>";
        html += page.title;
        html += page.depth == 0 ? "</h1>" : "</h2>";
        html += page.html;
    }
    html += "</body></html>";
    return html;
}

}  // namespace bh
