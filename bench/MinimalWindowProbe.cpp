// The least a Qt Widgets window of the same size costs to start, ended the same way as the
// application's probe: the start-up benchmark's baseline. With a second argument "text" it shows
// one label, and so loads the font database as any window with text must.
#include "QuitWhenReady.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstring>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.resize(809, 342);
    if (argc > 2 && std::strcmp(argv[2], "text") == 0)
        window.setCentralWidget(new QLabel(QStringLiteral("Température")));
    window.show();
    QuitWhenReady::Install(window, argc > 1 ? argv[1] : "idle");
    return QApplication::exec();
}
