// The yardsticks for the viewer's start-up: the least a Qt Widgets program does to show a
// window, and (with --label) the least it does to show one line of text, which adds the
// start-up of the font system.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    if (QApplication::arguments().contains("--label"))
        new QLabel("Drag .hdr file onto grid", &window);
    window.setWindowTitle("Nimbo Bare Window");
    window.resize(485, 538);
    window.show();
    return QApplication::exec();
}
