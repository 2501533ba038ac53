#pragma once
// The frame of the dialogs that work from an image file (Program, Verify): the image
// reader, the file chooser of the browse button, and choosing or typing a file, after
// which the dialog scans it afresh.
#include <string>

#include "app/UiSeams.h"
#include "operations/OperationFrame.h"

class TImageFrame : public TOperationFrame {
public:
    TImageFrame(TOperationLink& link, TOperationProbe& probe, TOperationImage& image)
        : TOperationFrame(link, probe), image_(image) {}

    // The file chooser of the browse button (the launcher passes &bh::Files()) and
    // the directory it starts in when the file edit names none.
    void SetFileChooser(bh::FileChooser* chooser) { chooser_ = chooser; }
    void SetHomeDirectory(const std::string& dir) { homeDirectory_ = dir; }

protected:
    // Browse: a file chosen (caption, filter) goes into `fileEdit`, `startEdit` is
    // cleared and the image is scanned (ScanStep).
    void BrowseImage(const char* caption, const char* filter, std::string& fileEdit, std::string& startEdit);
    // The file edit was left: when it names a file, `startEdit` is cleared and the
    // image is scanned.
    void FileEditExit(const std::string& fileEdit, std::string& startEdit);
    // Scans the image named in the file edit and enables the start button accordingly.
    virtual void ScanStep() = 0;
    void CloseImage();

    TOperationImage& image_;
    bh::FileChooser* chooser_ = nullptr;
    std::string homeDirectory_;
    bool imageOpen_ = false;
};
