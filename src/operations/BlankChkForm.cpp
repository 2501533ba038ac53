// The thin Qt forms of the Blank Check and Checksum dialogs.
#include <QComboBox>
#include <QPushButton>

#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"

static_assert(TFlashScanDialog::SCAN_ENTIRE_CHIP == 0 && TFlashScanDialog::SCAN_SPECIFIC_SECTORS == 1,
              "the range form numbers the methods 0 and 1");

TFlashScanForm::TFlashScanForm(TFlashScanDialog& controller, const TNames& names, QWidget* parent)
    : TSectorRangeForm(controller, names,
                       {controller.lists, [&controller] { return controller.Method(); },
                        [&controller](int id) { controller.MethodClick(id); },
                        [&controller] { controller.FromListEnter(); }, [&controller] { controller.ToListEnter(); },
                        [&controller] { controller.StartClick(); }, [&controller] { controller.FormShow(); }},
                       parent) {}

TBlankCheckDialogForm::TBlankCheckDialogForm(TBlankCheckDialog& controller, QWidget* parent)
    : TFlashScanForm(controller,
                     {"BlankCheckDialogForm", "Blank Check", "", " Blank Check Entire Chip",
                      " Blank Check Specific Sectors", "Blank Check From Sector :", "Blank Check", 360},
                     parent) {
    FromComboBox->setObjectName("BlankCheckFromComboBox");
    ToComboBox->setObjectName("BlankCheckToComboBox");
    StartButton->setObjectName("BlankCheckOkButton");
    CancelButton->setObjectName("BlankCheckCancelButton");
}

TChecksumDialogForm::TChecksumDialogForm(TChecksumDialog& controller, QWidget* parent)
    : TFlashScanForm(controller,
                     {"ChecksumDialogForm", "Checksum Flash", "Checksum Method", " Check Sum Entire Chip",
                      " Check Sum Specific Sectors", "Check Sum from Sector :", "CheckSum", 360},
                     parent) {
    FromComboBox->setObjectName("CheckSumFromComboBox");
    ToComboBox->setObjectName("CheckSumToComboBox");
    StartButton->setObjectName("CheckSumButton");
    CancelButton->setObjectName("CheckSumCancelButton");
}
