#include "MainWindow.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextBlock>
#include <cmath>
#include <string>
#include <vector>

#include "DropFileTarget.h"
#include "HeaderLoader.h"
#include "HeaderReport.h"
#include "NimboExeVerInfo.h"

namespace {

struct TColInfo {
    const char* Caption;
    int Width;
};

constexpr TColInfo ColInfos[] = {{"Num", 40},  {"Field", 100}, {"Offset", 40},
                                 {"Type", 50}, {"Value", 150}, {"Descr", 200}};
static_assert(std::size(ColInfos) == std::tuple_size_v<FieldRowCells>);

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

TMainWindow::TMainWindow(QWidget* parent)
    : QWidget(parent), DropFileTarget1(new TDropFileTarget(this)) {
    ui.setupUi(this);
    QFont memoFont("Courier New");
    memoFont.setStyleHint(QFont::Monospace);
    memoFont.setFixedPitch(true);
    memoFont.setPixelSize(11);
    ui.summaryMemo->setFont(memoFont);
    ui.Splitter1->setStretchFactor(0, 0);
    ui.Splitter1->setStretchFactor(1, 1);
    SetMemoHeight(kDesignedMemoHeight);
    FitButtonsToFont();

    DropFileTarget1->setObjectName("DropFileTarget1");
    DropFileTarget1->SetTarget(ui.Panel2);
    connect(DropFileTarget1, &TDropFileTarget::Drop, this, &TMainWindow::DropFileTarget1Drop);
    connect(ui.bt_Clear, &QPushButton::clicked, this, &TMainWindow::bt_ClearClick);
    connect(ui.bt_Copy, &QPushButton::clicked, this, &TMainWindow::bt_CopyClick);
    FormCreate();
}

void TMainWindow::FormCreate() {
    TStringGrid* grid = ui.fieldGrid;
    grid->SetColCount(static_cast<int>(std::size(ColInfos)));
    grid->SetRowCount(kGridRows);
    grid->SetDefaultRowHeight(kDefaultRowHeight);
    for (int c = 0; c < grid->ColCount(); ++c) {
        grid->SetCell(c, 0, ColInfos[c].Caption);
        grid->SetColWidth(c, FittedToFont(ColInfos[c].Width));
    }
    for (int i = 0; i < AnalyzeFieldCount; ++i) {
        const FieldRowCells cells = FieldRow(i, {});
        for (int c = 0; c < grid->ColCount(); ++c)
            if (c != static_cast<int>(ValueColumn)) grid->SetCell(c, i + 1, FromUtf8(cells[c]));
    }
}

// The view is cleared, then filled from the file: both happen before the window paints again,
// so the report is worked out first and drawn once.
void TMainWindow::ShowHeaderFile(const std::string& path) {
    ShowReport(ReportOf(path));
}

ShownReport TMainWindow::ReportOf(const std::string& path) {
    if (path.empty()) return ClearedReport();
    // One open answers whether there is a file to show: nothing at the path, or a directory,
    // leaves the view cleared and the loader untouched.
    const THeaderRead read = ReadHeaderFile(path);
    if (NamesNothing(read) || read.Kind == TPathKind::Directory) return ClearedReport();

    loader_.LoadFromRead(path, read);
    return LoadedReport(loader_, ProgramReportIdentity());
}

void TMainWindow::ShowReport(const ShownReport& report) {
    TStringGrid* grid = ui.fieldGrid;
    for (std::size_t i = 0; i < report.Values.size(); ++i)
        grid->SetCell(ValueColumn, static_cast<int>(i) + 1, FromUtf8(report.Values[i]));
    MemoClear();
    for (const std::string& line : report.MemoLines) MemoAppendLine(FromUtf8(line));
    MemoShowLastLine();
    shown_ = report;
}

void TMainWindow::DropFileTarget1Drop(const QList<QByteArray>& files) {
    ShowHeaderFile(files.isEmpty() ? std::string() : files.first().toStdString());
}

void TMainWindow::bt_ClearClick() {
    ShowHeaderFile({});
    SetMemoHeight(kClearedMemoHeight);
}

void TMainWindow::bt_CopyClick() {
    QGuiApplication::clipboard()->setText(FromUtf8(ExportText(shown_, "\r\n")));
}

void TMainWindow::SetMemoHeight(int height) {
    const QList<int> sizes = ui.Splitter1->sizes();
    const int total =
        sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : ui.Splitter1->height();
    ui.Splitter1->setSizes({height, std::max(total - height, 1)});
}

// What fits a designed width in the designed font fits the scaled width in this window's font.
int TMainWindow::FittedToFont(int designedWidth) const {
    const double ratio = QFontMetricsF(font()).averageCharWidth() / kDesignedAverageCharWidth;
    return std::max(designedWidth, static_cast<int>(std::lround(designedWidth * ratio)));
}

// The buttons come from the form with their designed widths.
void TMainWindow::FitButtonsToFont() {
    for (QPushButton* button : {ui.bt_Clear, ui.bt_Copy})
        button->resize(FittedToFont(button->width()), button->height());
}

void TMainWindow::MemoClear() {
    ui.summaryMemo->clear();
}

void TMainWindow::MemoAppendLine(const QString& line) {
    ui.summaryMemo->appendPlainText(line);
}

// Lines are appended, so the newest is the one to see: the status and the byte order close the
// summary, below the memo's fold. The cursor goes to the line's start so that the view does not
// scroll sideways.
void TMainWindow::MemoShowLastLine() {
    QTextCursor lastLine(ui.summaryMemo->document()->lastBlock());
    ui.summaryMemo->setTextCursor(lastLine);
    ui.summaryMemo->ensureCursorVisible();
}
