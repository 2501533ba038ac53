// Renders the user's manual (the help pages in reading order) into a PDF file with
// Qt's own PDF writer: mkmanual <out.pdf>. Runs without a display.
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>
#include <cstdio>
#include <cstdlib>

#include "app/HelpPages.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkmanual <out.pdf>\n");
        return 1;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    {
    QPdfWriter writer(QString::fromLocal8Bit(argv[1]));
    writer.setTitle("Burnhaven User's Manual");
    writer.setCreator("Burnhaven");
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    QTextDocument doc;
    doc.setHtml(QString::fromStdString(bh::ManualHtml()));
    doc.print(&writer);
    }
    QFileInfo out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() || out.size() == 0) {
        std::fprintf(stderr, "mkmanual: nothing written to %s\n", argv[1]);
        return 2;
    }
    return 0;
}
