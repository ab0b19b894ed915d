#pragma once
// A file drop target attached to one widget and every control on it: it accepts drags that
// carry local file names, with the copy or link action (never move, so a drop can never move
// or delete the dragged file), takes the names at the drop and raises Drop with them. The
// controls on the target never see the drag themselves.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <optional>

class QDropEvent;
class QMimeData;
class QWidget;

class TDropFileTarget : public QObject {
    Q_OBJECT

public:
    explicit TDropFileTarget(QObject* parent = nullptr);

    // Takes drags over `target` and the controls it holds now.
    void SetTarget(QWidget* target);

signals:
    // The dropped local file names in the drag source's order, as the file system's own bytes.
    void Drop(const QList<QByteArray>& files);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QList<QByteArray> LocalFiles(const QMimeData* data);
    static std::optional<Qt::DropAction> AcceptedAction(const QDropEvent& event,
                                                        const QList<QByteArray>& files);

    // The names the drag over a control carries, taken from its URL list once as it enters,
    // for its moves and its drop.
    QList<QByteArray> dragFiles_;
};
