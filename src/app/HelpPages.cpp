/*
 * Holds the program's help as a fixed list of HTML pages and serves it by name, by numeric id and
 * as one manual document. Build fills the list in a single pass: the top helper adds a depth-0
 * page, sub adds a depth-1 page, and a few pages are pushed directly with id -1. Msg turns a group
 * of message texts, their meaning and an action into one HTML entry, escaping only the message
 * texts. HelpPages keeps the built list in a function-local static, so every lookup and the manual
 * read the same vector, built on first use.
 */
#include "app/HelpPages.h"

namespace bh {

namespace {

// Escapes only &, < and >, which is enough for text placed inside an element. Quotes pass through,
// so the result is not meant for attribute values. Example: "Unable to Reset & Halt Target"
// becomes "Unable to Reset &amp; Halt Target".
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each character is replaced on its own, so the '&' of an entity this loop produced is
        // never escaped a second time.
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// One entry: the messages as the program shows them ("..." for the parts that name an
// address, file or value), what they mean, what to do.
std::string Msg(std::initializer_list<std::string> messages, const std::string& meaning, const std::string& action) {
    // Each message of the group becomes its own bold paragraph of class "message", in the order
    // given. The meaning and the action follow once for the whole group.
    std::string html;
    for (const std::string& m : messages) html += "<p class=\"message\"><b>" + Escaped(m) + "</b></p>";
    // Meaning and action are appended without escaping, so they may carry tags such as <i> and
    // entities such as &gt;. A literal '<' or '&' in them must be written as an entity by hand.
    return html + "<p>" + meaning + "</p><p><i>What to do:</i> " + action + "</p>";
}

// The vector's order is the order ManualHtml prints the pages in. Both lookups return the first
// page that matches, so a repeated name or id is only ever found at its first place.
std::vector<HelpPage> Build() {
    std::vector<HelpPage> p;
    // top and sub differ only in the depth they store, 0 or 1. The braces fill HelpPage as id,
    // name, depth, title, html, and the html argument is moved into the page.
    auto top = [&](int id, const char* name, const char* title, std::string html) {
        p.push_back({id, name, 0, title, std::move(html)});
    };
    auto sub = [&](int id, const char* name, const char* title, std::string html) {
        p.push_back({id, name, 1, title, std::move(html)});
    };

    // Depth 0, id 0. HelpPageNameForId refuses only negative ids, so id 0 finds this page. The
    // text gives the two description files and where they are looked for.
    top(0, "tsIntro", "Introduction",
        "<h2>Burnhaven</h2><p>Burnhaven programs the flash memory of an embedded board through a JTAG "
        "or BDM debug interface. It halts the board's CPU, prepares it, downloads a small resident "
        "routine into the board's RAM and drives that routine to erase, blank-check, checksum, "
        "program, verify, fill, protect, identify and upload the flash.</p><p>The CPUs and flash "
        "chips it knows are described in the files <tt>cpu.ini</tt> and <tt>flash.ini</tt> among the "
        "program's files: beside the program when <tt>cpu.ini</tt> lies there (the build directory, "
        "a portable copy), else in <tt>share/burnhaven</tt> of an installed program. A board "
        "description (CPU, configuration registers, memory writes, flash chip, widths and "
        "addresses) is edited on the CPU and Flash pages and saved as a <tt>.kvr</tt> file.</p>"
        "<p>Use <b>Next</b> and <b>Previous</b> to read these pages in order, or pick a topic in "
        "the contents tree. <b>Back</b> shows the page you saw before.</p>");

    // Depth-0 walkthrough whose ordered list of steps is the outline for the depth-1 pages pushed
    // after it, up to Saving the Configuration.
    top(1, "tsWalkthrough", "Walkthrough",
        "<h2>Programming a board, step by step</h2><ol><li>Connect the debug interface to the "
        "computer and to the board, then power the board.</li><li>Choose the interface under "
        "Configuration &gt; Communications.</li><li>Open the board's <tt>.kvr</tt> file, or describe "
        "the board on the CPU and Flash pages.</li><li>Press <b>Program</b>, choose the image file "
        "and press Program in the dialog.</li><li>Press <b>Verify</b> to compare the flash with the "
        "file.</li></ol><p>The pages below explain each step.</p>");
    // The first walkthrough step: cabling and power order, and where the driver library must lie.
    // It is plain HTML with no Msg entries.
    sub(10, "tsWConn", "Connecting the Interface",
        "<p>Plug the debug interface into the computer (USB or Ethernet) and its cable into the "
        "board's debug connector, pin 1 to pin 1. Power the board after the cable is in place. The "
        "interface's driver library must lie in the program's directory.</p>");
    // Describes the four pages of the main window and the pages that appear only for some CPUs; it
    // holds no messages.
    sub(12, "tsWMain", "The Main Window",
        "<p>The main window has four pages. <b>Program</b> shows the chosen CPU and flash, the "
        "target RAM and flash addresses and the operation buttons. <b>CPU</b> selects the processor "
        "and holds its configuration registers and memory writes. <b>Flash</b> selects the flash "
        "chip, its width, the number of chips side by side and the flash base address. The TLB "
        "and Scan Chain pages appear for CPUs that need them.</p>");
    // The literal is joined to each Msg result with +, which works because Msg returns
    // std::string. The entries group the Communications dialog's refusals, the link failures, and
    // the settings-file read and save failures. Where a message carries "...", the place of a name
    // or value is kept, so a reader can match it against what the program shows. The text's size
    // limit for the settings file (1024 KB) is stated here as prose only.
    sub(13, "tsWComm", "Communications Settings",
        "<p>Configuration &gt; Communications chooses the interface: the method (USB or "
        "Ethernet), the port (USB0 to USB15) or the interface's IP address (port 1000), and the "
        "debug clock rate. Start with a slow clock when a board does not answer. Only a new "
        "interface code loads the driver library again.</p>" +
        Msg({"Invalid Comm Port. Please select a port.", "Invalid IP Address. Please re-enter a valid IP Address.",
             "Invalid IP Port. Please enter a valid value, ie 1000.",
             "Invalid Debug Port Speed. Please enter a value between 1 and 8",
             "Invalid Comm Method '...'. Please select a method from the list."},
            "The dialog was closed with OK while a field held no valid choice (a method typed "
            "into the list that the program does not know has no port and no clock rates); nothing "
            "was changed.",
            "Choose a method from the list, a port, enter the interface's address as four numbers "
            "0 to 255 (e.g. 192.168.1.20), its port, and a speed of 1 (fastest) to 8.") +
        Msg({"Invalid Connection Type", "SetBaudRate Failed",
             "Connect Failed: the IP address and the port may have at most 255 characters each"},
            "The saved interface choice is unknown, the interface refused the speed, or the "
            "address is too long.", "Choose the interface again in this dialog.") +
        Msg({"Invalid ... '...' in .... Using ...."},
            "The settings file burnhaven.ini holds a value the program cannot use; it uses the "
            "default named instead.", "Choose the setting again; the file is then corrected.") +
        Msg({"Unable to save ... in ...: ..."}, "The settings file could not be written (the reason "
            "is named, for example \"File too large\" past a file-size limit, \"cannot create the "
            "folder ...\" when the settings folder cannot be made, or \"another process is saving "
            "... (waited 2.0 seconds)\" when another copy of the program kept saving into the same "
            "folder); the setting holds for this session only, and the file keeps what it held. "
            "Closing Communications saves the six link settings in one write: one message at most.",
            "Check that the settings file's folder is writable and has room.") +
        Msg({"The settings will not be saved: cannot create the folder ...: ...."},
            "The settings file belongs in the folder named (in the configuration directory, as "
            "the program's own folder is not writable), and that folder cannot be made, for the "
            "reason named (for example, the home folder is not writable). The program runs with "
            "the settings it read; each save says again why it cannot be made.",
            "Make the home folder writable, or set XDG_CONFIG_HOME to a writable folder.") +
        Msg({"The settings cannot be read: .... Using the default settings."},
            "The settings file burnhaven.ini is there but is not a regular file (a FIFO, a device, "
            "or a link to one), is larger than 1024 KB, or cannot be opened; the program starts "
            "with the default settings and does not wait on it.",
            "Remove or replace the settings file named; the program writes a new one."));
    // The board-file page groups the messages of opening and saving a .kvr file. Its save entry
    // explains that the written file is first read back as opening would, and quotes the three
    // reasons that check gives. The cell example in the text ("row 3, Address: zz") shows the form
    // a grid error takes.
    sub(14, "tsWConfig", "Board Configuration",
        "<p>File &gt; Open .Kvr File reads a complete board description; File &gt; Save .Kvr File "
        "writes the current one. The last file opened or saved is read again when the program "
        "starts.</p>" +
        Msg({"Invalid configuration file.", "... is not a valid configuration file: ...",
             "... contains invalid register name : ..."},
            "The .kvr file could not be read, or a key (named) holds a CPU, flash chip, register or "
            "value that the description files do not know; nothing of the file was applied.",
            "Open another file, or choose the CPU and flash again and save the board anew.") +
        Msg({"Unable to read the board file: ..."},
            "The board file named is not a regular file (a FIFO, a device, or a link to one), is "
            "larger than 1024 KB, or cannot be read (the reason follows its name); nothing of it "
            "was applied, and the program did not wait on it.",
            "Open the board file itself, not a special file.") +
        Msg({"... does not exist, open aborted"}, "The board file named is gone.",
            "Open the board file from its new place.") +
        Msg({"Select a CPU and a flash device before saving a configuration file"},
            "A board file needs both.", "Choose them on the CPU and Flash pages.") +
        Msg({"Unable to save ...: ..."}, "The board file could not be written (the reason is "
            "named); the file on disk is unchanged, and a file that did not exist is not made. A "
            "wrong cell of the CPU or TLB page, or a wrong address entry, saves nothing: the message "
            "names it (\"Write To Memory row 3, Address: zz is not a valid number\") and the cell is "
            "selected with what you typed. Before writing, the program reads the new "
            "file back as File &gt; Open would: a description it would refuse is not written, "
            "and the reason is what opening it would say (\"... is not a valid configuration "
            "file: ...\" with the key, \"it would not read back\", or \"the file would be longer "
            "than 1024 KB\").", "Save to a writable folder; correct the named key's "
            "page (for example the Scan Chain page) and save again."));
    // Covers choosing the CPU, with most of the message entries of the configuration pages: field
    // and grid cell refusals, the TLB and debug-monitor notices, and the description-file faults.
    // The last two entries explain which keys of cpu.ini and flash.ini are checked before any
    // operation, and how TargetRamSize limits the RAM the runs may use. The sizes quoted (1 KB, 4
    // KB, $80, $880) are the help's own figures.
    sub(150, "tsWCPU", "Choosing the CPU",
        "<p>On the CPU page pick the maker and the processor in the tree. Its configuration "
        "registers appear in the register grid with their default values; change the Value column "
        "where your board differs. Memory writes (address, value, size) are made after the reset, "
        "before the flash is touched.</p>" +
        Msg({"Last Digit of Target RAM Starts at address MUST be a zero"},
            "The routine's RAM buffer starts on a 16-byte boundary; the address was rounded down.",
            "Check the address shown.") +
        Msg({"... is not an address from ... to ...", "Field is Blank. Entry Ignored",
             "... is not a valid number. Entry Ignored", "'...' is not a valid integer value"},
            "An address or number field holds no number the CPU can use. The field goes back to the "
            "value it had (the board file's when nothing else was accepted) and keeps the focus; "
            "nothing runs on the refused entry.",
            "Enter a number: decimal, or hexadecimal with a leading $.") +
        Msg({"... value must be less than or equal to ...", "... value: ...", "Write To Memory row ..., ...: ...",
             "Set TLB Entries row ..., ...: ..."},
            "A cell of the register grid, of the memory writes or of the TLB entries to set holds no "
            "number the CPU can use. The message names the register, or the row and the column, and "
            "what is wrong: \"... is not a valid number\", \"nothing entered\", \"... is too big: at "
            "most ...\" (a number wider than the cell), \"Memory Location Size must be 8,16,32 or "
            "64\", \"value at ... must be less than or equal to ...\" (a write value wider than its "
            "size), \"Write/Read Memory value at ... must be either 0 or 1\", or \"... is not a "
            "register: R and a register number\". The page is not left; the cell is selected and "
            "keeps what you typed.",
            "Correct the cell named.") +
        Msg({"No current TLB entries to add. Please update the TLB Entries list and try again."},
            "Get/Add Current TLB Entries found no entries on the board to add.",
            "Enter the TLB entries on the TLB Entries page.") +
        Msg({"The flash reaches the top of the address space: no room for the XScale debug monitor above it. "
             "Enter its address on the Scan Chain page."},
            "The XScale debug monitor needs 2 KB above the flash.", "Enter the monitor's address.") +
        Msg({"Invalid CPU Chip : ...", "...: ... invalid ... chips left out", "... holds no usable ... chip"},
            "Entries of cpu.ini or flash.ini could not be used and are not offered. A description "
            "file without a usable chip (empty, damaged or no description file at all) says so; no "
            "board file is read on it, and opening one names that file, not the board file.",
            "Correct the entries named in the description file.") +
        Msg({"Not read: ...: Invalid ... Chip : ..."},
            "The board file names a CPU or flash chip that cpu.ini or flash.ini had to leave out "
            "(the file, the chip and the key at fault are named); nothing of the board file was applied.",
            "Correct the chip's entry in the description file named.") +
        Msg({"..., section [...], key ...: '...' is not valid; it takes ...",
             "..., section [...]: the key ... is missing or empty; it takes ...",
             "..., section [...], key ...: '...' is not a valid integer value",
             "..., section [...], key ...: the file it names, ..., cannot be read (...)"},
            "A value in cpu.ini or flash.ini (the file, its section and the key are named) is one "
            "the program cannot use, or a key it needs is missing: for example an Endian other than "
            "BIG, LITTLE or BOTH, a MaxDataBusWidth other than 1, 2, 4 or 8 bytes, an "
            "AddressBusWidth above 8, a TLB or configuration register (Sim) line of another form, a "
            "TargetRamSize that is no number, or a CPU without the routine file key (LoadFileBE, "
            "LoadFileLE). A key that holds a number (a sector count or size, a step count such as "
            "ProgramSequence, IapClockKhz, PartID, ...) whose value is no number is named the same way "
            "(\"is not a valid integer value\"). Every operation checks the chip's command steps (an "
            "address past the address space, a step count such as ProgramSequence above the routine's "
            "six steps), SectorEraseWaitTime (at most a minute), 2ndChipStartAddress, the protection "
            "check (GetProtection steps, ProtectionMask, ProtectionValue), the CMF and SAM7 banks, the "
            "LPC21xx IapClockKhz and the MPC5554 driver images (the file a key names that cannot be "
            "read is named with it) before the board is touched. The CPU is not chosen, the board "
            "file is not read, or the operation does not start; nothing runs on the value.",
            "Correct the key named: decimal, or hexadecimal with a leading $.") +
        Msg({"..., section [...], key ...: the RAM of ... bytes it gives is too small for the runs, which need "
             "... bytes from the target RAM start (...)"},
            "TargetRamSize says how much RAM from the target RAM start the flash routines may use (in "
            "flash.ini where the RAM is the part's own, in cpu.ini where it is the board's). The "
            "routine and its step table take the first 1 KB, a run's data the next 1 KB (4 KB where "
            "the RAM holds it), and the LPC21xx boot ROM's IAP call a $80-byte stack above the data: "
            "the value named holds less than that, so nothing is written to the board.",
            "Correct the value in the file named to the RAM the part or board has; the runs of an "
            "LPC21xx need at least $880 bytes."));
    // After the Msg entries, two adjacent literals join at compile time before the +, so a single
    // std::string operand is enough. Those paragraphs list which tool buttons each flash disables
    // and quote their tooltip texts in italics. The text says when Flash ID reports a match, a
    // mismatch, or unread IDs.
    sub(151, "tsWFlash", "Choosing the Flash",
        "<p>On the Flash page pick the maker and the chip, the data width of one chip, the number "
        "of chips side by side on the bus and the address at which the flash starts. The sector "
        "grid then shows every sector with its size and start address.</p>" +
        Msg({"Invalid Display Size : ... bit x ...", "Unsupported flash bus : ... chips of ... bits"},
            "The routines drive flash buses of 8, 16 or 32 bits made of whole chips; the width "
            "times the chip count is another, so the choice is not taken and nothing is run on "
            "the target.", "Choose a width and chip count the board has.") +
        Msg({"Sector Count of ... is above the limit of ...", "... has ... sectors; at most 4096 are supported",
             "Sectors ... to ... are not within Sectors 1 to ...",
             "Sectors ... to ... are backwards: the From sector must not be after the To sector"},
            "The chip's description has more sectors than the dialogs show, the sectors chosen "
            "are not on the chip, or they run backwards (the To sector below the From sector); "
            "nothing is done with them.",
            "Check flash.ini; choose sectors of the chip, the From sector first.") +
        Msg({"The ... sector box is empty: choose a sector number from its list"},
            "A sector box was left empty; nothing is done.",
            "Choose a sector number from the box's list, or type one.") +
        "<p>Not every tool serves every flash: a tool button that does not serve the chosen flash "
        "is disabled, and its tip (hold the mouse over it) says why. Fill does not serve the "
        "MPC5xx on-chip CMF flash; Flash ID serves only chips whose command section of flash.ini "
        "gives steps to read the IDs (GetMC, GetDID), and the LPC21xx on-chip flash, whose part ID "
        "is compared with the PartID its chip section names; Protect serves only chips with "
        "GetProtection steps; Upload does not serve a flash that starts above $FFFFFFFF (S3 records hold 32-bit addresses). The tips read <i>Fill does not serve the on-chip CMF flash of the "
        "MPC5xx: program an image file there instead</i>, <i>Flash ID does not serve this flash: "
        "its command section ... of flash.ini gives no steps to read the IDs</i> (the Flash ID "
        "dialog itself says <i>The IDs of this flash cannot be read: its command section ... of "
        "flash.ini gives no steps to read them</i>) and <i>Protect does not serve this flash: its "
        "command section ... of flash.ini gives no GetProtection steps</i>. The on-chip flashes of "
        "the MPC555, MPC5554, SAM7 and PIC32 have no identifier mode. Use Program for the CMF "
        "flash; to read the IDs of or protect an external chip, give its command section the "
        "missing steps in flash.ini.</p>"
        "<p>Flash ID says <i>The flash IDs match the chosen flash device</i> or <i>The flash IDs do "
        "not match the chosen flash device</i> once both codes were read. When a code could not be "
        "read (the link failed: a message named the cause, such as a pulled cable; or its steps in "
        "flash.ini are not valid) its field stays empty and the dialog says <i>The flash IDs could "
        "not be read</i>: nothing was compared. Check the cable and power (or the steps named) and "
        "open Flash ID again.</p>");
    // Scan Chain page. The entries explain the rule the text states: the checked device, which
    // programs the flash, is always a CPU from cpu.ini and never an unknown device, and removing
    // or unticking it passes the check to another CPU.
    sub(152, "tsWScanChain", "Scan Chain",
        "<p>The Scan Chain page lists the devices on the board's JTAG chain; the check mark is the "
        "CPU being programmed, and the CPU page always names its CPU: when the mark moves to "
        "another device (its <b>Use To Program Flash</b> unticked, or the checked device removed), "
        "the CPU page takes that device's CPU.</p>" +
        Msg({"Please select a manufacturer and a chip for the device and try again.",
             "Please select a target type for your primary target on the scan chain and try again.",
             "An unknown device cannot program the flash. Choose its manufacturer and chip.",
             "IR Length and Bypass Length of an unknown device must lie between 1 and 65535"},
            "The device being added or checked is not fully described, or an unknown device would "
            "program the flash: ticked to program it, or made of the device with the check mark "
            "(choosing Unknown unticks <b>Use To Program Flash</b>; only a CPU of cpu.ini programs). "
            "Program and Reset Target say the same, before the target is touched, for a chain whose "
            "checked device is no such CPU.",
            "Choose the device, or give an unknown device its IR and bypass lengths and leave "
            "<b>Use To Program Flash</b> unticked. To make the checked device a pass-through device, "
            "first tick <b>Use To Program Flash</b> on another CPU of the chain and Modify it.") +
        Msg({"The scan chain holds at most ... devices.", "No target to remove.",
             "Can not remove primary scan chain target this way. Please use the CPU page to make a new target type selection.",
             "Can not remove the last CPU of the scan chain: the flash is programmed through a CPU."},
            "The chain is full, empty, or the device is the CPU itself. The flash is always "
            "programmed through a CPU of the chain (the checked device): taking \"Use To Program "
            "Flash\" from it, or removing it, gives the check to the first other CPU, never to an "
            "unknown device; the last CPU stays.",
            "Remove other devices first; change the CPU on the CPU page; add another CPU before "
            "removing this one."));
    // One entry groups the range refusals of the Target Specific Settings dialog, which stays open
    // on them.
    sub(153, "tsWTargetSettings", "Target Specific Settings",
        "<p>Configuration &gt; Target Specific Settings holds the reset and settle times and the "
        "options some processors need.</p>" +
        Msg({"... must be between 0 and ... ms", "Scrub RAM Size must be a multiple of 4 bytes, at most ... bytes",
             "Reset Config Word ISB Addr must be a 32-bit address"},
            "A field is out of range; the dialog stays open.", "Correct the field named."));
    // The paragraph quotes the answer formats of the Debug menu; "..." marks where register values
    // are filled in. The entry groups the failures of those single commands.
    sub(154, "tsWDebug", "Debug Commands",
        "<p>The Debug menu sends single commands to the board and shows the answers: "
        "<b>D0-7: ...</b>, <b>A0-7: ... Return PC:...</b>, <b>R0-7: ...</b>, <b>R8-15: ...</b>, "
        "<b>R16-23: ...</b>, <b>R24-31: ... PC:...</b> (register contents), <b>BDM Status : ...</b>, "
        "<b>Version: ... Capability: ...</b> (the interface's), <b>Test D1:...</b> (the routine's "
        "self-test registers), <b>SetupChip Complete</b>.</p>" +
        Msg({"Send Failed", "Unable to Read Registers", "SetupChip Failed", "Unable to Read Memory at : ..."},
            "The command did not reach the board or the board did not answer.",
            "Check the cable and power; run the set-up again."));
    // The Program page's RAM requirement of at least 2 KB, and the two ways the User's Manual menu
    // can fail to open the PDF: not found, or no viewer.
    sub(15, "tsWMoreMain", "More on the Main Window",
        "<p>The Program page's <b>Target RAM Starts at</b> address must point at at least 2 KB of "
        "working RAM: the resident routine and its data buffer are placed there. The flash start "
        "shown there follows the Flash page.</p>" +
        Msg({"Error attempting to view BurnhavenUsersManual.pdf: it is neither in ... nor in ...",
             "Error attempting to view BurnhavenUsersManual.pdf: no program opened ... (is a PDF viewer installed?)"},
            "Help &gt; User's Manual found no manual in the two folders named (beside the program, "
            "and share/burnhaven of an installed program), or no program opened the manual at the "
            "full path named.",
            "Install a PDF viewer, or open the file named with one; reinstall the program when "
            "the manual is missing."));
    // Target Memory viewer. The entries cover an address outside the flash and a negative address;
    // in both cases the shown page is kept.
    sub(16, "tsWTargetMem", "Target Memory",
        "<p><b>Target Memory</b> shows the board's memory page by page as 8-, 16- or 32-bit "
        "values. Type a start address and press Return (or <b>Update Display</b>) to see the page "
        "at that address; move with the page buttons. <b>Send Failed</b> says that a read did not "
        "reach the board; the lines of what it should have read then give way to one that says "
        "so (<i>...: not read: the target's memory could not be read</i>), and no byte of it is "
        "shown.</p>" +
        Msg({"... is not within flash address range ... - ..."},
            "The address typed lies outside the flash the viewer shows; the page shown stays.",
            "Type an address within the range named.") +
        Msg({"... is not an address: an address is never negative"},
            "The address typed starts with a minus sign; the page shown stays.",
            "Type the address without the sign, within the flash."));
    // Checksum: the status line sequence and the single failure message.
    sub(17, "tsWChecksum", "Checksum",
        "<p><b>Checksum</b> adds up the bytes of a range of the flash on the board and shows the "
        "sum, to compare with the sum of your image. The status line reads <b>Check sum in "
        "Progress</b>, then, when the sum arrived, <b>Check Sum Complete</b> and <b>Check Sum = "
        "...</b>.</p>" +
        Msg({"Check Sum Failed"}, "The routine did not return a sum.", "Reset the board and try again."));
    // Blank Check, with two failures: the first non-$FF byte with its address, and no result
    // returned at all.
    sub(18, "tsWBlankChk", "Blank Check",
        "<p><b>Blank Check</b> tests that every byte of the chosen sectors reads $FF, and names "
        "the first address that does not. The status line reads <b>Blank Check in Progress</b>, "
        "then, when every byte was blank, <b>Blank Check Complete</b> and <b>Blank Check "
        "Passed</b>; a failure is shown at once.</p>" +
        Msg({"Blank Check Failed At : $... Expected : FF  Actual : ..."},
            "The byte at the address is not erased.", "Erase the sectors and check again.") +
        Msg({"Blank Check Failed"}, "The routine did not return a result.", "Reset the board and try again."));
    // Erase. The paragraph also states rules shared by all operation dialogs: Close stops a run
    // silently, and a refused value clears the last run's report. The entries separate ordinary
    // erase failures, protected sectors, and SAM7-specific layout faults.
    sub(19, "tsWErase", "Erase",
        "<p><b>Erase</b> erases the whole chip or a range of sectors. Protected sectors are not "
        "erased; the dialog reports them. The status line reads <b>Erasing Flash</b> or "
        "<b>Erasing Sector ...</b>, then <b>Chip Erase Complete</b>, <b>Erasure of Sector ... "
        "Complete</b> or <b>Erasure of Sectors ... to ... Complete</b>. The sector boxes take the "
        "numbers as typed. <b>Close</b> stops a run in any of the operation dialogs; a stopped run "
        "reports nothing (no failure, no completion). A value or range the dialog refuses clears "
        "what the last run reported.</p>" +
        Msg({"Erase Failed", "Address: ... Failed to Erase", "Unable to Erase Target Flash : Sequence Aborted"},
            "The chip did not finish the erase (at the address named) or did not answer in time.",
            "Check the board's programming voltage; erase again.") +
        Msg({"Sector ... (...) is protected: nothing was erased", "Address: ... Failed to Erase: sector ... is protected"},
            "The chip reports the sector named write-protected (its flash.ini command section gives the steps "
            "to read the protection). Before an erase starts, every sector it would erase is asked, and "
            "when one is protected nothing is erased; a failure in a protected sector names it.",
            "Erase other sectors, or lift the protection (see Protect).") +
        Msg({"Page Size of ... Bytes is not supported", "... is not within a SAM7 flash bank address range"},
            "The SAM7 description or flash address does not fit the chip.", "Check flash.ini and the flash start."));
    // Fill. The first entry groups the alignment and range checks by fill size; the text says a
    // backwards range is reported before alignment. The second entry groups write and read-back
    // failures, and some of them also appear on the Program page.
    sub(110, "tsWFill", "Fill",
        "<p><b>Fill</b> writes one 8-, 16- or 32-bit value over a range of the flash. The range "
        "must be erased first. The status line reads <b>Fill In Progress</b>, then <b>Fill "
        "Complete</b>.</p>" +
        Msg({"16 Bit Fills Must Start on an Even Address", "32 Bit Fills Must Start on an Address Divisable by 4",
             "16 Bit Fills Must End on an Odd Address", "32 Bit Fills Must End on Addresses Divisable by 4 plus 3",
             "Fill From Address Must be less than Fill To Address", "Fill Size of ... Bits is not supported",
             "Fill value of ... does not fit in ...", "... - ... is not within flash address range ... - ..."},
            "The range or value does not suit the fill size or the flash. A range typed backwards "
            "(the From address after the To address) is said so before the alignment of its ends.",
            "Correct the range or value; the range lies within the flash.") +
        Msg({"Unable to Fill Flash Location : Erase Flash and Try Again", "Address: ... Failed to Program",
             "Address: ... Failed to Program: sector ... is protected",
             "Block ... - ... Failed to Program", "Verify Mismatch at: ... Expected : ... Actual : ...",
             "Verify Failed", "Flash Read Failed"},
            "A location did not take the value (it was not erased, or its sector is protected, as "
            "the chip reports it) or did not read back. Where the board names no address, the "
            "block of the range it was handed is named.",
            "Erase the range and fill again."));
    // Program. The paragraph gives the bus-word rule: a start address may move the image only by a
    // multiple of the bus width, with the CMF exception of 64-byte blocks. The entries group, in
    // turn, write failures, protected sectors, image file read errors with their many quoted
    // causes, fit and option refusals, the move-by-width refusal, and an image file that changed
    // before or during a run.
    sub(111, "tsWProg", "Program",
        "<p><b>Program</b> writes an S-record, Intel HEX or ELF file into the flash. Browse for the "
        "file; the dialog proposes the start address from the file. <i>Start Programming at Flash "
        "Address</i> moves the whole image: its first byte is written there. The flash is written "
        "in whole bus words (the flash bus width; 8 bytes on the MPC5554), and the bytes of a "
        "word the image does not cover keep what the flash holds, so an image may start and end "
        "anywhere. A move must keep the image on its bus words: the start may differ from "
        "<i>Load Image Starts At</i> only by a multiple of the bus width, and any other start is "
        "refused before anything is erased or written. The MPC555's on-chip CMF flash takes "
        "any move, but a start above the image's must lie on a 64-byte block. Tick <i>Erase Target Flash "
        "Sector(s) Before Programming</i> to erase exactly the sectors the image covers. The "
        "status line reads <b>Erasing Flash</b>, <b>Erasing Sector ...</b>, <b>Sector ... "
        "Erased</b> or <b>Sectors ... to ... Erased</b>, then <b>Programming/Verifying in "
        "Progress</b> or <b>Programming Flash</b> (<b>Programming/Verifying Flash</b>), and ends "
        "with <i>Program/Verify Complete</i> (<i>Program Complete</i> on the MPC5554) when every "
        "block was written and read back correctly.</p>" +
        Msg({"Location: ... Failed to Program", "Block ... - ... Failed to Program",
             "Unable to Program Target Flash : Sequence Aborted. Erase Flash and Try again",
             "Verify Mismatch at: ... Expected : ... Actual : ...", "Verify Failed", "Address: ... Failed to Erase"},
            "A location did not take its value, was not erased first, or read back different. "
            "Where the board names no address (the MPC5554's flash driver), the block of the "
            "image it was handed is named, from its first to its last address.",
            "Erase the sectors (or tick the erase box) and program again.") +
        Msg({"Sector ... (...) is protected: nothing was erased", "Location: ... Failed to Program: sector ... is protected",
             "Address: ... Failed to Erase: sector ... is protected"},
            "The chip reports the sector named write-protected. With the erase box ticked every "
            "sector the image covers is asked first, and when one is protected nothing is erased "
            "or programmed; a write or erase that fails in a protected sector names it.",
            "Program elsewhere, or lift the protection (see Protect).") +
        Msg({"Error Reading ...", "... Read Error", "Read Error", "Error reading file ...: ...",
             "Error reading file ..., line ...: ..."},
            "The image file could not be opened or read. The one message names the file, the "
            "line where there is one, and the cause: the system's reason (\"Permission denied\", "
            "\"No such file or directory\", \"Is a directory\", ...), \"not a regular file\" "
            "(a FIFO or a device: the program does not wait on it), \"a line is longer than "
            "1024 KB\", "
            "\"not an S-record, Intel HEX or ELF file\", \"the file holds no data records\" "
            "(only header and end records), \"an empty line before the first "
            "record\", a truncated record (the bytes its count announces and the bytes the line "
            "holds), two characters that are not a hexadecimal byte (with their column and the "
            "field), a bad checksum (with the count and the line's length when the line is longer "
            "than its count), an extended address record without its two address bytes, data past "
            "$FFFFFFFF, or the damage in an ELF file (a truncated header, a program header table or "
            "segment running past the end of the file, a segment larger than 4 GiB or past the end "
            "of the address space, \"the file ends early\"). \"The byte at ... is given twice with "
            "different values\" names an address that two records (or ELF segments) give different "
            "bytes, the first value and the other: the image is refused when it is chosen, before "
            "anything is erased, written or compared (the same byte given twice is taken).",
            "Choose the image file itself (S-record, Intel HEX or ELF), make it readable, or make "
            "it again if it is damaged.") +
        Msg({"... Contains Buffer Size of ...", "... Contains a Record That Starts at an Address (...) below the Flash Start Address",
             "... - ... is not within flash address range ... - ...", "Start Programming At Flash Address Must Be Divisable by 64",
             "Invalid Flash Width", "Byte Swap Needs a Flash Bus Width of at Least 4 Bytes"},
            "The image does not fit the flash as described, or the start address or options do "
            "not suit it.", "Check the start address, the flash width and the image's addresses.") +
        Msg({"Start Programming at Flash Address Must Move the Image by a Multiple of the Flash Width (...)"},
            "The start typed moves the image by an amount that is not a multiple of the flash bus "
            "width (named in brackets; 8 bytes on the MPC5554), so the image would no longer start "
            "on the bus words it is written in. Nothing was erased or written.",
            "Type a start that differs from Load Image Starts At by a multiple of the width, or "
            "build the image for the address you want.") +
        Msg({"... has changed since it was scanned and now starts at ...: check the start address and start again"},
            "Program and Verify read the image file again when their start button is pressed. The "
            "file was rewritten since it was chosen and its image now starts at another address, "
            "while the start had been moved for the old image. The new range is shown and the start "
            "is the new image's own; nothing was erased, written or compared.",
            "Check Start Programming at Flash Address (or Start Verifying at Flash Address), type "
            "the start this image needs, and press the start button again.") +
        Msg({"... has changed during the run: the run ended; start it again"},
            "The image file was rewritten while Program read it after erasing first: it gave data "
            "outside the sectors erased for the image scanned when the run began. That data was "
            "not written and the run did not complete.",
            "Wait until the file is built, then program it again (with erase first where the "
            "flash needs it)."));
    // Verify repeats the move-by-width rule of Program. It also notes that mismatches may be whole
    // chip words rather than bytes where the board compares chip words.
    sub(112, "tsWVerify", "Verify",
        "<p><b>Verify</b> compares the flash with an image file and names the first address that "
        "differs. The status line reads <b>Verifying Flash</b>, then <b>Verify Complete</b> and "
        "<b>Flash Content Matches File</b>.</p>" +
        Msg({"Verify Mismatch at: ... Expected : ... Actual : ..."},
            "The flash differs from the file at the address. The values are bytes, or whole chip "
            "words where the board compares chip words (the XScale debug handler: four hex digits "
            "for a 16-bit chip, at the word's address).",
            "Program the flash again.") +
        Msg({"Start Verifying at Flash Address Must Move the Image by a Multiple of the Flash Width (...)"},
            "As in Program, the start may differ from Load Image Starts At only by a multiple of "
            "the flash bus width (8 bytes on the MPC5554), where Program would have written the "
            "image. Nothing was compared.",
            "Type the start the image was programmed at.") +
        Msg({"Verify Failed"}, "No result came back from the board; the message before it says why.",
            "Check the cable and power and verify again.") +
        Msg({"Error During Verify File Read"},
            "The image file could not be read (a file that does not open is reported with its "
            "cause as \"Error reading file ...: ...\").", "Check the file."));
    // Upload. The entries cover range refusals, a flash above 32-bit addresses, how the output
    // file is created or replaced (permissions, links, special files kept), lost replies, and an
    // all-blank range that gives an empty file.
    sub(113, "tsWUpload", "Upload",
        "<p><b>Upload Flash</b> reads a range of the flash into an S-record file. The file is "
        "written only when the whole range was read. The status line reads <b>Upload in "
        "Progress</b>, then <b>Upload Complete</b>.</p>" +
        Msg({"Addresses ... to ... are backwards: the start must not be after the end, Upload Aborted",
             "... - ... is not within flash address range ... - ..., Upload Aborted",
             "Addresses above $FFFFFFFF do not fit S3 records, Upload Aborted"},
            "The range runs backwards (Start Upload at lies after End Upload at), leaves the flash "
            "(the flash's own range is named), or lies beyond what S-records hold.",
            "Enter a range within the flash, the start first.") +
        Msg({"Upload does not serve a flash above $FFFFFFFF: the S3 records it writes hold 32-bit addresses"},
            "The flash starts above the addresses an S3 record holds, so no byte of it can be "
            "uploaded; the Upload Flash button is disabled with this tip, and the menu says it "
            "before any dialog opens.",
            "Read such a flash with Target Memory, or program and verify it from an image file.") +
        Msg({"Error opening ...: ...", "Error writing ...: ..., Upload Aborted"},
            "The file could not be created or written; the reason follows the file's name (for "
            "example \"cannot create a file in ...: Permission denied\", or \"cannot replace ...: Is "
            "a directory\" for a folder's name). Only a regular file is replaced: \"... is not a "
            "regular file\" for a FIFO or a device (also one a link names), which stays as it is; "
            "\"... is read-only\" for a file you may not write. A new file gets the usual "
            "permissions; a replaced file keeps its own, and its owner and group where the system "
            "allows. A symbolic link stays: the file it names is written, and made when it does not "
            "exist yet.",
            "Name a regular file (not a folder or a device) that you may write, in a writable "
            "folder with free space.") +
        Msg({"Flash Read Failed, Upload Aborted", "No response from Target, Upload Aborted", "Upload Aborted"},
            "The board stopped answering, or the file could not be opened (Upload Aborted then stands "
            "under the message that says why); no file was written.",
            "Check the cable and power, or the file's folder, and upload again.") +
        Msg({"Flash within address range is blank. Resulting file is empty"},
            "Every byte of the range is $FF, so the file holds no data records.", "Nothing to do."));
    // Protect. The paragraph splits chips into those whose command section gives unprotect steps,
    // where the next Program, Erase or Fill lifts protection, and those without such steps, where
    // the sectors stay protected. The first entry quotes the confirmation and the two closing
    // notices. The others cover bad sector ranges, link failures, and chips whose SetProtection
    // steps are missing or not valid.
    sub(114, "tsWProtect", "Protect",
        "<p><b>Protect</b> shows which sectors are write-protected and protects the sectors you "
        "choose, for chips whose description gives the protection sequences. What happens next "
        "depends on the chip. Where its command section of flash.ini gives unprotect steps "
        "(in the shipped flash.ini the Intel-style INTEL:STRATAFLASH and INTEL:ADVBOOTBLK), "
        "Program, Erase and Fill run them before they start, so the next of them lifts the "
        "protection. Where it gives none (the AMD-style AMD:LV8/16), the sectors stay protected: "
        "Erase and Program with the erase box ticked refuse to start when a sector they would "
        "erase is protected (<i>Sector ... (...) is protected: nothing was erased</i>), and a "
        "write that fails there names the sector (<i>Location: ... Failed to Program: sector "
        "... is protected</i>); the bytes stay as they were.</p>" +
        Msg({"Proceeding will write-protect the specified sectors on your Flash. This may prevent other applications "
             "from being able to write, erase, or read IDs from your flash chip. Are you sure you wish to proceed?",
             "Program, Erase and Fill first run the unprotect steps of this chip's flash.ini command section ...: "
             "the next of them you start lifts the protection of these sectors.",
             "These sectors stay protected after the dialog closes: this chip's flash.ini command section ... has "
             "no unprotect steps, so Program, Erase and Fill fail on them and leave them as they are."},
            "Protection is asked for before it is set, in a box captioned <i>Alert!</i> with OK and "
            "Cancel; Cancel is the default, so Enter protects nothing. On closing, the dialog says what the next operations do "
            "to it for the chip in use: lift it (the chip's unprotect steps run in the set-up of Program, Erase "
            "and Fill) or leave it. Blank Check, Checksum, Verify, Upload, Flash ID and Target Memory never "
            "change it. The simulated board keeps it until it is built afresh (the next start).",
            "Answer Yes to protect; on chips that lose the protection, protect last.") +
        Msg({"Sectors ... to ... are not within Sectors 1 to ...",
             "Sectors ... to ... are backwards: the From sector must not be after the To sector",
             "Protection of a ...-bit flash bus is not supported",
             "Failure to write memory occured in Sector ...", "Failure to read memory occured in Sector ..."},
            "The sectors typed are not on the chip or run backwards (nothing is asked or written), "
            "the bus cannot be protected, or the board did not answer. The list then shows the "
            "sectors whose protection could not be read as <i>(Not read: sectors ... to ...)</i>: "
            "they may be protected or not; after a Protect that failed the whole list says so.",
            "Choose sectors of the chip, the From sector first; check the cable and power.") +
        Msg({"Protection is not offered for this chip: its flash.ini command section ... has no SetProtection steps",
             "Protection is not offered for this chip: the SetProtection steps of its flash.ini command section ... "
             "are not valid"},
            "The chip's description gives no (or broken) steps to protect a sector, so Protect and its choices "
            "are disabled; the list still shows the sectors the chip reports protected.",
            "Add or correct the SetProtection steps in the chip's command section of flash.ini."));
    // Reset Target's two status texts and its failure, which names the board state.
    sub(115, "tsWReset", "Reset",
        "<p><b>Reset Target</b> resets the board and lets it run its own code: <b>Target Reset "
        "Asserted, Target Running</b> (or <b>Target Reset Asserted, Target Halted</b> when the "
        "CPU stopped after the reset).</p>" +
        Msg({"Target Reset Failed : ..."}, "The reset did not take; the board's state is named.",
            "Check the board's power and reset circuit."));
    // A closing walkthrough page with no messages. It repeats the save menu item so the
    // walkthrough ends on it.
    sub(116, "tsWSave", "Saving the Configuration",
        "<p>Save the board description with File &gt; Save .Kvr File so the next session starts "
        "from it.</p>");

    // Depth-0 parent of the error pages. It defines the "..." convention used in every Msg entry.
    top(2, "tsErrors", "Error Messages",
        "<p>Each page below gives messages the program shows, what they mean and what to do. "
        "Most failures name the address or file concerned; \"...\" stands for the part of a "
        "message that names them. Messages of the dialogs (communications, board files, the "
        "operations) are explained on the dialog's page of the walkthrough.</p>");
    // Driver-library load failures and version or reply mismatches. The text says the search order
    // is beside the program, then the installed library folder.
    sub(20, "tsETambletConn", "Unable to Load the Driver Library",
        Msg({"Unable to Load libtamblets.so: looked for ...", "Unable to Load libtamblets.so: ...",
             "Unable to Load libtamblets.so", "ptDoCommand not hooked up. DLL loaded?"},
            "The debug interface's driver library, libtamblets.so, is not where the program looks "
            "for it (beside the program, then ../lib/burnhaven of an installed program: the "
            "message names each place), could not be loaded (the system's reason follows), or "
            "lacks its do_command entry. The start says so, and each operation then says it once "
            "and stops before its dialog.",
            "Install the interface's driver library in one of the places named and start the "
            "program again.") +
        Msg({"You are using an outdated version of our drivers. You must update before you will be able to use this software.",
             "No valid reply from the debug interface to the ... query",
             "Command not sent: driver packet of ... bytes exceeds the limit of ... bytes"},
            "The interface's driver is older than the program needs, or did not answer the "
            "version query as a driver does.",
            "Install the current driver library for the interface; see also Driver Errors."));
    // Failures of the set-up's first steps, plus the refusal to run without a CPU and a flash
    // chosen.
    sub(21, "tsEInitTarg", "Initialise Target",
        Msg({"Unable to Connect to Target"},
            "The interface did not accept the CPU type or the debug clock.",
            "Check the cable and the CPU choice, and try a slower debug clock.") +
        Msg({"Open port failed"}, "The interface could not be opened for the operation.",
            "Check the communications settings, the cable and that no other program uses the "
            "interface.") +
        Msg({"Choose a CPU and a flash device first"},
            "An operation needs the board's CPU and flash chip.",
            "Choose both on the CPU and Flash pages, or open the board's .kvr file."));
    // A single failed write to target RAM during set-up.
    sub(22, "tsEWriteTarget", "Write to Target",
        Msg({"Unable to Write to Target RAM at ..., Check Address"}, "A write to the board's RAM failed.",
            "Check the target RAM address and the memory writes of the CPU page."));
    // The '&' in this message goes through Escaped and is shown as a literal ampersand.
    sub(23, "tsEResetHalt", "Reset and Halt",
        Msg({"Unable to Reset & Halt Target"}, "The CPU could not be reset into debug mode.",
            "Check the board's power and reset circuit and the cable."));
    // The stop command either timed out or failed outright; both are in one entry.
    sub(24, "tsEStopTarget", "Stop Target",
        Msg({"Unable to Stop Target", "Error During Stop Target"},
            "The CPU did not stop within the time allowed, or the stop command failed.",
            "Reset the board and try again; check that the debug port is enabled."));
    // Plain connection failure of the interface.
    sub(25, "tsEConnTarget", "Connect to Target",
        Msg({"Connect Failed"}, "The interface could not be opened.",
            "Check the communications settings and that no other program uses the interface."));
    // The entries explain "Sequence Aborted" as a status line of an incomplete run, how "Target
    // Communications Error: ..." points to the per-error pages below, and the list of states
    // "Target Communication Status" may name.
    sub(26, "tsEWriteStatus", "Write Status",
        Msg({"Target Communications Error"}, "A command to the board failed while an operation ran.",
            "Check the cable and the board's power; run the operation again.") +
        Msg({"Sequence Aborted"},
            "The status line of an operation dialog whose run did not complete: the board stopped "
            "answering, the interface reported an error, the routine did not finish in time or the "
            "image could not be read to its end, also when this happened in the run's first step "
            "(such as the check of protected sectors before an erase): the last run's outcome never "
            "stays beside a run that failed. The message shown with it says which; it already "
            "stands over this status line. (The Upload dialog says Upload Aborted.) Nothing the run "
            "wrote before is undone.",
            "Act on the message shown with it, then run the operation again.") +
        Msg({"Target Communications Error: ..."},
            "The interface refused a command; the error named has its own page in this section "
            "(Target Power, Cable, Bus Error, ...).", "Act on the error named.") +
        Msg({"Target Communication Status : ..."},
            "The board is not in the state the command needs. The status named is one of: "
            "<b>Target Running</b>, <b>Interface Not Initialized</b>, <b>Monitor Mode</b>, "
            "<b>Checkstop</b>, <b>Cable Disconnected</b>, <b>Target Power Failed</b>, "
            "<b>Target Stopped</b>, <b>Target Halted</b> or <b>Chip in Reset</b>.",
            "Power the board, connect the cable and reset the board; a checkstop needs a reset."));
    // Register write failure. The page's title keeps the register's name as it stands.
    sub(27, "tsEWriteDBCR", "Write DBCR",
        Msg({"Unable To Write to Target Register"}, "A CPU register could not be written.",
            "Reset the board; check the CPU choice."));
    // The text quotes the fixed test value in the message; the page explains only that it read
    // back different.
    sub(28, "tsEWriteDBSR", "Write DBSR",
        Msg({"Target Register Write/Read Failure, Wrote : A5A5, Read : ..."},
            "A test value written to a CPU register read back different.",
            "Lower the debug clock; check the CPU choice and the cable."));
    // The command did not fit the buffer or the interface is not bound.
    sub(29, "tsEReadRegSend", "Read Register",
        Msg({"Command not sent: ..."}, "A command could not be sent to the interface (it would not "
            "fit the command buffer, or the interface is not bound).",
            "Check the communications settings; use a smaller range."));
    // Its title repeats the one of a later page; lookup is by name, so both stay reachable.
    sub(210, "tsEWriteRegSend", "Write Register",
        Msg({"Target command of ... bytes is too long", "A target command is still running"},
            "A processor-specific command was too large, or was sent while the previous one ran.",
            "Run the operation again; reset the board if it persists."));
    // Failures reaching the IMMR register, and a part or mask number that differs from the chosen
    // CPU.
    sub(211, "tsEWriteTargetReg", "Write Target Register",
        Msg({"Unable To Write to Target IMMR Register", "Unable To Read Target IMMR Register"},
            "The PowerPC's internal memory map register could not be reached.",
            "Check the CPU choice and the configuration registers.") +
        Msg({"Target Processor IMMR:PARTNUM was : .... This is NOT a valid MPC555 Part Number",
             "Target Processor IMMR:MASKNUM was : ..."},
            "The board's processor is not the part chosen, or a mask revision the routine does not "
            "support.",
            "Choose the board's CPU on the CPU page."));
    // "Invalid Register Code" also appears on the Register Code page; a message may be explained
    // in more than one place.
    sub(212, "tsEReadTargetReg", "Read Target Register",
        Msg({"Invalid Register Code"}, "The interface does not know the register.",
            "Check that the chosen CPU matches the board."));
    // Three wordings of a failed register read, grouped as one entry.
    sub(213, "tsETargetRegRW", "Register Read/Write",
        Msg({"Unable To Read Target Register", "Target Register Read Failure", "ReadRegister Failed"},
            "A CPU register could not be read.", "Reset the board and the interface."));
    // Set-up failures of the CPU page's rows: memory-write size, unknown register access, a failed
    // memory-write row (which the text says does not stop the set-up), a protection read answered
    // for another address, an over-long WAIT, and TLB entries that do not fit.
    sub(214, "tsEWriteReg", "Write Register",
        Msg({"ERROR: SETUP Invalid Size"}, "A memory write of the CPU page has a size other than "
            "8, 16, 32 or 64 bits.", "Correct the row's size on the CPU page.") +
        Msg({"Sim Register ... invalid access method"}, "A configuration register's description "
            "names an access the program does not know.", "Correct the register in cpu.ini.") +
        Msg({"Write To Memory row ... (...): ..."}, "A memory-write row of the CPU page failed on "
            "the board: the message names the row, its address and the board's answer (\"Target "
            "Communications Error: Bus Error\", ...). A failed memory write does not stop the "
            "set-up; a failed register row or read row does.", "Check the row's address and size "
            "against the board's memory map and the chip selects written before it.") +
        Msg({"Unable to read the protection of sector ... (...): the board gave no answer for that address; "
             "check Flash Starts at against the board"},
            "Before erasing, the program reads whether the sectors are protected; the board answered "
            "that read for another address, so the flash does not lie where Flash Starts at puts it "
            "(an address beyond the board's address lines). Nothing was erased.",
            "Set Flash Starts at (or FlashAddress in the board file) to where the flash is.") +
        Msg({"WAIT of ... ms is too long; waiting ..."}, "A WAIT row asks for a longer wait than "
            "the program makes; it waits the most it can.", "Shorten the WAIT row.") +
        Msg({"TLB entries of ..."}, "The TLB entries do not fit the CPU's TLB description.",
            "Check the TLB Entries page."));
    // Failure to set the register buffer address.
    sub(215, "tsECPU32", "CPU32 Registers",
        Msg({"Set Register Buffer Address Failed"}, "The CPU's register buffer could not be set.",
            "Check the target RAM address."));
    // A configuration register with an unknown access type is shown but never written.
    sub(216, "tsESimReg", "Configuration Registers",
        Msg({"... is not a valid sim register access type for ..."},
            "A configuration register in cpu.ini names an unknown access type: the register is "
            "shown, but never written to the board.",
            "Correct the register's line in cpu.ini."));
    // Three wordings of a failed memory access in the routine's buffer or the flash.
    sub(217, "tsEWriteMemSend", "Write Memory",
        Msg({"Probe Write Memory Error", "ReadMemory Failed", "Target Memory Read Failure"},
            "A memory access of the routine's buffer or the flash failed.",
            "Check the target RAM and flash addresses; reset the board."));
    // The RAM test writes a word at the start and at the end of the RAM the runs take; the text
    // gives both places.
    sub(218, "tsETargetRAM", "Target RAM",
        Msg({"Target Ram Write Failed, Check Address"}, "A test word could not be written to the RAM "
            "the flash routines take: the first word at the target RAM start, or the last word of "
            "that RAM (2 KB from the start, more where TargetRamSize lets a run take 4 KB). The board "
            "refused the write: no memory answers there.", "Enter the address of working RAM on the "
            "Program page, make sure the RAM the runs take follows it, and check the chip-select set-up."));
    // Read side of the RAM test.
    sub(219, "tsETargetRAMRead", "Target RAM Read",
        Msg({"Target Ram Read Failed, Check Address"}, "The RAM buffer could not be read.",
            "Check the target RAM address."));
    // End-of-RAM write failure, a RAM start too close to the top of the address space (where a
    // write would wrap round to 0), and an address that is not valid for the CPU.
    sub(220, "tsEWriteEndRam", "End of Target RAM",
        Msg({"Unable to Write to the End of Target RAM at ..., Check address"}, "The last word of the 2 KB RAM "
            "buffer failed.", "Make sure 2 KB of RAM follow the target RAM address.") +
        Msg({"Target RAM Starts at ... leaves too little room below the top of the address space: the runs use "
             "... bytes of RAM from the start, which would pass .... Nothing was written to the target"},
            "The RAM the set-up tests and the runs take from the target RAM start (2 KB, more where "
            "TargetRamSize lets a run take 4 KB or the CPU's routine keeps more there, and the RAM scrub "
            "when it is on) would reach past the highest address of the CPU, where a write would wrap "
            "round to address 0. The operation did not start; nothing was written to the board.",
            "Enter a lower target RAM start on the Program page, so that the RAM the runs take lies "
            "below the top of the address space.") +
        Msg({"... is not a valid address: ..."}, "The target RAM or flash address is no address of the CPU "
            "(not a number, negative or too large): nothing was started.",
            "Correct the address on the Program page."));
    // A routine file that is missing, and one whose data does not fit the 2 KB buffer.
    sub(221, "tsEOpenS19", "Routine File",
        Msg({"Unable to Open S19 Chip File", "... does not exist"},
            "The resident routine's file is missing or unreadable.",
            "Reinstall the program's files; the routine files lie beside the program, or in "
            "share/burnhaven of an installed program.") +
        Msg({"Routine file ... holds data outside the 2 KB target RAM buffer",
             "Routine file ... holds data at offset ..."},
            "The routine file does not fit the RAM buffer.", "Reinstall the program's files."));
    // Failures to download the resident routine, and the x86 placement limits of the first 64 KB.
    sub(222, "tsELoadTargetCode", "Load Resident Code",
        Msg({"Unable to Load Target Resident Code", "Xscale Image Download Failed"},
            "The routine could not be written to RAM.", "Check the target RAM address.") +
        Msg({"AMD CPUs require that the Target RAM resides in the First 64K of Memory",
             "The SC520 routine is too short to be relocated: ...",
             "The SC520 routine cannot run at Target RAM $...: its address field ..."},
            "The x86 routine cannot run at the target RAM address given.",
            "Enter a target RAM address in the first 64 KB."));
    // The routine downloaded but failed its self-test.
    sub(223, "tsERunTargetCode", "Run Resident Code",
        Msg({"Unable to Run Target Resident Code"}, "The routine did not pass its self-test.",
            "Check that the RAM is fast enough and the CPU choice matches the board."));
    // A flash.ini chip with no valid reset sequence.
    sub(224, "tsEFlashINIReset", "Flash Description: Reset",
        Msg({"Invalid Flash INI file : ResetSequence"}, "The chip's description lacks a valid reset "
            "sequence.", "Correct the chip's command section in flash.ini."));
    // One entry for any flash.ini key, with three examples as the message shows them.
    sub(225, "tsEFlashINIAddr", "Flash Description: Address",
        Msg({"Invalid Flash INI file : ...", "Invalid Flash INI file : SectorCount",
             "Invalid Flash INI file : SectorSize1", "Invalid Flash INI file : ProgramSequence"},
            "The key named in the chip's description in flash.ini is missing or holds no valid "
            "value (a command step with no valid address, a sector count of 0, ...).",
            "Correct the key in flash.ini."));
    // Missing chip data for an operation, and description files that could not be read, with the
    // causes quoted, including the 128 MB limit.
    sub(226, "tsEFlashINIData", "Flash Description: Data",
        Msg({"Flash Device Preamble too long",
             "Buffered programming needs the chip's buffer program steps (BuffProgSequence)",
             "The SAM7 flash page size (SectorSize1) is 0"},
            "The chip's description lacks what the operation needs.", "Correct the chip's section in flash.ini.") +
        Msg({"Error reading ...: ..."}, "A description file (cpu.ini, flash.ini) could not be read; "
            "the reason follows its name: the system's (\"Permission denied\"), \"not a regular "
            "file\" for a FIFO or a device, or \"larger than 128 MB\".",
            "Check the file and its permissions."));
    // From here, each page explains one status or error the interface reports; this one is no
    // power on the board.
    sub(227, "tsEPower", "Target Power",
        Msg({"Target Power Failed"}, "The interface sees no power on the board.",
            "Power the board and check the cable."));
    // Cable not connected.
    sub(228, "tsECable", "Cable",
        Msg({"PC to Target Cable Disconnected"}, "The cable to the board is not connected.",
            "Connect the cable, pin 1 to pin 1."));
    // The CPU did not enter debug mode.
    sub(229, "tsEBackground", "Background Mode",
        Msg({"Unable to put Target into Background Mode"}, "The CPU did not enter debug mode.",
            "Reset the board; check the debug connector."));
    // Two wordings of an interrupted run; the text suggests a watchdog as the common cause.
    sub(230, "tsEInterrupt", "Interrupted",
        Msg({"Operation Interrupted by Target", "Operation interrupted by target processor"},
            "The routine was stopped by the board before it finished (often a watchdog).",
            "Disable the watchdog in the configuration registers and try again."));
    // An error the interface does not name.
    sub(231, "tsEUnknown", "Unknown Error",
        Msg({"Unknown Error", "Unknown Error Type"}, "The interface reported an error it does not name.",
            "Reset the board and the interface."));
    // An error code the program cannot map to a text.
    sub(232, "tsEUnknownBDM", "Unknown Debug Error",
        Msg({"Unknown BDM Error Code : ..."}, "The interface returned an unknown error code.",
            "Update the interface's driver library."));
    // The reset line is held.
    sub(233, "tsEHeldReset", "Held in Reset",
        Msg({"Target Being Held in Reset"}, "Something holds the board's reset line.",
            "Check the reset circuit and the board's power."));
    // A command reached the interface before it was set up.
    sub(234, "tsENotInit", "Not Initialised",
        Msg({"Interface Not Initialized"}, "A command reached the interface before it was set up.",
            "Run the operation again; the set-up initialises the interface first."));
    // Memory did not read back what was written.
    sub(235, "tsEWriteVerify", "Write Verify",
        Msg({"Target Memory Write Verify Failure"}, "Memory did not read back what was written.",
            "Check the RAM address and the chip selects."));
    // The interface's register buffer failed.
    sub(236, "tsERegBuffer", "Register Buffer",
        Msg({"Register Buffer Error"}, "The interface's register buffer failed.",
            "Reset the interface."));
    // Same message as on the Read Target Register page, with its own advice.
    sub(237, "tsERegCode", "Register Code",
        Msg({"Invalid Register Code"}, "A register number is unknown to the interface.",
            "Check the CPU choice."));
    // The interface cannot do the requested operation for this CPU.
    sub(238, "tsENotImpl", "Not Implemented",
        Msg({"Not Implemented"}, "The interface cannot do this for the CPU.",
            "Update the interface's driver library."));
    // The CPU's clocks are stopped.
    sub(239, "tsEFrozen", "Clocks Frozen",
        Msg({"Clocks Frozen"}, "The CPU's clocks are stopped.", "Check the board's oscillator."));
    // The CPU was running when it should have been stopped.
    sub(240, "tsEProcRun", "Processor Running",
        Msg({"Processor Running"}, "The CPU ran when it should have been stopped.",
            "Reset the board and run the operation again."));
    // A command the interface did not know.
    sub(241, "tsEUCmd", "Unknown Command",
        Msg({"Unknown Command"}, "The interface did not know a command.",
            "Update the interface's driver library."));
    // An access hit no memory.
    sub(242, "tsEBus", "Bus Error",
        Msg({"Bus Error"}, "An access hit no memory.", "Check the addresses and chip selects."));
    // A command was damaged on its way to the interface.
    sub(243, "tsEChecksum", "Command Checksum",
        Msg({"Command Checksum Error"}, "A command was damaged on its way.",
            "Check the cable and lower the debug clock."));
    // A command that is not allowed in the current state.
    sub(244, "tsEIllegal", "Illegal Command",
        Msg({"Illegal Command"}, "The command is not allowed now.", "Reset the board."));
    // A command carried a value the interface refused.
    sub(245, "tsEInvalidParam", "Invalid Parameter",
        Msg({"Invalid Parameter Value"}, "A command carried a value the interface refused.",
            "Check the addresses and sizes entered."));
    // The interface failed internally.
    sub(246, "tsEIntProc", "Internal Error",
        Msg({"Internal Processing Error"}, "The interface failed internally.",
            "Power the interface off and on."));
    // Flash failures: the interface's flash error, refused routine commands, operations the chosen
    // CPU's routine lacks or blocks too long for it, and bus shapes other than 1, 2 or 4 bytes.
    sub(247, "tsEFlash", "Flash Failure",
        Msg({"Flash Error"}, "The interface reported a failed flash access.",
            "Erase the sector first; check write protection and the chip choice.") +
        Msg({"ProgramFlash Command Error"}, "The routine refused the erase or program command.",
            "Check the flash chip and width chosen; reset the board.") +
        Msg({"Buffered Programming Not Yet Supported for This CPU Type.",
             "Flash operations are not available for this CPU type", "INVALID CPU TYPE",
             "Program block of ... bytes is too long", "Verify block of ... bytes is too long"},
            "The chosen CPU has no routine for this flash operation, or a block was larger than "
            "the routine takes.",
            "Choose a chip without buffered programming, or another CPU entry for the board.") +
        Msg({"Unsupported flash bus: ..."}, "The routine cannot drive this number of chips of this "
            "width: the routines drive buses of 1, 2 or 4 bytes.",
            "Check the flash width and chip count on the Flash page."));
    // The chosen CPU differs from the board's.
    sub(248, "tsECPU", "CPU Type",
        Msg({"Invalid CPU"}, "The chosen CPU differs from the board's.",
            "Choose the board's CPU on the CPU page."));
    // Generic debug-port failure.
    sub(249, "tsEBDM", "Debug Port",
        Msg({"BDM Error"}, "The debug port did not answer as expected.",
            "Lower the debug clock; check the cable."));
    // A command did not fit the interface's buffer.
    sub(250, "tsEFull", "Buffer Full",
        Msg({"Buffer Full"}, "A command would not fit the interface's buffer.",
            "Use a smaller range."));
    // The interface did not answer in time.
    sub(251, "tsETimeout", "Time-out",
        Msg({"No response from Target, Connection Timed Out"}, "The interface did not answer.",
            "Check the interface's power and connection."));
    // The title and the message differ; both are kept as they stand.
    sub(252, "tsEPreamble", "Preamble",
        Msg({"Command Timeout"}, "A command was not completed in time.",
            "Lower the debug clock and try again."));
    // The driver's lower-case error texts, each followed by two codes in the form "(..:..)". The
    // page points back to the pages above for the same faults.
    sub(254, "tsEDriver", "Driver Errors",
        Msg({"unknown fault (..:..)", "power not on target (..:..)", "cable disconnected (..:..)",
             "can not enter debug mode (..:..)", "target held in reset (..:..)", "not yet initialized (..:..)",
             "write verify failed (..:..)", "fp register buff add not set (..:..)", "invalid register code (..:..)",
             "not implemented (..:..)", "clocks frozen (..:..)", "processor running (..:..)",
             "illegal command (..:..)", "target bus error (..:..)", "bad checksum (..:..)",
             "invalid parameter (..:..)", "internal error (..:..)", "flash error (..:..)",
             "invalid CPU type (..:..)", "BDM error (..:..)", "buffer full (..:..)", "operation done (..:..)",
             "DERET sent (..:..)", "command timeout (..:..)"},
            "The interface's driver answered a query with an error, shown with its code and the "
            "command's.",
            "Act on the cause named; the pages above explain the same faults."));
    // The boot ROM call's failures and timeouts, with the list of answer names the text quotes,
    // and blocks that fall outside the sectors.
    sub(255, "tsELpc", "LPC21xx Flash",
        Msg({"PREPARE FOR WRITE ERROR...", "PREPARE FOR WRITE: TIMEOUT", "COPY RAM TO FLASH ERROR: ...",
             "COPY RAM TO FLASH: TIMEOUT", "READ PART ID ERROR...", "READ PART ID ERROR: TIMEOUT",
             "Unable to read the LPC21xx part ID"},
            "The chip's built-in programming call failed or did not finish. The call's answer is "
            "named: CMD_SUCCESS, Invalid Command, SRC Addr Error, DST Addr Error, SRC ADDR Not "
            "Mapped, DST Addr Not Mapped, Count Error, Invalid Sector, Sector Not Blank, Sector Not "
            "Prepared, Compare Error, Busy or Unknown Error Code.",
            "Erase the sectors first; check the target RAM address and the clock settings.") +
        Msg({"No sector of ... holds address ...", "write buffer size too big"},
            "The block to program lies outside the chip's sectors or is too large.",
            "Check the flash start address and the image."));
    // Refusals from the on-chip flash driver, erase starts that are not on a block, and a missing
    // or damaged driver file.
    sub(256, "tsEMpc5554", "MPC5554 Flash",
        Msg({"Invalid Block Lock/Unlock Password", "Alignment Error", "Address Range Error",
             "Invalid Block Lock Indicator", "The SSD cannot operate on this part ID",
             "The flash module is disabled", "Program/erase for all blocks disabled",
             "Program/erase for boot block is disabled", "Read-while-write error occurred",
             "EER bit is set before flash operation", "RWE bit is set before flash operation",
             "High voltage operation is already in progress", "Non-blank Flash memory location encountered",
             "The program operation is unsuccessful.", "The erase operation is unsuccessful.",
             "Source : Flash Content mismatch", "The MPC5554 lock setting did not finish"},
            "The MPC5554's flash driver refused or failed the operation.",
            "Unlock the blocks, erase before programming, and reset the board.") +
        Msg({"Erase address ... starts no MPC5554 flash block", "CMF block number ... is not between 1 and 16"},
            "The range does not start on one of the flash blocks.", "Choose whole blocks.") +
        Msg({"Unable to open: ...", "Probe file: ... contains invalid data"},
            "The MPC5554 flash driver file is missing or damaged.", "Reinstall the program's files."));
    // Processor-specific set-up failures. The last entry gives the CCSRBAR rule: the base is
    // shifted right by 12, with the text's worked pair $000FF700 for $FF700000.
    sub(257, "tsEProcessor", "Processor Set-up",
        Msg({"Unable to Execute MPC85x0 TLB setup code", "Unable to Stop MPC85x0 TLB setup code",
             "MPC8540/8560 TargetSpecific Command Failed", "SC520 TargetSpecific Command Failed",
             "Unable to Set BootLow", "Unable to Change to Hard Resets", "Unable to Set Length of Reset/Settle",
             "Unable to Move Xscale miniICache Monitor", "Debug handler message of ... data bytes is too long"},
            "A processor-specific set-up step of the interface failed.",
            "Check the Target Specific Settings; reset the board and the interface.") +
        Msg({"No SAM7 flash controller for address ..."}, "The address is not in a SAM7 flash bank.",
            "Check the flash start address.") +
        Msg({"MPC85x0 registers not found at ...: CCSRBAR reads ..., ... expected",
             "CCSRBAR cannot place the MPC85x0 registers at ..."},
            "The CCSR block is not where the CPU page's CCSRBAR puts it, or CCSRBAR holds no base "
            "it can have (0 gives none). CCSRBAR holds the base address shifted right by 12, as "
            "the part does: $000FF700 for the registers at $FF700000. Nothing was written to the "
            "board.",
            "Enter the board's CCSRBAR value on the CPU page (an address such as $FF700000 typed there "
            "is taken as $000FF700), or reset the board."));
    // The catch-all page for faults no other page names, including a missing flash description
    // file.
    sub(258, "tsEUnexpected", "Unexpected Error",
        Msg({"Unexpected error", "No flash description file"},
            "An operation stopped on a fault the program did not expect.",
            "Close the dialog, reset the board and try again; report the message."));

    // Depth-0 glossary of four terms in a definition list.
    top(3, "tsGlossary", "Glossary",
        "<dl><dt>Bus width</dt><dd>Chip width times the number of chips side by side.</dd>"
        "<dt>Sector</dt><dd>The smallest part of a flash chip that can be erased.</dd>"
        "<dt>Resident routine</dt><dd>The small program downloaded into the board's RAM that "
        "does the flash work.</dd><dt>S-record</dt><dd>A text image format; Intel HEX and ELF "
        "are read as well.</dd></dl>");
    // Depth-0 parent of the bench questions that follow.
    top(4, "tsOther", "Other Issues", "<p>Answers to questions that come up at the bench.</p>");
    // Advice when programming fails at the first address.
    sub(40, "tsOProg", "Programming Problems",
        "<p>When programming fails at the first address, erase the sectors first and check "
        "that the flash width and the number of chips match the board.</p>");
    // Two ways to make programming faster.
    sub(42, "tsOSlow", "Slow Programming",
        "<p>Raise the debug clock in the communications settings, and use buffered programming "
        "where the chip offers it.</p>");
    // Where to look when sectors neither erase nor program.
    sub(43, "tsOWriteProtect", "Write Protection",
        "<p>Protected sectors neither erase nor program. Check the board's write-protect pin and "
        "the sector protection shown by Protect.</p>");
    // Image formats read, with entries for ELF files that are not usable, data outside the range
    // or overlapping, and lack of memory.
    sub(44, "tsOFileTypes", "File Types",
        "<p>S-record (.s19, .s28, .s37, .mot), Intel HEX (.hex) and ELF executables are read. "
        "Only loadable segments of an ELF file are programmed.</p>" +
        Msg({"Error: ... not an Executable ELF File", "Error: ... does not contain ELF Program Header",
             "Error: ... does not contain loadable ELF Program Sections",
             "Error reading file ...: not an S-record, Intel HEX or ELF file"},
            "The file is not an image the program reads.", "Choose the S-record, HEX or ELF file of the image.") +
        Msg({"... Contains Data Outside ...", "...Contains Overlapping S records at..."},
            "The image has data outside the range read, or two records write the same address.",
            "Make the image again.") +
        Msg({"Unable to Allocate File Buffer", "Unable to Allocate 512K File Buffer"},
            "The computer has no memory for the image.", "Close other programs."));
    // Why breakpoints should be cleared before programming.
    sub(45, "tsOBreakPoints", "Breakpoints",
        "<p>Clear the debugger's breakpoints before programming: the programmer uses the CPU's "
        "debug resources.</p>");
    // The first of a chain of five set-up pages. Its "Next..." link's href equals the name of the
    // following page, so FindHelpPage resolves it.
    sub(46, "tsOSetup", "Set-up",
        "<p>Before the flash is touched the programmer resets and stops the CPU, writes the "
        "configuration registers and memory rows, tests the RAM buffer and downloads the "
        "routine.</p><p><a href=\"tsOSetup2\">Next...</a></p>");
    // Pushed directly with id -1 and depth 1. HelpPageNameForId refuses negative ids, so this page
    // and the three after it can be found only by name, for example through the previous page's
    // link.
    p.push_back({-1, "tsOSetup2", 1, "Set-up (2)",
                 "<p>If the RAM test fails, the chip selects are not yet set up: add memory writes "
                 "for them on the CPU page.</p><p><a href=\"tsOSetup3\">Next...</a></p>"});
    // The third page of the chain; it links on to the fourth by name.
    p.push_back({-1, "tsOSetup3", 1, "Set-up (3)",
                 "<p>Disable the watchdog in the configuration registers, or it will reset the "
                 "board while the routine runs.</p><p><a href=\"tsOSetup4\">Next...</a></p>"});
    // The fourth page of the chain. Its link is split across literals, which join at compile time.
    p.push_back({-1, "tsOSetup4", 1, "Set-up (4)",
                 "<p>Boards whose reset needs time to settle take a delay after reset under "
                 "Configuration &gt; Target Specific Settings.</p><p><a href=\"tsOSetup5\">"
                 "Next...</a></p>"});
    // The last page of the chain, with no further link.
    p.push_back({-1, "tsOSetup5", 1, "Set-up (5)",
                 "<p>When everything else fails, lower the debug clock to its slowest setting "
                 "and try again.</p>"});
    // The final depth-0 page, so it prints last in the manual.
    top(5, "tsContact", "Contact",
        "<p>Report problems with the message shown, the CPU and flash chosen and the board "
        "configuration file.</p>");
    return p;
}

}  // namespace

const std::vector<HelpPage>& HelpPages() {
    // Built on the first call only; C++ makes concurrent first calls wait for that one
    // initialisation. The vector is never changed afterwards, so pointers and references into it
    // stay valid for the program's life.
    static const std::vector<HelpPage> pages = Build();
    return pages;
}

const HelpPage* FindHelpPage(const std::string& name) {
    // A linear, case-sensitive comparison of names; the first equal name wins.
    for (const HelpPage& page : HelpPages())
        if (page.name == name) return &page;
    // An unknown name gives nullptr, which callers must check before use.
    return nullptr;
}

std::string HelpPageNameForId(int id) {
    // Negative ids are refused before the search, so the id -1 pages are never returned here.
    if (id < 0) return "";
    for (const HelpPage& page : HelpPages())
        if (page.id == id) return page.name;
    // An unknown id also gives the empty name, so a caller cannot tell it apart from a negative
    // one.
    return "";
}

std::string ManualHtml() {
    // A fixed title and a fixed line come before the pages.
    std::string html = "<html><body><h1>Burnhaven User's Manual</h1>"
                       "<p>Burnhaven flash programmer, version 3.0.9.</p>";
    for (const HelpPage& page : HelpPages()) {
        // Depth 0 opens an h1 and any other depth an h2. The page's html follows unchanged, so a
        // page's own h2 (such as the Introduction's) appears under its title.
        html += page.depth == 0 ? "<h1>" : "<h2>";
        html += page.title;
        html += page.depth == 0 ? "</h1>" : "</h2>";
        html += page.html;
    }
    // The document is closed after the last page; an empty page list would still give a valid
    // document with just the heading.
    html += "</body></html>";
    return html;
}

}  // namespace bh
