#pragma once
// A grid of text cells addressed as (column, row), with row 0 the caption row and column 0 the
// index column, both fixed: they stay in view while the cells scroll. Built on QTableWidget,
// whose horizontal header holds row 0 and whose vertical header holds column 0. Every cell
// shows its whole text as its tooltip, and the last column fills the width left over.

#include <QTableWidget>

class QAbstractButton;

class TStringGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit TStringGrid(QWidget* parent = nullptr);

    // Counts include the fixed row and column.
    int RowCount() const { return rowCount() + 1; }
    int ColCount() const { return columnCount() + 1; }
    void SetRowCount(int rows);
    void SetColCount(int columns);
    void SetDefaultRowHeight(int height);
    // For the last column, the least width it keeps while it fills what the others leave.
    void SetColWidth(int column, int width);
    int ColWidth(int column) const;

    QString Cell(int column, int row) const;
    void SetCell(int column, int row, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ColumnResized(int column, int oldWidth, int width);
    void FillWithLastColumn();
    void PaintCorner();

    // The cell (0, 0): QTableView's corner button, which draws no text of its own.
    QAbstractButton* corner_;
    QString cornerText_;
    // The last column's own width: it is never narrower, and wider only to fill the view.
    int lastColumnWidth_ = 0;
    bool filling_ = false;
};
