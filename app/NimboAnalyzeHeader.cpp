// The viewer. The header model and the program identity have started before main (their
// start-up objects run first); then the application object, the window and the event loop.
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include "NimboAnalyzeHeader_fm_Main.h"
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

    Form1 = new TForm1;
    // Centred on the screen when first shown.
    if (const QScreen* screen = Form1->screen())
        Form1->move(screen->availableGeometry().center() - Form1->frameGeometry().center());
    Form1->show();
    const int status = QApplication::exec();
    delete Form1;
    return status;
}
