#include "MainWindow.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextBlock>
#include <cmath>
#include <string>
#include <vector>

#include "DropFileTarget.h"
#include "HeaderReport.h"
#include "NimboAnalyzeHeader_Class.h"
#include "NimboExeVerInfo.h"

namespace {

struct GridColumn {
    const char* Caption;
    int Width;
};

constexpr GridColumn GridColumns[] = {{"Num", 40},  {"Field", 100}, {"Offset", 40},
                                      {"Type", 50}, {"Value", 150}, {"Descr", 200}};
static_assert(std::size(GridColumns) == std::tuple_size_v<FieldRowCells>);

// The widths above and the tool strip's button widths were drawn for an 8-point font whose
// average character is 5 pixels wide at 96 dpi.
constexpr double kDesignedAverageCharWidth = 5.0;

constexpr int kGridRows = AnalyzeFieldCount + 1;
constexpr int kDefaultRowHeight = 16;
constexpr int kDesignedMemoHeight = 104;
constexpr int kClearedMemoHeight = 80;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), text.size());
}

ReportIdentity ProgramReportIdentity() {
    return {RunningExeVerInfo().ProgramName, RunningExeVerInfo().FileVersion,
            std::string(ProgramCredit)};
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), dropTarget_(new DropFileTarget(this)) {
    ui.setupUi(this);
    QFont memoFont("Courier New");
    memoFont.setStyleHint(QFont::Monospace);
    memoFont.setFixedPitch(true);
    memoFont.setPixelSize(11);
    ui.summaryMemo->setFont(memoFont);
    ui.splitter->setStretchFactor(0, 0);
    ui.splitter->setStretchFactor(1, 1);
    SetMemoHeight(kDesignedMemoHeight);
    FitButtonsToFont();

    dropTarget_->setObjectName("dropTarget");
    dropTarget_->SetTarget(ui.dropPanel);
    connect(dropTarget_, &DropFileTarget::Drop, this, &MainWindow::OnFilesDropped);
    connect(ui.clearButton, &QPushButton::clicked, this, &MainWindow::OnClearClicked);
    connect(ui.copyButton, &QPushButton::clicked, this, &MainWindow::OnCopyClicked);
    FillFixedCells();
}

void MainWindow::FillFixedCells() {
    StringGrid* grid = ui.fieldGrid;
    grid->SetColCount(static_cast<int>(std::size(GridColumns)));
    grid->SetRowCount(kGridRows);
    grid->SetDefaultRowHeight(kDefaultRowHeight);
    for (int c = 0; c < grid->ColCount(); ++c) {
        grid->SetCell(c, 0, GridColumns[c].Caption);
        grid->SetColWidth(c, FittedToFont(GridColumns[c].Width));
    }
    for (int i = 0; i < AnalyzeFieldCount; ++i) {
        const FieldRowCells cells = FieldRow(i, {});
        for (int c = 0; c < grid->ColCount(); ++c)
            if (c != static_cast<int>(ValueColumn)) grid->SetCell(c, i + 1, FromUtf8(cells[c]));
    }
}

// The view is cleared, then filled from the file: both happen before the window paints again,
// so the report is worked out first and drawn once.
void MainWindow::ShowHeaderFile(const std::string& path) {
    ShowReport(ReportOf(path));
}

ShownReport MainWindow::ReportOf(const std::string& path) {
    if (path.empty()) return ClearedReport();
    // One open answers whether there is a file to show: nothing at the path, or a directory,
    // leaves the view cleared and the loader untouched.
    const THeaderRead read = ReadHeaderFile(path);
    if (NamesNothing(read) || read.Kind == TPathKind::Directory) return ClearedReport();

    loader_.LoadFromRead(path, read);
    return LoadedReport(loader_, ProgramReportIdentity());
}

void MainWindow::ShowReport(const ShownReport& report) {
    StringGrid* grid = ui.fieldGrid;
    for (std::size_t i = 0; i < report.Values.size(); ++i)
        grid->SetCell(ValueColumn, static_cast<int>(i) + 1, FromUtf8(report.Values[i]));
    MemoClear();
    for (const std::string& line : report.MemoLines) MemoAppendLine(FromUtf8(line));
    MemoShowLastLine();
    shown_ = report;
}

void MainWindow::OnFilesDropped(const QList<QByteArray>& files) {
    ShowHeaderFile(files.isEmpty() ? std::string() : files.first().toStdString());
}

void MainWindow::OnClearClicked() {
    ShowHeaderFile({});
    SetMemoHeight(kClearedMemoHeight);
}

void MainWindow::OnCopyClicked() {
    QGuiApplication::clipboard()->setText(FromUtf8(ExportText(shown_, "\r\n")));
}

void MainWindow::SetMemoHeight(int height) {
    const QList<int> sizes = ui.splitter->sizes();
    const int total =
        sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : ui.splitter->height();
    ui.splitter->setSizes({height, std::max(total - height, 1)});
}

// What fits a designed width in the designed font fits the scaled width in this window's font.
int MainWindow::FittedToFont(int designedWidth) const {
    const double ratio = QFontMetricsF(font()).averageCharWidth() / kDesignedAverageCharWidth;
    return std::max(designedWidth, static_cast<int>(std::lround(designedWidth * ratio)));
}

// The buttons come from the form with their designed widths.
void MainWindow::FitButtonsToFont() {
    for (QPushButton* button : {ui.clearButton, ui.copyButton})
        button->resize(FittedToFont(button->width()), button->height());
}

void MainWindow::MemoClear() {
    ui.summaryMemo->clear();
}

void MainWindow::MemoAppendLine(const QString& line) {
    ui.summaryMemo->appendPlainText(line);
}

// Lines are appended, so the newest is the one to see: the status and the byte order close the
// summary, below the memo's fold. The cursor goes to the line's start so that the view does not
// scroll sideways.
void MainWindow::MemoShowLastLine() {
    QTextCursor lastLine(ui.summaryMemo->document()->lastBlock());
    ui.summaryMemo->setTextCursor(lastLine);
    ui.summaryMemo->ensureCursorVisible();
}
