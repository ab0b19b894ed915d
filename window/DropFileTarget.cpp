#include "DropFileTarget.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

TDropFileTarget::TDropFileTarget(QObject* parent) : QObject(parent) {}

void TDropFileTarget::SetTarget(QWidget* target) {
    QList<QWidget*> widgets = target->findChildren<QWidget*>();
    widgets.prepend(target);
    for (QWidget* widget : widgets) {
        widget->setAcceptDrops(true);
        widget->installEventFilter(this);
    }
}

QStringList TDropFileTarget::LocalFiles(const QMimeData* data) {
    QStringList files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

// Copy where the source allows it, else link; a drag that offers only move is refused.
std::optional<Qt::DropAction> TDropFileTarget::AcceptedAction(const QDropEvent& event) {
    if (LocalFiles(event.mimeData()).isEmpty()) return std::nullopt;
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
            if (const auto action = AcceptedAction(*drag)) {
                drag->setDropAction(*action);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::DragLeave:
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const auto action = AcceptedAction(*drop);
            if (!action) {
                drop->ignore();
                return true;
            }
            files_ = LocalFiles(drop->mimeData());
            drop->setDropAction(*action);
            drop->accept();
            emit Drop();
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}
