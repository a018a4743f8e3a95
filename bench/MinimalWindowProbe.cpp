// The least a Qt Widgets window of the same size costs to start, ended the same way as the
// application's probe: the start-up benchmark's baseline. With a second argument "text" it shows
// one label and a menu bar, and so pays what any window with text and a menu must: the font
// database, and the image plugins that a menu bar's extension button loads for its icon.
#include "QuitWhenReady.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

#include <cstring>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(809, 342);
    if (argc > 2 && std::strcmp(argv[2], "text") == 0) {
        window.setCentralWidget(new QLabel(QStringLiteral("Température")));
        window.menuBar()->addAction(QStringLiteral("&Quitter"));
    }
    window.show();
    QuitWhenReady::Install(window, argc > 1 ? argv[1] : "idle");
    return QApplication::exec();
}
