#include "DropFileTarget.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <utility>

TDropFileTarget::TDropFileTarget(QObject* parent) : QObject(parent) {}

void TDropFileTarget::SetTarget(QWidget* target) {
    QList<QWidget*> widgets = target->findChildren<QWidget*>();
    widgets.prepend(target);
    for (QWidget* widget : widgets) {
        widget->setAcceptDrops(true);
        widget->installEventFilter(this);
    }
}

namespace {

#ifdef Q_OS_WIN
// A Windows name is UTF-16, which the URL carries as UTF-8 without loss; the loader's narrow
// file functions take it in the ANSI code page.
QByteArray LocalFileName(const QUrl& url) {
    return QFile::encodeName(url.toLocalFile());
}
#else
// A name on disk is bytes, which need not be UTF-8. toLocalFile() decodes the path as UTF-8
// and turns every byte that is not into U+FFFD, which names another file, so the name is taken
// from the percent-encoded path instead. A host other than this machine is kept in front as
// toLocalFile() keeps it, so that such a name finds nothing here.
QByteArray LocalFileName(const QUrl& url) {
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty() || host == u"localhost") return path;
    return "//" + host.toLatin1() + (path.startsWith('/') ? "" : "/") + path;
}
#endif

}  // namespace

QList<QByteArray> TDropFileTarget::LocalFiles(const QMimeData* data) {
    QList<QByteArray> files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << LocalFileName(url);
    return files;
}

// Copy where the source allows it, else link; a drag that offers only move is refused.
std::optional<Qt::DropAction> TDropFileTarget::AcceptedAction(const QDropEvent& event,
                                                              const QList<QByteArray>& files) {
    if (files.isEmpty()) return std::nullopt;
    const Qt::DropAction proposed = event.proposedAction();
    if (proposed == Qt::CopyAction || proposed == Qt::LinkAction) return proposed;
    if (event.possibleActions() & Qt::CopyAction) return Qt::CopyAction;
    if (event.possibleActions() & Qt::LinkAction) return Qt::LinkAction;
    return std::nullopt;
}

bool TDropFileTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (event->type() == QEvent::DragEnter) dragFiles_ = LocalFiles(drag->mimeData());
            if (const auto action = AcceptedAction(*drag, dragFiles_)) {
                drag->setDropAction(*action);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::DragLeave:
            dragFiles_.clear();
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // A drop always follows an enter; should a platform skip it, the drop reads them.
            QList<QByteArray> files = std::exchange(dragFiles_, {});
            if (files.isEmpty()) files = LocalFiles(drop->mimeData());
            const auto action = AcceptedAction(*drop, files);
            if (!action) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(*action);
            drop->accept();
            emit Drop(files);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}
