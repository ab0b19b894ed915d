/*
 * Fills the window's grid with the header's field table and shows one header file at a time, as
 * values in the grid and a summary in the memo. A drop and the Clear button both go through
 * ShowHeaderFile, which clears the view and then draws a loaded report if the path names a file.
 * ShowReport also keeps the report it drew, and Copy exports that rather than reading the widgets.
 * The loader and the version info are reached through global pointers, which must be set before a
 * file is shown.
 */
#include "NimboAnalyzeHeader_fm_Main.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <string>
#include <vector>

#include "DropFileTarget.h"
#include "HeaderReport.h"
#include "NimboAnalyzeHeader_Class.h"
#include "NimboExeVerInfo.h"

TForm1* Form1 = nullptr;

namespace {

struct TColInfo {
    const char* Caption;
    int Width;
};

constexpr TColInfo ColInfos[] = {{"Num", 40},  {"Field", 100}, {"Offset", 40},
                                 {"Type", 50}, {"Value", 150}, {"Descr", 200}};
// FormCreate indexes a row's cells by grid column, so captions and cells must match in number.
static_assert(std::size(ColInfos) == std::tuple_size_v<FieldRowCells>);

constexpr int kGridRows = AnalyzeFieldCount + 1;
constexpr int kDefaultRowHeight = 16;
constexpr int kDesignedMemoHeight = 104;
constexpr int kClearedMemoHeight = 80;

QString FromUtf8(const std::string& text) {
    // Passing the size keeps any NUL inside the text, where a plain C string would end.
    return QString::fromUtf8(text.data(), text.size());
}

ReportIdentity ProgramReportIdentity() {
    return {ExeVerInfo->ProgramName, ExeVerInfo->FileVersion, std::string(ProgramCredit)};
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), DropFileTarget1(new TDropFileTarget(this)) {
    // Creates the widgets, so it comes before every use of ui, and before SetTarget, which takes
    // only the controls Panel2 holds at that moment.
    ui.setupUi(this);
    QFont memoFont("Courier New");
    memoFont.setStyleHint(QFont::Monospace);
    memoFont.setFixedPitch(true);
    memoFont.setPixelSize(11);
    ui.Memo1->setFont(memoFont);
    ui.Splitter1->setStretchFactor(0, 0);
    // Extra height goes to the grid; the memo keeps its own.
    ui.Splitter1->setStretchFactor(1, 1);
    SetMemoHeight(kDesignedMemoHeight);

    DropFileTarget1->setObjectName("DropFileTarget1");
    DropFileTarget1->SetTarget(ui.Panel2);
    connect(DropFileTarget1, &TDropFileTarget::Drop, this, &TForm1::DropFileTarget1Drop);
    connect(ui.bt_Clear, &QPushButton::clicked, this, &TForm1::bt_ClearClick);
    connect(ui.bt_Copy, &QPushButton::clicked, this, &TForm1::bt_CopyClick);
    FormCreate();
}

void TForm1::FormCreate() {
    TStringGrid* grid = ui.sg_1;
    // The counts come first: they create the header items that SetCell writes captions into.
    grid->SetColCount(static_cast<int>(std::size(ColInfos)));
    grid->SetRowCount(kGridRows);
    grid->SetDefaultRowHeight(kDefaultRowHeight);
    for (int c = 0; c < grid->ColCount(); ++c) {
        grid->SetCell(c, 0, ColInfos[c].Caption);
        grid->SetColWidth(c, ColInfos[c].Width);
    }
    // Row 0 holds the captions, so field 0 goes to row 1. The value column is left to ShowReport.
    for (int i = 0; i < AnalyzeFieldCount; ++i) {
        const FieldRowCells cells = FieldRow(i, {});
        for (int c = 0; c < grid->ColCount(); ++c)
            if (c != static_cast<int>(ValueColumn)) grid->SetCell(c, i + 1, FromUtf8(cells[c]));
    }
}

void TForm1::ShowHeaderFile(const QString& path) {
    // Clearing first means each early return below leaves an empty view, and Copy then exports the
    // cleared report.
    ShowReport(ClearedReport());
    if (path.isEmpty()) return;
    // One open answers whether there is a file to show: nothing at the path, or a directory,
    // leaves the view cleared and the loader untouched.
    const std::string file = QFile::encodeName(path).toStdString();
    const THeaderRead read = ReadHeaderFile(file);
    if (NamesNothing(read) || read.Kind == TPathKind::Directory) return;

    AnalyzeHeaderLoader->LoadFromRead(file, read);
    ShowReport(LoadedReport(*AnalyzeHeaderLoader, ProgramReportIdentity()));
}

void TForm1::ShowReport(const ShownReport& report) {
    TStringGrid* grid = ui.sg_1;
    for (std::size_t i = 0; i < report.Values.size(); ++i)
        grid->SetCell(ValueColumn, static_cast<int>(i) + 1, FromUtf8(report.Values[i]));
    MemoClear();
    for (const std::string& line : report.MemoLines) MemoAppendLine(FromUtf8(line));
    ui.Memo1->moveCursor(QTextCursor::Start);  // the summary reads from its first line
    shown_ = report;
}

void TForm1::DropFileTarget1Drop() {
    const QStringList& files = DropFileTarget1->Files();
    ShowHeaderFile(files.isEmpty() ? QString() : files.first());
}

void TForm1::bt_ClearClick() {
    ShowHeaderFile(QString());
    SetMemoHeight(kClearedMemoHeight);
}

void TForm1::bt_CopyClick() {
    QGuiApplication::clipboard()->setText(FromUtf8(ExportText(shown_, "\r\n")));
}

void TForm1::SetMemoHeight(int height) {
    const QList<int> sizes = ui.Splitter1->sizes();
    const int total =
        sizes.size() == 2 && sizes[0] + sizes[1] > 0 ? sizes[0] + sizes[1] : ui.Splitter1->height();
    // The panes share the present total: with 104 and 396, a height of 80 gives 80 and 420. Before
    // layout the sizes add up to 0, so the splitter's own height stands in.
    ui.Splitter1->setSizes({height, std::max(total - height, 1)});
}

void TForm1::MemoClear() {
    ui.Memo1->clear();
}

void TForm1::MemoAppendLine(const QString& line) {
    ui.Memo1->appendPlainText(line);
}
