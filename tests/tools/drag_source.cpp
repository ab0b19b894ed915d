// A drag source for tests on a real X server: a small window that starts a drag of the files
// named on its command line when the mouse is pressed on it, as a file manager would.
// Usage: drag_source [--actions copy|move|link|all] FILE...
#include <QApplication>
#include <QByteArray>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

class DragSource : public QLabel {
public:
    DragSource(QList<QUrl> urls, Qt::DropActions actions)
        : QLabel("drag source"), urls_(std::move(urls)), actions_(actions) {
        setWindowTitle("Nimbo Drag Source");
        setAlignment(Qt::AlignCenter);
        resize(120, 60);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        const Qt::DropAction result = drag->exec(actions_, Qt::CopyAction);
        setText(QString("dropped: %1").arg(static_cast<int>(result)));
    }

private:
    QList<QUrl> urls_;
    Qt::DropActions actions_;
};

Qt::DropActions ParseActions(const QString& name) {
    if (name == "move") return Qt::MoveAction;
    if (name == "link") return Qt::LinkAction;
    if (name == "all") return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    return Qt::CopyAction;
}

// The URL of a file named by raw bytes, which need not be UTF-8, as a file manager sends it.
QUrl FileUrl(const char* path) {
    return QUrl::fromEncoded("file://" + QByteArray(path).toPercentEncoding("/"));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int first = 1;
    Qt::DropActions actions = Qt::CopyAction;
    if (argc >= 3 && QByteArray(argv[1]) == "--actions") {
        actions = ParseActions(argv[2]);
        first = 3;
    }
    QList<QUrl> urls;
    for (int i = first; i < argc; ++i) urls << FileUrl(argv[i]);
    DragSource source(urls, actions);
    source.move(600, 600);
    source.show();
    return QApplication::exec();
}
