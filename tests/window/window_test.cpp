// The window under the offscreen platform: grid set-up, widths and tooltips, every outcome of
// showing a file, the memo's view, the drop target, Clear and Copy to Clipboard.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

#include "HeaderFixture.h"
#include "HeaderReport.h"
#include "MainWindow.h"
#include "NimboExeVerInfo.h"
#include "StringGrid.h"

// Failures print texts, not their UTF-16 code units.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using fixture::HeaderImage;
using fixture::Order;

// The form is shown in the constructor's body, when both members exist. `form` is declared after
// `dir` and so is destroyed first, while the directory object is still there.
class WindowTest : public testing::Test {
protected:
    WindowTest() { form.show(); }

    // findChild goes by class and object name, so a control renamed in the form gives null in
    // these helpers.
    TStringGrid* Grid() { return form.findChild<TStringGrid*>("fieldGrid"); }
    QPlainTextEdit* Memo() { return form.findChild<QPlainTextEdit*>("summaryMemo"); }
    QStringList MemoLines() { return Memo()->toPlainText().split('\n'); }
    // Row 0 holds the captions, so the field rows start at 1; column 4 is Value.
    QStringList ValueColumn() {
        QStringList values;
        for (int r = 1; r < Grid()->RowCount(); ++r) values << Grid()->Cell(4, r);
        return values;
    }
    // Joined without a separator, the cells give an empty string only if every one of them is
    // empty.
    bool ValueColumnEmpty() { return ValueColumn().join("").isEmpty(); }
    void Click(const char* button) { form.findChild<QPushButton*>(button)->click(); }
    // A memo line is a text block, so its number is the block number. The whole cursor rectangle
    // at the line's start must lie in the viewport: one cut off at an edge counts as out of view.
    bool MemoLineInView(int line) {
        const QTextCursor start(Memo()->document()->findBlockByNumber(line));
        return Memo()->viewport()->rect().contains(Memo()->cursorRect(start));
    }
    // The tooltip that the widget under the pointer shows for cell (column, row), as read.
    QString ToolTipOf(int column, int row);
    QString Copied() {
        Click("bt_Copy");
        return QGuiApplication::clipboard()->text();
    }

    fixture::ScratchDir dir;
    TMainWindow form;
};

// Cell coordinates count the caption row and the index column, which the model does not have:
// column 3, row 5 is model row 4, column 2. Corner, captions, index column and cells belong to
// separate widgets, so each branch picks the widget and a point in that widget's own coordinates,
// and the help event of a resting pointer is sent there.
QString WindowTest::ToolTipOf(int column, int row) {
    TStringGrid* grid = Grid();
    QWidget* over = grid->viewport();
    QPoint at;
    if (column == 0 && row == 0) {
        // A table view's top left corner is a button without a model index, so it is found by its
        // type.
        over = grid->findChild<QAbstractButton*>();
        at = over->rect().center();
    } else if (row == 0) {
        over = grid->horizontalHeader()->viewport();
        at = {grid->horizontalHeader()->sectionViewportPosition(column - 1) + 2, 2};
    } else {
        // The cell must be in view before its position is read. The index column has no model
        // column, so it scrolls by the first one, which keeps the index valid.
        grid->scrollTo(grid->model()->index(row - 1, std::max(column - 1, 0)));
        if (column == 0) {
            over = grid->verticalHeader()->viewport();
            at = {2, grid->verticalHeader()->sectionViewportPosition(row - 1) + 2};
        } else {
            at = grid->visualRect(grid->model()->index(row - 1, column - 1)).center();
        }
    }
    QHelpEvent help(QEvent::ToolTip, at, over->mapToGlobal(at));
    QApplication::sendEvent(over, &help);
    // No visible tip reads as empty text, which is what an empty cell is expected to give.
    const QString tip = QToolTip::isVisible() ? QToolTip::text() : QString();
    // Hidden, a tip stays up a moment longer, so the next cell could read it: it goes now.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("QTipLabel")) delete window;
    // Qt renders a tip that looks like markup as rich text. Laid out in a document and read back,
    // it gives what the user sees: an unescaped bold tag would vanish here, while an escaped one
    // comes back as typed.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument shown;
    shown.setHtml(tip);
    return shown.toPlainText();
}

struct GridRow {
    int row;
    QStringList cells;  // columns 0 to 3 and 5
};

TEST_F(WindowTest, GridListsTheCatalogue) {
    // One caption row and 61 fields. The Num column starts at 0, so a field's number is its grid
    // row less one.
    ASSERT_EQ(Grid()->RowCount(), 62);
    ASSERT_EQ(Grid()->ColCount(), 6);
    const GridRow rows[] = {
        {0, {"Num", "Field", "Offset", "Type", "Descr"}},
        {1, {"0", "key.sizeof_hdr", "0", "int32", "Should be 348"}},
        {2, {"1", "key.data_type", "4", "char[10]", "---"}},
        {8, {"7", "dim.dim[0]", "40", "int16", "Number of dimensions in database; usually 4."}},
        {16, {"15", "dim.vox_units", "56", "char[4]", "spatial units of measure for a voxel."}},
        {22, {"21", "dim.pixdim[0]", "76", "single", "Pixel dimensions?"}},
        {40, {"39", "hist.descrip", "148", "char[80]", "---"}},
        {61, {"60", "hist.smin", "344", "int32", "---"}},
    };
    for (const GridRow& row : rows) {
        QStringList cells;
        // Column 4 is left out because it holds the values, which are checked separately below.
        for (int c : {0, 1, 2, 3, 5}) cells << Grid()->Cell(c, row.row);
        EXPECT_EQ(cells, row.cells) << row.row;
    }
    EXPECT_EQ(Grid()->Cell(4, 0), "Value");
    EXPECT_TRUE(ValueColumnEmpty());
}

// Restores the application's font when it goes.
class AppFontScope {
public:
    explicit AppFontScope(const QFont& font) { QApplication::setFont(font); }
    ~AppFontScope() { QApplication::setFont(saved_); }

private:
    // The initialiser runs before the constructor's body, so this holds the font in force before
    // setFont.
    QFont saved_ = QApplication::font();
};

// The designed widths were drawn for a font whose average character is 5 px wide: a wider font
// widens the columns and the buttons in proportion, so that what fits in the design fits here;
// a narrower one keeps the designed widths.
TEST(WindowFontTest, ColumnsAndButtonsFollowTheFont) {
    constexpr int kColumns[] = {40, 100, 40, 50, 150, 200};
    for (const int pixelSize : {7, 16}) {
        QFont font("DejaVu Sans");
        font.setPixelSize(pixelSize);
        // Declared before the form, so the font applies when the form is built, and the form is
        // gone before the old font returns.
        const AppFontScope scope(font);
        // An average width of 8 px gives 1.6, so the 150 px column becomes 240; at 5 px or less
        // the ratio stays 1.
        const double ratio = std::max(1.0, QFontMetricsF(font).averageCharWidth() / 5.0);
        TMainWindow form;
        form.show();
        auto* grid = form.findChild<TStringGrid*>("fieldGrid");
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(grid->ColWidth(c), kColumns[c] * ratio, 1)
                << pixelSize << " px, column " << c;

        // An item's text is inset by the style's focus margin plus one pixel on either side, so
        // both insets count towards the width it needs.
        const int margin = grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid);
        const auto fitsColumn = [&](const char* text, int column) {
            return grid->fontMetrics().horizontalAdvance(text) + 2 * (margin + 1) <=
                   grid->ColWidth(column);
        };
        EXPECT_TRUE(fitsColumn("key.session_error", 1)) << pixelSize;
        EXPECT_TRUE(fitsColumn("char[10]", 3)) << pixelSize;
        for (const auto& [name, designed] : {std::pair{"bt_Clear", 57}, {"bt_Copy", 97}}) {
            auto* button = form.findChild<QPushButton*>(name);
            EXPECT_NEAR(button->width(), designed * ratio, 1) << pixelSize << " px, " << name;
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            // The style says how much room its frame leaves for the label, so the text is measured
            // against that and not against the button's width.
            const QRect label =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), label.width())
                << pixelSize << " px, " << name;
        }
    }
}

// The last column takes the width that the others leave, down to its own width, below which
// the grid scrolls; a column the user widens keeps its width and the last one gives way.
TEST_F(WindowTest, LastColumnFillsTheWidthLeft) {
    TStringGrid* grid = Grid();
    QHeaderView* captions = grid->horizontalHeader();
    // Read before any resize: this is the floor to which the column must return in the narrow
    // window.
    const int ownWidth = grid->ColWidth(5);
    // The view does not count the index column, so its column 4 is grid column 5, the last one.
    const auto rightEdge = [&] { return grid->columnViewportPosition(4) + grid->columnWidth(4); };

    form.resize(1200, form.height());
    QApplication::processEvents();
    EXPECT_GT(grid->ColWidth(5), ownWidth);
    EXPECT_EQ(rightEdge(), grid->viewport()->width());

    // A drag of the border between Field and Offset, 60 px to the right.
    const int fieldWidth = grid->ColWidth(1);
    // Section 0 is Field. One pixel inside its right edge, a header takes a press as the start of
    // a resize and not as a click on the caption.
    const QPoint border(captions->sectionViewportPosition(0) + fieldWidth - 1, 5);
    for (const auto& [type, at] : {std::pair{QEvent::MouseButtonPress, border},
                                   {QEvent::MouseMove, border + QPoint(60, 0)},
                                   {QEvent::MouseButtonRelease, border + QPoint(60, 0)}}) {
        // Qt reports the buttons still down after the event, so the released one is no longer
        // among them.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent mouse(type, at, captions->viewport()->mapToGlobal(at), Qt::LeftButton, held,
                          Qt::NoModifier);
        QApplication::sendEvent(captions->viewport(), &mouse);
    }
    EXPECT_EQ(grid->ColWidth(1), fieldWidth + 60);
    // The last column gave up the 60 px, so its right edge has not moved.
    EXPECT_EQ(rightEdge(), grid->viewport()->width());

    // Too narrow for all columns: the last goes back to its own width, the dragged one stays as
    // the user left it, and scrolling reaches the rest.
    form.resize(485, form.height());
    QApplication::processEvents();

    QApplication::processEvents();
    EXPECT_EQ(grid->ColWidth(5), ownWidth);
    EXPECT_EQ(grid->ColWidth(1), fieldWidth + 60);
    EXPECT_GT(grid->horizontalScrollBar()->maximum(), 0);
}

// Every cell, the captions and the index column too, shows its whole text as its tooltip, read
// as it stands even where it looks like markup.
TEST_F(WindowTest, EveryCellShowsItsTextAsTooltip) {
    HeaderImage image(Order::Little);
    // Taken as HTML, the tags would vanish and the double space and the tab would each shrink to
    // one space. Offset 148 shows in grid row 40, offset 4 in row 2.
    image.SetChars(148, "<b>not bold</b>  two spaces").SetChars(4, "a\tb");
    form.ShowHeaderFile(dir.Write("tips.hdr", image));
    ASSERT_EQ(Grid()->Cell(4, 40), "<b>not bold</b>  two spaces");
    for (int r = 0; r < Grid()->RowCount(); ++r)
        for (int c = 0; c < Grid()->ColCount(); ++c)
            EXPECT_EQ(ToolTipOf(c, r), Grid()->Cell(c, r)) << "column " << c << ", row " << r;
}

TEST_F(WindowTest, StartsWithOneEmptyMemoLine) {
    // Splitting an empty text gives one empty string, so the list expected has one item and is not
    // an empty list.
    EXPECT_EQ(MemoLines(), QStringList{""});
    EXPECT_EQ(form.windowTitle(), "Nimbo Analyze Header");
}

TEST_F(WindowTest, NothingToShowClears) {
    // No name, a missing file and a directory all count as nothing to show, unlike a file that
    // exists but does not load, which puts its path in the memo and fills the value column.
    for (const std::string& path :
         {std::string(), std::string("/nonexistent-nimbo/a.hdr"), dir.Path().string()}) {
        form.ShowHeaderFile(path);
        EXPECT_EQ(MemoLines(), QStringList{"Cleared"}) << path;
        EXPECT_TRUE(ValueColumnEmpty()) << path;
    }
}

TEST_F(WindowTest, FileThatDoesNotLoadShowsPathAndStatus) {
    const std::string wrongSize = dir.Write("short.hdr", "abc");
    form.ShowHeaderFile(wrongSize);
    EXPECT_EQ(MemoLines(), (QStringList{QString::fromStdString(wrongSize), "Load Status: Error"}));
    EXPECT_EQ(ValueColumn().size(), 61);
    EXPECT_FALSE(ValueColumnEmpty());

    // 348 bytes whose first field reads 348 in neither order: no byte order is found.
    const std::string noOrder = dir.Write("zero.hdr", std::string(348, '\0'));
    form.ShowHeaderFile(noOrder);
    EXPECT_EQ(MemoLines(), (QStringList{QString::fromStdString(noOrder), "Load Status: Error"}));
    // Without a byte order the number cannot be read, so its four bytes appear in hexadecimal. A
    // text field of NULs gives an empty cell, and row 42 still gets the meaning of its 0.
    EXPECT_EQ(Grid()->Cell(4, 1), "00 00 00 00");
    EXPECT_EQ(Grid()->Cell(4, 2), "");
    EXPECT_EQ(Grid()->Cell(4, 42), "0 = Transverse unflipped");
}

TEST_F(WindowTest, HeaderShowsSummaryAndValuesInEitherOrder) {
    for (const auto& [order, layout] :
         {std::pair{Order::Little, "LilEndian"}, {Order::Big, "BigEndian"}}) {
        HeaderImage image(order);
        // Offsets 70, 80 and 148 show in grid rows 19, 23 and 40. The bytes E9 and 80 are not
        // valid UTF-8 here, so reading the text as UTF-8 would lose them.
        image.SetInt16(70, 16).SetSingle(80, 1.5f).SetChars(148, "caf\xE9 \x80");
        form.ShowHeaderFile(dir.Write("brain.hdr", image));
        const QStringList expected{
            "Mayo Clinic Analyze-format header info, with some SPM notes",
            QString::fromStdString("Program: " + RunningExeVerInfo().ProgramName +
                                   " Version: " + NIMBO_PROJECT_VERSION),
            "Nimbo Analyze Header project  analyze-header@nimbo.example",
            "------------------------------------",
            QString::fromStdString(dir.Path().string()) + "/",
            "brain.hdr",
            "Load Status: OK",
            QString("Memory  Layout: ") + layout};
        EXPECT_EQ(MemoLines(), expected);
        EXPECT_EQ(Grid()->Cell(4, 1), "348");
        EXPECT_EQ(Grid()->Cell(4, 19), "16 = Float-32");
        // Ten characters wide with five decimals: the three leading spaces are part of the cell's
        // text.
        EXPECT_EQ(Grid()->Cell(4, 23), "   1.50000");
        EXPECT_EQ(Grid()->Cell(4, 40), QString::fromUtf8("caf\u00E9 \u20AC"));  // Windows-1252
    }
}

// A load appends the status and byte order last: they are in view at the designed memo height
// and at the height Clear leaves, though the whole summary is not.
TEST_F(WindowTest, MemoShowsItsLastLinesAfterALoad) {
    const std::string header = dir.Write("a.hdr", HeaderImage(Order::Little));
    // The pass without Clear goes first, because Clear changes the memo's height and one form
    // serves both passes.
    for (const auto& [clearFirst, height] : {std::pair{false, 104}, {true, 80}}) {
        if (clearFirst) Click("bt_Clear");
        form.ShowHeaderFile(header);
        ASSERT_EQ(MemoLines().size(), 8);
        EXPECT_EQ(Memo()->height(), height);
        EXPECT_FALSE(MemoLineInView(0)) << height;
        // Lines count from 0, so these are the file name, the status and the byte order, the last
        // three of eight.
        for (int line : {5, 6, 7}) EXPECT_TRUE(MemoLineInView(line)) << height << ", line " << line;
        // A long directory line must not leave the memo scrolled sideways, which would hide the
        // start of its lines.
        EXPECT_EQ(Memo()->horizontalScrollBar()->value(), 0) << height;
    }
}

// Drag and drop, with events as the platform delivers them to the widget under the pointer.
class DropTest : public WindowTest {
protected:
    // File URLs as a file manager sends them: the name's bytes, percent-encoded.
    QMimeData* Files(const std::vector<std::string>& paths) {
        // The data has no parent: DragAndDrop deletes it after the drop, so each object serves one
        // drag.
        auto* data = new QMimeData;
        QList<QUrl> urls;
        // Encoding the raw bytes keeps a name that is not UTF-8: the byte E9 becomes %E9. The
        // slash is exempt, so the path keeps its parts.
        for (const std::string& p : paths)
            urls << QUrl::fromEncoded("file://" +
                                      QByteArray::fromStdString(p).toPercentEncoding("/"));
        data->setUrls(urls);
        return data;
    }
    QWidget* Widget(const char* name) {
        QWidget* widget = form.findChild<QWidget*>(name);
        // A scroll area receives drags on its viewport. A splitter is entered on its handle:
        // handle 1 is the bar between the first two panes, while Qt keeps handle 0 hidden.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) return area->viewport();
        if (auto* splitter = qobject_cast<QSplitter*>(widget)) return splitter->handle(1);
        return widget;
    }
    // Enters and drops; returns whether the enter and the drop were accepted.
    std::pair<bool, bool> DragAndDrop(QWidget* over, QMimeData* data,
                                      Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction,
                                      Qt::DropAction proposed = Qt::MoveAction) {
        const QPointF at(5, 5);
        QDragEnterEvent enter(at.toPoint(), actions, data, Qt::LeftButton, Qt::NoModifier);
        // Set after construction, since the event otherwise picks a default from the actions
        // offered.
        enter.setDropAction(proposed);
        QApplication::sendEvent(over, &enter);
        QDropEvent drop(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(proposed);
        QApplication::sendEvent(over, &drop);
        // The action left in the event tells the source what became of the drag, and after a move
        // it may delete its original. A move is proposed by default, so the target must change it
        // to a copy or link itself for the drop to count.
        const bool copiedOrLinked =
            drop.dropAction() == Qt::CopyAction || drop.dropAction() == Qt::LinkAction;
        // Both events only point to the data, so it has to last until the drop has been handled.
        delete data;
        return {enter.isAccepted(), drop.isAccepted() && copiedOrLinked};
    }
    // The base class is built first, so `dir` is ready here. The two files differ in byte order,
    // so the memo's last line tells which one was loaded.
    std::string header_ = dir.Write("first.hdr", HeaderImage(Order::Little));
    std::string second_ = dir.Write("second.hdr", HeaderImage(Order::Big));
};

TEST_F(DropTest, FilesAreTakenOverThePanelAndEveryControlOnIt) {
    for (const char* name : {"Panel2", "summaryMemo", "Splitter1", "fieldGrid"}) {
        // Clearing first makes each pass prove its own drop; otherwise the header from the pass
        // before would still be on show.
        form.ShowHeaderFile({});
        const auto [entered, dropped] = DragAndDrop(Widget(name), Files({header_, second_}));
        EXPECT_TRUE(entered) << name;
        EXPECT_TRUE(dropped) << name;
        EXPECT_EQ(MemoLines().last(), "Memory  Layout: LilEndian") << name;  // the first file
    }
    EXPECT_EQ(MemoLines().size(), 8);
}

// A name on disk need not be UTF-8: Latin-1 "é" is the byte E9, which no UTF-8 text holds.
TEST_F(DropTest, NameThatIsNotUtf8IsTaken) {
    const std::string latin1 = dir.Write("caf\xE9.hdr", HeaderImage(Order::Big));
    const auto [entered, dropped] = DragAndDrop(Widget("fieldGrid"), Files({latin1}));
    EXPECT_TRUE(entered && dropped);
    // The file opens by its own bytes, while the memo shows U+FFFD for the byte it cannot decode.
    // mid(5) leaves the last three of the eight lines.
    EXPECT_EQ(MemoLines().mid(5), (QStringList{QString::fromUtf8("caf\uFFFD.hdr"),
                                               "Load Status: OK", "Memory  Layout: BigEndian"}));
}

TEST_F(DropTest, LinkOnlyDragIsTaken) {
    // The source offers nothing but a link, so a target that insisted on a copy would refuse it.
    const auto [entered, dropped] =
        DragAndDrop(Widget("fieldGrid"), Files({header_}), Qt::LinkAction, Qt::LinkAction);
    EXPECT_TRUE(entered && dropped);
}

TEST_F(DropTest, FolderFirstClears) {
    form.ShowHeaderFile(header_);
    // The first entry alone decides: the loadable header behind the folder is not tried.
    DragAndDrop(Widget("summaryMemo"), Files({dir.Path().string(), header_}));
    EXPECT_EQ(MemoLines(), QStringList{"Cleared"});
    EXPECT_TRUE(ValueColumnEmpty());
}

TEST_F(DropTest, RefusedDrags) {
    // With a header on show, a refused drag can be seen to change nothing.
    form.ShowHeaderFile(header_);
    auto* text = new QMimeData;
    text->setText("not a file");
    auto* web = new QMimeData;
    web->setUrls({QUrl("https://nimbo.example/a.hdr")});
    struct Refused {
        const char* what;
        QWidget* over;
        QMimeData* data;
        Qt::DropActions actions;
    } cases[] = {
        {"text only", Widget("summaryMemo"), text, Qt::CopyAction},
        {"no local file", Widget("fieldGrid"), web, Qt::CopyAction},
        {"move only", Widget("fieldGrid"), Files({second_}), Qt::MoveAction},
        {"tool strip", Widget("Panel1"), Files({second_}), Qt::CopyAction},
    };
    for (const Refused& c : cases) {
        // A copy is proposed even where only a move is offered, so that refusal has to come from
        // the actions offered. Each case brings its own data, because this call deletes it.
        const auto [entered, dropped] = DragAndDrop(c.over, c.data, c.actions, Qt::CopyAction);
        EXPECT_FALSE(entered) << c.what;
        EXPECT_FALSE(dropped) << c.what;
    }
    EXPECT_EQ(MemoLines().last(), "Memory  Layout: LilEndian");  // still the first header
}

TEST_F(WindowTest, ClearEmptiesValuesAndResetsMemoHeight) {
    form.ShowHeaderFile(dir.Write("a.hdr", HeaderImage(Order::Little)));
    auto* splitter = form.findChild<QSplitter*>("Splitter1");
    // Moves the splitter away first, so that the 80 below has to come from Clear.
    splitter->setSizes({200, 200});
    Click("bt_Clear");
    EXPECT_EQ(MemoLines(), QStringList{"Cleared"});
    EXPECT_TRUE(ValueColumnEmpty());
    EXPECT_EQ(splitter->sizes().first(), 80);
    EXPECT_EQ(Memo()->height(), 80);
}

// The field rows of the export while no values are shown. The two tabs in a row enclose the empty
// value, as in row 1: number, name, offset, type, nothing, note. Numbers start at 1 here, while
// the grid's Num column starts at 0.
QString EmptyRows() {
    QString rows;
    for (int i = 0; i < 61; ++i) {
        const auto row = AnalyzeMetaData[static_cast<std::size_t>(i)];
        rows += QString("%1\t%2\t%3\t%4\t\t%5\r\n")
                    .arg(i + 1)
                    .arg(QString::fromUtf8(row.Name.data(), row.Name.size()))
                    .arg(row.Offset)
                    .arg(QString::fromStdString(FieldTypeText(row)))
                    .arg(QString::fromUtf8(row.Note.data(), row.Note.size()));
    }
    return rows;
}

TEST_F(WindowTest, CopyAtStartUpAndAfterClear) {
    const QString startUp = Copied();
    EXPECT_TRUE(startUp.startsWith("\r\n\r\n1\tkey.sizeof_hdr\t0\tint32\t\tShould be 348\r\n"));
    EXPECT_TRUE(startUp.endsWith("61\thist.smin\t344\tint32\t\t---\r\n"));
    // The one empty memo line and the blank line after the memo give two line ends, and the 61
    // fields give the rest.
    EXPECT_EQ(startUp.count("\r\n"), 63);
    EXPECT_EQ(startUp, "\r\n\r\n" + EmptyRows());

    Click("bt_Clear");
    EXPECT_EQ(Copied(), "Cleared\r\n\r\n" + EmptyRows());
}

TEST_F(WindowTest, CopyAfterAHeaderAndAfterAFailedLoad) {
    HeaderImage image(Order::Big);
    image.SetChars(148, "tab\there").SetInt16(40, 4);
    form.ShowHeaderFile(dir.Write("b.hdr", image));
    const QStringList lines = Copied().split("\r\n");
    // Eight memo lines, a blank one, 61 fields and the empty piece after the last line end make
    // 71, so field n is at index 8 + n.
    ASSERT_EQ(lines.size(), 8 + 1 + 61 + 1);  // the text ends with CR LF
    EXPECT_EQ(lines.mid(0, 8), MemoLines());
    EXPECT_EQ(lines[8], "");
    EXPECT_EQ(lines[9], "1\tkey.sizeof_hdr\t0\tint32\t348\tShould be 348");
    EXPECT_EQ(lines[16],
              "8\tdim.dim[0]\t40\tint16\t4\tNumber of dimensions in database; usually 4.");
    // A TAB inside a cell goes out unchanged: that line gains a field.
    EXPECT_EQ(lines[48], "40\thist.descrip\t148\tchar[80]\ttab\there\t---");
    EXPECT_EQ(lines[69], "61\thist.smin\t344\tint32\t0\t---");
    EXPECT_EQ(lines[70], "");

    const std::string bad = dir.Write("bad.hdr", std::string(100, 'x'));
    form.ShowHeaderFile(bad);
    const QStringList failed = Copied().split("\r\n");
    // A failed load leaves two memo lines instead of eight, so field 1 moves up to index 3.
    EXPECT_EQ(failed.mid(0, 3),
              (QStringList{QString::fromStdString(bad), "Load Status: Error", ""}));
    // A file of the wrong size gives 0 here: neither the 348 of the header loaded before it nor
    // its own first four bytes, which would read 2021161080, reach the row.
    EXPECT_EQ(failed[3], "1\tkey.sizeof_hdr\t0\tint32\t0\tShould be 348");
}

// The command line prints the same text through the same code, with the same identity.
TEST_F(WindowTest, CopyEqualsTheSharedExportText) {
    HeaderImage image(Order::Little);
    // 0.015625 is held exactly and lies halfway between 0.01562 and 0.01563, so rounding to five
    // decimals in two different ways would show.
    image.SetChars(148, "tab\there \xE9").SetSingle(80, 0.015625f);
    TAnalyzeHeaderLoader loader;
    for (const std::string& path :
         {dir.Write("good.hdr", image), dir.Write("zero.hdr", std::string(348, '\0')),
          dir.Write("short.hdr", "abc")}) {
        form.ShowHeaderFile(path);
        // A loader of its own, taking the same files in turn as the window's does.
        loader.LoadFromFile(path);
        const ReportIdentity identity{RunningExeVerInfo().ProgramName,
                                      RunningExeVerInfo().FileVersion, std::string(ProgramCredit)};
        EXPECT_EQ(Copied().toStdString(), ExportText(LoadedReport(loader, identity), "\r\n"))
            << path;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // before that; the tests then need no display. The application must in turn exist before any
    // widget, and the fixtures build theirs only inside RUN_ALL_TESTS.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
