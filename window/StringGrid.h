#pragma once
// A grid of text cells addressed as (column, row), with row 0 the caption row and column 0 the
// index column, both fixed: they stay in view while the cells scroll. Built on QTableWidget,
// whose horizontal header holds row 0 and whose vertical header holds column 0.

#include <QTableWidget>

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
    void SetColWidth(int column, int width);
    int ColWidth(int column) const;

    QString Cell(int column, int row) const;
    void SetCell(int column, int row, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PaintCorner(QWidget* corner);

    QString cornerText_;
};
