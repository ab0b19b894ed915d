#include "StringGrid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionHeader>
#include <QTextDocument>
#include <algorithm>

namespace {

// A tooltip that looks like markup is shown as rich text, so a char field holding "<b>" would
// lose its brackets; such a text goes out escaped, its spaces, TABs and line breaks kept.
QString CellToolTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return "<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>";
}

// The tooltip comes from the text when it is asked for, so writing a cell costs no more than
// setting its text, and the two cannot disagree.
class TCellItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;

    QTableWidgetItem* clone() const override { return new TCellItem(*this); }
    QVariant data(int role) const override {
        if (role == Qt::ToolTipRole) return CellToolTip(text());
        return QTableWidgetItem::data(role);
    }
};

}  // namespace

TStringGrid::TStringGrid(QWidget* parent)
    : QTableWidget(parent), corner_(findChild<QAbstractButton*>()) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);
    setShowGrid(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setItemPrototype(new TCellItem);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &TStringGrid::ColumnResized);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setHighlightSections(false);
    if (corner_ != nullptr) corner_->installEventFilter(this);
}

void TStringGrid::SetRowCount(int rows) {
    const int before = rowCount();
    setRowCount(rows - 1);
    for (int r = before; r < rowCount(); ++r) setVerticalHeaderItem(r, new TCellItem);
}

void TStringGrid::SetColCount(int columns) {
    const int before = columnCount();
    setColumnCount(columns - 1);
    for (int c = before; c < columnCount(); ++c) setHorizontalHeaderItem(c, new TCellItem);
}

void TStringGrid::SetDefaultRowHeight(int height) {
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(height);
    horizontalHeader()->setFixedHeight(height);
}

void TStringGrid::SetColWidth(int column, int width) {
    if (column == 0) {
        verticalHeader()->setFixedWidth(width);
    } else {
        if (column == ColCount() - 1) lastColumnWidth_ = width;
        setColumnWidth(column - 1, width);
    }
    FillWithLastColumn();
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
        if (corner_ != nullptr) {
            corner_->setToolTip(CellToolTip(text));
            corner_->update();
        }
        return;
    }
    if (row == 0) {
        horizontalHeaderItem(column - 1)->setText(text);
    } else if (column == 0) {
        verticalHeaderItem(row - 1)->setText(text);
    } else if (QTableWidgetItem* cell = item(row - 1, column - 1)) {
        cell->setText(text);
    } else {
        setItem(row - 1, column - 1, new TCellItem(text));
    }
}

void TStringGrid::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    FillWithLastColumn();
}

// A drag of the last column's border makes the width the user chose its own.
void TStringGrid::ColumnResized(int column, int, int width) {
    if (filling_) return;
    if (column == columnCount() - 1) lastColumnWidth_ = width;
    FillWithLastColumn();
}

// QHeaderView's own stretch of the last section stops giving width back once another column
// has been resized, so the fill is kept here: no blank space right of the grid, and no more
// width for the last column than filling takes.
void TStringGrid::FillWithLastColumn() {
    const int last = columnCount() - 1;
    if (last < 0) return;
    int others = 0;
    for (int c = 0; c < last; ++c) others += columnWidth(c);
    filling_ = true;
    setColumnWidth(last, std::max(lastColumnWidth_, viewport()->width() - others));
    filling_ = false;
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == corner_ && event->type() == QEvent::Paint) {
        PaintCorner();
        return true;
    }
    return QTableWidget::eventFilter(watched, event);
}

void TStringGrid::PaintCorner() {
    QStyleOptionHeader option;
    option.initFrom(corner_);
    option.rect = corner_->rect();
    option.position = QStyleOptionHeader::OnlyOneSection;
    option.text = cornerText_;
    option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    QPainter painter(corner_);
    corner_->style()->drawControl(QStyle::CE_Header, &option, &painter, corner_);
}
