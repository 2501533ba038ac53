#pragma once
// Application-wide Qt settings, made once the QApplication exists: by the program's
// main and by anything that measures the program as the user runs it.

class QIcon;

namespace bh {

// The program's icon (the picture of desktop/burnhaven.svg, drawn by the program so
// it needs no image file or image plug-in), in the sizes window managers ask for.
QIcon ApplicationIcon();

// The application's name, its icon on every window, and Qt's global thread pool kept to one thread: the
// raster engine hands every larger fill (a progress bar's stripes, a few hundred
// spans) to that pool in pieces, one per pool thread, and on these small forms
// waking a thread per core costs more than the fill itself, many times a second
// while an operation dialog moves its bar. Nothing of this program queues work there.
void ConfigureApplication();

}  // namespace bh
