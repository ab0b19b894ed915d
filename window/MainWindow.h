#pragma once
// The viewer's one window: a tool strip with Clear and Copy to Clipboard, the summary memo, a
// splitter and the grid of the 61 header fields, which takes dropped header files.

#include <QStringList>
#include <QWidget>
#include <string>

#include "HeaderLoader.h"
#include "HeaderReport.h"
#include "ui_MainWindow.h"

class TDropFileTarget;

class TMainWindow : public QWidget {
    Q_OBJECT

public:
    explicit TMainWindow(QWidget* parent = nullptr);

    // Loads and shows one file, named in the file system's own bytes; an empty path, or one
    // that names no file, just clears.
    void ShowHeaderFile(const std::string& path);

private:
    void FormCreate();
    void DropFileTarget1Drop(const QList<QByteArray>& files);
    void bt_ClearClick();
    void bt_CopyClick();

    // What ShowHeaderFile shows for `path`.
    // Loads `path` into the window's loader, which keeps the last header read.
    ShownReport ReportOf(const std::string& path);
    // Draws a report into the memo and the value column; Copy exports the one last drawn.
    void ShowReport(const ShownReport& report);
    int FittedToFont(int designedWidth) const;
    void FitButtonsToFont();
    void SetMemoHeight(int height);
    void MemoClear();
    void MemoAppendLine(const QString& line);
    void MemoShowLastLine();

    Ui::TMainWindow ui;
    TDropFileTarget* DropFileTarget1;
    TAnalyzeHeaderLoader loader_;
    ShownReport shown_ = InitialReport();
};
