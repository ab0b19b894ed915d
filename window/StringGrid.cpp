#include "StringGrid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionHeader>

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    setShowGrid(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setHighlightSections(false);
    // The corner cell (0, 0) is a button that draws no text of its own.
    if (auto* corner = findChild<QAbstractButton*>()) corner->installEventFilter(this);
}

void TStringGrid::SetRowCount(int rows) {
    const int before = rowCount();
    setRowCount(rows - 1);
    for (int r = before; r < rowCount(); ++r) setVerticalHeaderItem(r, new QTableWidgetItem);
}

void TStringGrid::SetColCount(int columns) {
    const int before = columnCount();
    setColumnCount(columns - 1);
    for (int c = before; c < columnCount(); ++c) setHorizontalHeaderItem(c, new QTableWidgetItem);
}

void TStringGrid::SetDefaultRowHeight(int height) {
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(height);
    horizontalHeader()->setFixedHeight(height);
}

void TStringGrid::SetColWidth(int column, int width) {
    if (column == 0)
        verticalHeader()->setFixedWidth(width);
    else
        setColumnWidth(column - 1, width);
}

int TStringGrid::ColWidth(int column) const {
    return column == 0 ? verticalHeader()->width() : columnWidth(column - 1);
}

QString TStringGrid::Cell(int column, int row) const {
    if (column == 0 && row == 0) return cornerText_;
    const QTableWidgetItem* item = row == 0      ? horizontalHeaderItem(column - 1)
                                   : column == 0 ? verticalHeaderItem(row - 1)
                                                 : this->item(row - 1, column - 1);
    return item != nullptr ? item->text() : QString();
}

void TStringGrid::SetCell(int column, int row, const QString& text) {
    if (column == 0 && row == 0) {
        cornerText_ = text;
        if (auto* corner = findChild<QAbstractButton*>()) corner->update();
        return;
    }
    if (row == 0) {
        horizontalHeaderItem(column - 1)->setText(text);
    } else if (column == 0) {
        verticalHeaderItem(row - 1)->setText(text);
    } else if (QTableWidgetItem* cell = item(row - 1, column - 1)) {
        cell->setText(text);
    } else {
        setItem(row - 1, column - 1, new QTableWidgetItem(text));
    }
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && watched == findChild<QAbstractButton*>()) {
        PaintCorner(static_cast<QWidget*>(watched));
        return true;
    }
    return QTableWidget::eventFilter(watched, event);
}

void TStringGrid::PaintCorner(QWidget* corner) {
    QStyleOptionHeader option;
    option.initFrom(corner);
    option.rect = corner->rect();
    option.position = QStyleOptionHeader::OnlyOneSection;
    option.text = cornerText_;
    option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    QPainter painter(corner);
    corner->style()->drawControl(QStyle::CE_Header, &option, &painter, corner);
}
