#include "ui/UiSeams.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

#include "platform/Messages.h"

namespace bh {
namespace {

class ExecRunner : public ModalRunner {
public:
    int Run(QDialog& dialog) override { return dialog.exec(); }
};

class QtFileChooser : public FileChooser {
public:
    std::string OpenFileName(QWidget* parent, const std::string& caption, const std::string& filter,
                             const std::string& initial) override {
        return QFileDialog::getOpenFileName(parent, QString::fromStdString(caption),
                                            QString::fromStdString(initial),
                                            QString::fromStdString(filter))
            .toStdString();
    }
    std::string SaveFileName(QWidget* parent, const std::string& caption, const std::string& filter,
                             const std::string& initial) override {
        return QFileDialog::getSaveFileName(parent, QString::fromStdString(caption),
                                            QString::fromStdString(initial),
                                            QString::fromStdString(filter))
            .toStdString();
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
    bool Confirm(const std::string& text) override {
        return QMessageBox::question(QApplication::activeWindow(), "Burnhaven",
                                     QString::fromStdString(text)) == QMessageBox::Yes;
    }
};

ExecRunner g_exec_runner;
QtFileChooser g_qt_chooser;
QtMessageSink g_qt_sink;
DesktopOpener g_desktop_opener;
DocumentOpener* g_opener = nullptr;
ModalRunner* g_runner = nullptr;
FileChooser* g_chooser = nullptr;

}  // namespace

ModalRunner& Modal() { return g_runner ? *g_runner : g_exec_runner; }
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

int ScriptedModalRunner::Run(QDialog& dialog) {
    ++runs;
    return onRun ? onRun(dialog) : 0;
}

}  // namespace bh
