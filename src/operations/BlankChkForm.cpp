// The thin Qt forms of the Blank Check and Checksum dialogs.
#include <QComboBox>
#include <QPushButton>

#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"

// Builds the shared range form with this dialog's captions, then renames the inherited widgets to
// the Blank Check names its accessors and handlers go by.
TBlankCheckDialogForm::TBlankCheckDialogForm(TBlankCheckDialog& controller, QWidget* parent)
    : TFlashScanForm(controller,
                     {"BlankCheckDialogForm", "Blank Check", "", " Blank Check Entire Chip",
                      " Blank Check Specific Sectors", "Blank Check From Sector :", "Blank Check", 360},
                     parent) {
    // The renames must follow the base constructor, which creates these widgets.
    FromComboBox->setObjectName("BlankCheckFromComboBox");
    ToComboBox->setObjectName("BlankCheckToComboBox");
    StartButton->setObjectName("BlankCheckOkButton");
    CancelButton->setObjectName("BlankCheckCancelButton");
}

// The same pattern as Blank Check, with the Checksum captions and a non-empty third entry.
TChecksumDialogForm::TChecksumDialogForm(TChecksumDialog& controller, QWidget* parent)
    : TFlashScanForm(controller,
                     {"ChecksumDialogForm", "Checksum Flash", "Checksum Method", " Check Sum Entire Chip",
                      " Check Sum Specific Sectors", "Check Sum from Sector :", "CheckSum", 360},
                     parent) {
    // These names spell "CheckSum"; a lookup by object name has to match this case exactly.
    FromComboBox->setObjectName("CheckSumFromComboBox");
    ToComboBox->setObjectName("CheckSumToComboBox");
    StartButton->setObjectName("CheckSumButton");
    CancelButton->setObjectName("CheckSumCancelButton");
}
