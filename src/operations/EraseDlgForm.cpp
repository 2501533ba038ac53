// The thin Qt form of the Erase dialog: widgets, and forwarding to TEraseDialog.
#include <QComboBox>
#include <QPushButton>

#include "operations/EraseDlg.h"

// Builds the Erase form on the shared sector-range form. It passes the form's captions, its button
// text, a width of 300 and the method group's name, then gives the shared widgets their Erase
// names. Only the two combo boxes are renamed, so a lookup by object name finds them as
// EraseFromSectorComboBox and EraseToSectorComboBox.
TEraseDialogForm::TEraseDialogForm(TEraseDialog& controller, QWidget* parent)
    : TSectorRangeForm(controller,
                       {"EraseDialogForm", "Erase", "", "Erase Entire Chip", "Erase Specific Sectors",
                        "Erase from Sector :", "Erase", 300, "EraseMethodRadioGroup"},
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
