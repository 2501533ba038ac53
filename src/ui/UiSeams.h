#pragma once
// Seams between the window code and the desktop: showing a dialog modally and
// asking the user for a file. Tests install their own runner and chooser.
#include <functional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace bh {

class ModalRunner {
public:
    virtual ~ModalRunner() = default;
    // Shows the dialog modally (placed and sized by FitToScreen); returns its result code.
    virtual int Run(QDialog& dialog) = 0;
};

// What a dialog asks of the file chooser.
struct FileRequest {
    std::string caption;
    // Pairs of description and pattern, "|"-separated, several patterns of one pair
    // joined by ";": "s19 Files|*.s19|All Files|*.*".
    std::string filter;
    int filterIndex = 1;     // the pair shown first, from 1
    std::string directory;   // the folder shown first
    std::string fileName;    // the name proposed; a mask such as "*.s19" proposes none
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // Return "" when the user cancels.
    virtual std::string OpenFileName(QWidget* parent, const FileRequest& request) = 0;
    virtual std::string SaveFileName(QWidget* parent, const FileRequest& request) = 0;
};

// Opens a document with the desktop's registered viewer; false when it could not.
class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    virtual bool Open(const std::string& path) = 0;
};

// The filter pairs in the form the Qt file dialog takes, one entry per pair:
// "s19 Files (*.s19)". The pattern "*.*" means every file, "*" on this system. A
// filter already in Qt's form ("Name (*.a);;Other (*.b)") is split as it is.
std::vector<std::string> QtNameFilters(const std::string& pairs);

ModalRunner& Modal();
ModalRunner* SetModalRunner(ModalRunner* runner);  // nullptr restores QDialog::exec
FileChooser& Files();
FileChooser* SetFileChooser(FileChooser* chooser);  // nullptr restores QFileDialog
DocumentOpener& Documents();
DocumentOpener* SetDocumentOpener(DocumentOpener* opener);  // nullptr restores QDesktopServices

// A message sink that shows QMessageBox boxes: messages titled "Burnhaven", questions
// with their own caption, buttons and default button.
void InstallQtMessageSink();

// Test doubles.
class ScriptedModalRunner : public ModalRunner {
public:
    // Called with the dialog (fitted to its screen as for exec()) instead of exec();
    // its return value is the result.
    std::function<int(QDialog&)> onRun;
    int runs = 0;
    int Run(QDialog& dialog) override;
};

class RecordingDocumentOpener : public DocumentOpener {
public:
    std::vector<std::string> opened;
    bool result = true;
    bool Open(const std::string& path) override {
        opened.push_back(path);
        return result;
    }
};

class ScriptedFileChooser : public FileChooser {
public:
    std::string nextOpen;
    std::string nextSave;
    std::string lastCaption;
    FileRequest lastRequest;
    std::string OpenFileName(QWidget*, const FileRequest& request) override {
        lastCaption = request.caption;
        lastRequest = request;
        return nextOpen;
    }
    std::string SaveFileName(QWidget*, const FileRequest& request) override {
        lastCaption = request.caption;
        lastRequest = request;
        return nextSave;
    }
};

}  // namespace bh
