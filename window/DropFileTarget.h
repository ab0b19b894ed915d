#pragma once
// A file drop target attached to one widget and every control on it: it accepts drags that
// carry local file names, with the copy or link action (never move, so a drop can never move
// or delete the dragged file), takes the names at the drop and raises Drop. The controls on the
// target never see the drag themselves.

#include <QObject>
#include <QStringList>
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
    // The local file names of the last drop, in the drag source's order.
    const QStringList& Files() const { return files_; }

signals:
    void Drop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QStringList LocalFiles(const QMimeData* data);
    static std::optional<Qt::DropAction> AcceptedAction(const QDropEvent& event);

    QStringList files_;
};
