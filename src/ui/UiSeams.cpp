/*
 * Holds the desktop implementations behind the seams (modal exec, the Qt file dialog, the desktop
 * opener, message boxes) and the globals that choose between them and installed doubles. Each
 * accessor returns the installed object when one is set, else the built-in one, and each setter
 * hands back the previous pointer so a caller can restore it. QtNameFilters turns the
 * "|"-separated pairs into the file dialog's filters.
 */
#include "ui/UiSeams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "platform/Messages.h"
#include "ui/WindowFit.h"

namespace bh {
namespace {

class ExecRunner : public ModalRunner {
public:
    int Run(QDialog& dialog) override {
        // The dialog is placed and sized before exec shows it, so it never opens off screen.
        FitToScreen(dialog);
        return dialog.exec();
    }
};

class QtFileChooser : public FileChooser {
public:
    std::string OpenFileName(QWidget* parent, const FileRequest& request) override {
        return Choose(parent, request, QFileDialog::AcceptOpen);
    }
    std::string SaveFileName(QWidget* parent, const FileRequest& request) override {
        return Choose(parent, request, QFileDialog::AcceptSave);
    }

private:
    static std::string Choose(QWidget* parent, const FileRequest& request, QFileDialog::AcceptMode mode) {
        QFileDialog dialog(parent, QString::fromStdString(request.caption), QString::fromStdString(request.directory));
        dialog.setAcceptMode(mode);
        // Opening accepts only an existing file; saving accepts any name.
        dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        QStringList filters;
        for (const std::string& f : QtNameFilters(request.filter)) filters << QString::fromStdString(f);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // An index outside 1..count falls back to the first filter: with two filters, 0 or 3
            // selects filters[0].
            const int index = request.filterIndex >= 1 && request.filterIndex <= filters.size() ? request.filterIndex : 1;
            dialog.selectNameFilter(filters[index - 1]);
        }
        // A mask such as "*.s19" is what the chosen filter already shows; it is no name
        // to open (in the name box it would keep Open disabled).
        if (!request.fileName.empty() && request.fileName.find_first_of("*?") == std::string::npos)
            dialog.selectFile(QString::fromStdString(request.fileName));
        // Going through Modal() lets an installed runner replace exec for the file dialog too.
        if (Modal().Run(dialog) != QDialog::Accepted) return "";
        const QStringList chosen = dialog.selectedFiles();
        // An accepted dialog with no selection still yields "", the same as cancelling.
        return chosen.isEmpty() ? std::string() : chosen.front().toStdString();
    }
};

class DesktopOpener : public DocumentOpener {
public:
    bool Open(const std::string& path) override {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    }
};

class QtMessageSink : public MessageSink {
public:
    void Show(MessageKind kind, const std::string& text) override {
        QWidget* parent = QApplication::activeWindow();
        if (kind == MessageKind::Error)
            QMessageBox::critical(parent, "Burnhaven", QString::fromStdString(text));
        else
            QMessageBox::information(parent, "Burnhaven", QString::fromStdString(text));
    }
    bool Confirm(const std::string& text, const QuestionBox& question) override {
        // OkCancel gives Ok/Cancel; any other button set gives Yes/No.
        const bool ok_cancel = question.buttons == QuestionBox::Buttons::OkCancel;
        const QMessageBox::StandardButton proceed = ok_cancel ? QMessageBox::Ok : QMessageBox::Yes;
        const QMessageBox::StandardButton hold = ok_cancel ? QMessageBox::Cancel : QMessageBox::No;
        QMessageBox box(question.warning ? QMessageBox::Warning : QMessageBox::Question,
                        QString::fromStdString(question.caption), QString::fromStdString(text),
                        proceed | hold, QApplication::activeWindow());
        // Enter presses the default; Escape and the window's close button answer No or Cancel.
        box.setDefaultButton(question.defaultProceeds ? proceed : hold);
        box.setEscapeButton(hold);
        // True only for the proceed button; Escape and closing return the hold button.
        return box.exec() == proceed;
    }
};

ExecRunner g_exec_runner;
QtFileChooser g_qt_chooser;
QtMessageSink g_qt_sink;
DesktopOpener g_desktop_opener;
// A null override means the matching built-in object above is used.
DocumentOpener* g_opener = nullptr;
ModalRunner* g_runner = nullptr;
FileChooser* g_chooser = nullptr;

}  // namespace

ModalRunner& Modal() { return g_runner ? *g_runner : g_exec_runner; }
// Returns the previous override, null when the built-in runner was in use.
ModalRunner* SetModalRunner(ModalRunner* runner) {
    ModalRunner* old = g_runner;
    g_runner = runner;
    return old;
}
FileChooser& Files() { return g_chooser ? *g_chooser : g_qt_chooser; }
FileChooser* SetFileChooser(FileChooser* chooser) {
    FileChooser* old = g_chooser;
    g_chooser = chooser;
    return old;
}

DocumentOpener& Documents() { return g_opener ? *g_opener : g_desktop_opener; }
DocumentOpener* SetDocumentOpener(DocumentOpener* opener) {
    DocumentOpener* old = g_opener;
    g_opener = opener;
    return old;
}

void InstallQtMessageSink() { SetMessageSink(&g_qt_sink); }

namespace {

// The pieces of `text` between the separators `sep`.
std::vector<std::string> Split(const std::string& text, const std::string& sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(sep, from);
        // Adjacent separators give an empty piece, and text without `sep` gives one piece:
        // Split("a||b", "|") is "a", "", "b".
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + sep.size();
    }
}

}  // namespace

std::vector<std::string> QtNameFilters(const std::string& pairs) {
    // Already in Qt's form: "Name (*.a *.b);;Other (*.c)".
    if (pairs.find('|') == std::string::npos && pairs.find('(') != std::string::npos) return Split(pairs, ";;");
    const std::vector<std::string> parts = Split(pairs, "|");
    std::vector<std::string> filters;
    // The loop needs a pattern after each description, so a trailing description alone is dropped:
    // "A|*.a|B" gives one filter.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string patterns;
        for (std::string one : Split(parts[i + 1], ";")) {
            const size_t a = one.find_first_not_of(' ');
            const size_t b = one.find_last_not_of(' ');
            // Spaces are trimmed at both ends, and an all-space piece becomes empty and is
            // skipped.
            one = a == std::string::npos ? std::string() : one.substr(a, b - a + 1);
            if (one == "*.*") one = "*";
            if (!one.empty()) patterns += (patterns.empty() ? "" : " ") + one;
        }
        // A pair whose patterns are all empty shows every file.
        if (patterns.empty()) patterns = "*";
        // "s19 Files|*.s19|All Files|*.*" gives "s19 Files (*.s19)" and "All Files (*)".
        filters.push_back(parts[i] + " (" + patterns + ")");
    }
    return filters;
}

int ScriptedModalRunner::Run(QDialog& dialog) {
    FitToScreen(dialog);  // as the real runner places it
    // runs counts every call, scripted or not; without onRun the result is 0, QDialog::Rejected.
    ++runs;
    return onRun ? onRun(dialog) : 0;
}

}  // namespace bh
