// The thin Qt form of the Erase dialog: widgets, and forwarding to TEraseDialog.
#include <QComboBox>
#include <QPushButton>

#include "operations/EraseDlg.h"

static_assert(TEraseDialog::ERASE_ENTIRE_CHIP == 0 && TEraseDialog::ERASE_SPECIFIC_SECTORS == 1,
              "the range form numbers the methods 0 and 1");

TEraseDialogForm::TEraseDialogForm(TEraseDialog& controller, QWidget* parent)
    : TSectorRangeForm(controller,
                       {"EraseDialogForm", "Erase", "", "Erase Entire Chip", "Erase Specific Sectors",
                        "Erase from Sector :", "Erase", 300, "EraseMethodRadioGroup"},
                       {controller.lists, [&controller] { return controller.Method(); },
                        [&controller](int id) { controller.EraseMethodRadioGroupClick(id); },
                        [&controller] { controller.EraseFromSectorComboBoxEnter(); },
                        [&controller] { controller.EraseToSectorComboBoxEnter(); },
                        [&controller] { controller.EraseButtonClick(); }, [&controller] { controller.FormShow(); }},
                       parent),
      ctl_(controller) {
    EraseEntireChipRadio = EntireChipRadio;
    EraseSpecificSectorsRadio = SpecificSectorsRadio;
    EraseFromSectorComboBox = FromComboBox;
    EraseFromSectorComboBox->setObjectName("EraseFromSectorComboBox");
    EraseToSectorComboBox = ToComboBox;
    EraseToSectorComboBox->setObjectName("EraseToSectorComboBox");
    EraseInProgressGauge = Gauge;
    EraseInProgressLabel = ProgressLabel;
    EraseButton = StartButton;
}
