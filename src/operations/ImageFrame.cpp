#include "operations/ImageFrame.h"

#include "operations/OperationCommon.h"

void TImageFrame::BrowseImage(const char* caption, const char* filter, std::string& fileEdit,
                              std::string& startEdit) {
    RunHandler([&] {
        if (!chooser_) return;
        const std::string chosen = bh_ops::ChooseImageFile(*chooser_, caption, filter, fileEdit, homeDirectory_);
        if (chosen.empty()) return;
        startEdit.clear();
        fileEdit = chosen;
        ScanStep();
    });
}

void TImageFrame::FileEditExit(const std::string& fileEdit, std::string& startEdit) {
    if (fileEdit.empty()) return;
    RunHandler([&] {
        startEdit.clear();
        ScanStep();
    });
}

void TImageFrame::CloseImage() {
    image_.CloseObjectFile();
    imageOpen_ = false;
}
