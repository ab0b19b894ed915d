// The viewer: the application object, the window, which owns the header loader, and the event
// loop.
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "MainWindow.h"
#include "ViewerIconPixels.h"

namespace {

QIcon ViewerIcon() {
    QIcon icon;
    for (const ViewerIconPixels& pixels : ViewerIconSizes) {
        const QImage image(reinterpret_cast<const uchar*>(pixels.argb), pixels.size, pixels.size,
                           QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setWindowIcon(ViewerIcon());
    // Desktops match the window to the installed entry by this id, which names that entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(NIMBO_APP_ID));
    QFont font = QApplication::font();
    font.setPointSize(8);
    QApplication::setFont(font);

    TMainWindow window;
    // Centred on the screen when first shown.
    if (const QScreen* screen = window.screen())
        window.move(screen->availableGeometry().center() - window.frameGeometry().center());
    window.show();
    return QApplication::exec();
}
