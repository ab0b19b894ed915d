// The window under the offscreen platform: grid set-up, every outcome of showing a file, the
// drop target, Clear and Copy to Clipboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QUrl>

#include "HeaderFixture.h"
#include "HeaderReport.h"
#include "NimboAnalyzeHeader_fm_Main.h"
#include "NimboExeVerInfo.h"
#include "StringGrid.h"

namespace {

using fixture::HeaderImage;
using fixture::Order;

class WindowTest : public testing::Test {
protected:
    WindowTest() { form.show(); }

    TStringGrid* Grid() { return form.findChild<TStringGrid*>("sg_1"); }
    QPlainTextEdit* Memo() { return form.findChild<QPlainTextEdit*>("Memo1"); }
    QStringList MemoLines() { return Memo()->toPlainText().split('\n'); }
    QStringList ValueColumn() {
        QStringList values;
        for (int r = 1; r < Grid()->RowCount(); ++r) values << Grid()->Cell(4, r);
        return values;
    }
    bool ValueColumnEmpty() { return ValueColumn().join("").isEmpty(); }
    void Click(const char* button) { form.findChild<QPushButton*>(button)->click(); }
    QString Copied() {
        Click("bt_Copy");
        return QGuiApplication::clipboard()->text();
    }

    fixture::ScratchDir dir;
    TForm1 form;
};

struct GridRow {
    int row;
    QStringList cells;  // columns 0 to 3 and 5
};

TEST_F(WindowTest, GridListsTheCatalogue) {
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
        for (int c : {0, 1, 2, 3, 5}) cells << Grid()->Cell(c, row.row);
        EXPECT_EQ(cells, row.cells) << row.row;
    }
    EXPECT_EQ(Grid()->Cell(4, 0), "Value");
    EXPECT_TRUE(ValueColumnEmpty());
    EXPECT_EQ(Grid()->ColWidth(1), 100);
    EXPECT_EQ(Grid()->ColWidth(5), 200);
}

TEST_F(WindowTest, StartsWithOneEmptyMemoLine) {
    EXPECT_EQ(MemoLines(), QStringList{""});
    EXPECT_EQ(form.windowTitle(), "Nimbo Analyze Header");
}

TEST_F(WindowTest, NothingToShowClears) {
    for (const QString& path : {QString(), QString("/nonexistent-nimbo/a.hdr"),
                                QString::fromStdString(dir.Path().string())}) {
        form.ShowHeaderFile(path);
        EXPECT_EQ(MemoLines(), QStringList{"Cleared"}) << path.toStdString();
        EXPECT_TRUE(ValueColumnEmpty()) << path.toStdString();
    }
}

TEST_F(WindowTest, FileThatDoesNotLoadShowsPathAndStatus) {
    const QString wrongSize = QString::fromStdString(dir.Write("short.hdr", "abc"));
    form.ShowHeaderFile(wrongSize);
    EXPECT_EQ(MemoLines(), (QStringList{wrongSize, "Load Status: Error"}));
    EXPECT_EQ(ValueColumn().size(), 61);
    EXPECT_FALSE(ValueColumnEmpty());

    // 348 bytes whose first field reads 348 in neither order: no byte order is found.
    const QString noOrder = QString::fromStdString(dir.Write("zero.hdr", std::string(348, '\0')));
    form.ShowHeaderFile(noOrder);
    EXPECT_EQ(MemoLines(), (QStringList{noOrder, "Load Status: Error"}));
    EXPECT_EQ(Grid()->Cell(4, 1), "00 00 00 00");
    EXPECT_EQ(Grid()->Cell(4, 2), "");
    EXPECT_EQ(Grid()->Cell(4, 42), "0 = Transverse unflipped");
}

TEST_F(WindowTest, HeaderShowsSummaryAndValuesInEitherOrder) {
    for (const auto& [order, layout] :
         {std::pair{Order::Little, "LilEndian"}, {Order::Big, "BigEndian"}}) {
        HeaderImage image(order);
        image.SetInt16(70, 16).SetSingle(80, 1.5f).SetChars(148, "caf\xE9 \x80");
        const QString path = QString::fromStdString(dir.Write("brain.hdr", image));
        form.ShowHeaderFile(path);
        const QStringList expected{
            "Mayo Clinic Analyze-format header info, with some SPM notes",
            QString::fromStdString("Program: " + ExeVerInfo->ProgramName + " Version: 0.1.1.20"),
            "Nimbo Analyze Header project  analyze-header@nimbo.example",
            "------------------------------------",
            QString::fromStdString(dir.Path().string()) + "/",
            "brain.hdr",
            "Load Status: OK",
            QString("Memory  Layout: ") + layout};
        EXPECT_EQ(MemoLines(), expected);
        EXPECT_EQ(Grid()->Cell(4, 1), "348");
        EXPECT_EQ(Grid()->Cell(4, 19), "16 = Float-32");
        EXPECT_EQ(Grid()->Cell(4, 23), "   1.50000");
        EXPECT_EQ(Grid()->Cell(4, 40), QString::fromUtf8("caf\u00E9 \u20AC"));  // Windows-1252
    }
}

// Drag and drop, with events as the platform delivers them to the widget under the pointer.
class DropTest : public WindowTest {
protected:
    QMimeData* Files(const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
        return data;
    }
    QWidget* Widget(const char* name) {
        QWidget* widget = form.findChild<QWidget*>(name);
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
        enter.setDropAction(proposed);
        QApplication::sendEvent(over, &enter);
        QDropEvent drop(at, actions, data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(proposed);
        QApplication::sendEvent(over, &drop);
        const bool copiedOrLinked =
            drop.dropAction() == Qt::CopyAction || drop.dropAction() == Qt::LinkAction;
        delete data;
        return {enter.isAccepted(), drop.isAccepted() && copiedOrLinked};
    }
    std::string header_ = dir.Write("first.hdr", HeaderImage(Order::Little));
    std::string second_ = dir.Write("second.hdr", HeaderImage(Order::Big));
};

TEST_F(DropTest, FilesAreTakenOverThePanelAndEveryControlOnIt) {
    for (const char* name : {"Panel2", "Memo1", "Splitter1", "sg_1"}) {
        form.ShowHeaderFile({});
        const auto [entered, dropped] =
            DragAndDrop(Widget(name),
                        Files({QString::fromStdString(header_), QString::fromStdString(second_)}));
        EXPECT_TRUE(entered) << name;
        EXPECT_TRUE(dropped) << name;
        EXPECT_EQ(MemoLines().last(), "Memory  Layout: LilEndian") << name;  // the first file
    }
    EXPECT_EQ(MemoLines().size(), 8);
}

TEST_F(DropTest, LinkOnlyDragIsTaken) {
    const auto [entered, dropped] = DragAndDrop(
        Widget("sg_1"), Files({QString::fromStdString(header_)}), Qt::LinkAction, Qt::LinkAction);
    EXPECT_TRUE(entered && dropped);
}

TEST_F(DropTest, FolderFirstClears) {
    form.ShowHeaderFile(QString::fromStdString(header_));
    DragAndDrop(Widget("Memo1"), Files({QString::fromStdString(dir.Path().string()),
                                        QString::fromStdString(header_)}));
    EXPECT_EQ(MemoLines(), QStringList{"Cleared"});
    EXPECT_TRUE(ValueColumnEmpty());
}

TEST_F(DropTest, RefusedDrags) {
    form.ShowHeaderFile(QString::fromStdString(header_));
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
        {"text only", Widget("Memo1"), text, Qt::CopyAction},
        {"no local file", Widget("sg_1"), web, Qt::CopyAction},
        {"move only", Widget("sg_1"), Files({QString::fromStdString(second_)}), Qt::MoveAction},
        {"tool strip", Widget("Panel1"), Files({QString::fromStdString(second_)}), Qt::CopyAction},
    };
    for (const Refused& c : cases) {
        const auto [entered, dropped] = DragAndDrop(c.over, c.data, c.actions, Qt::CopyAction);
        EXPECT_FALSE(entered) << c.what;
        EXPECT_FALSE(dropped) << c.what;
    }
    EXPECT_EQ(MemoLines().last(), "Memory  Layout: LilEndian");  // still the first header
}

TEST_F(WindowTest, ClearEmptiesValuesAndResetsMemoHeight) {
    form.ShowHeaderFile(QString::fromStdString(dir.Write("a.hdr", HeaderImage(Order::Little))));
    auto* splitter = form.findChild<QSplitter*>("Splitter1");
    splitter->setSizes({200, 200});
    Click("bt_Clear");
    EXPECT_EQ(MemoLines(), QStringList{"Cleared"});
    EXPECT_TRUE(ValueColumnEmpty());
    EXPECT_EQ(splitter->sizes().first(), 80);
    EXPECT_EQ(Memo()->height(), 80);
}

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
    EXPECT_EQ(startUp.count("\r\n"), 63);
    EXPECT_EQ(startUp, "\r\n\r\n" + EmptyRows());

    Click("bt_Clear");
    EXPECT_EQ(Copied(), "Cleared\r\n\r\n" + EmptyRows());
}

TEST_F(WindowTest, CopyAfterAHeaderAndAfterAFailedLoad) {
    HeaderImage image(Order::Big);
    image.SetChars(148, "tab\there").SetInt16(40, 4);
    const QString path = QString::fromStdString(dir.Write("b.hdr", image));
    form.ShowHeaderFile(path);
    const QStringList lines = Copied().split("\r\n");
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

    const QString bad = QString::fromStdString(dir.Write("bad.hdr", std::string(100, 'x')));
    form.ShowHeaderFile(bad);
    const QStringList failed = Copied().split("\r\n");
    EXPECT_EQ(failed.mid(0, 3), (QStringList{bad, "Load Status: Error", ""}));
    EXPECT_EQ(failed[3], "1\tkey.sizeof_hdr\t0\tint32\t0\tShould be 348");
}

// The command line prints the same text through the same code, with the same identity.
TEST_F(WindowTest, CopyEqualsTheSharedExportText) {
    HeaderImage image(Order::Little);
    image.SetChars(148, "tab\there \xE9").SetSingle(80, 0.015625f);
    for (const std::string& path :
         {dir.Write("good.hdr", image), dir.Write("zero.hdr", std::string(348, '\0')),
          dir.Write("short.hdr", "abc")}) {
        form.ShowHeaderFile(QString::fromStdString(path));
        const ReportIdentity identity{ExeVerInfo->ProgramName, ExeVerInfo->FileVersion,
                                      std::string(ProgramCredit)};
        EXPECT_EQ(Copied().toStdString(),
                  ExportText(LoadedReport(*AnalyzeHeaderLoader, identity), "\r\n"))
            << path;
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
