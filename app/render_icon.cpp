// Draws the scalable icon as square PNG files, one per size, named SIZE.png, at build time: the
// viewer then shows its icon with the PNG support every Qt build has.
// Usage: render_icon SVG OUT_DIR SIZE...
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: render_icon SVG OUT_DIR SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer{QString::fromLocal8Bit(argv[1])};
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render_icon: %s: not a readable SVG\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    if (!out.mkpath(".")) {
        std::fprintf(stderr, "render_icon: %s: cannot create\n", argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        const QString file = out.filePath(QString("%1.png").arg(size));
        if (size <= 0 || !image.save(file)) {
            std::fprintf(stderr, "render_icon: %s: cannot write\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
