// metastock-screenshot PNG [FOLDER [WRITE-FOLDER]]: draws the main window as
// a user sees it after "Read Stocks" on FOLDER (by default the sample
// database next to the program) and "Read Rates" of one security, and saves
// it as PNG. The boxes hold the folders as given, so that a folder typed as
// ~/... is shown so; WRITE-FOLDER, when given, replaces the home folder that
// the write box starts with.
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTreeView>
#include <cstdio>

#include "ListModels.h"
#include "Main.h"

int main(int argc, char** argv) {
    QApplication Application(argc, argv);
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: metastock-screenshot PNG [FOLDER [WRITE-FOLDER]]\n");
        return 2;
    }
    // The arguments as Qt reads them, as the file names that it opens.
    const QStringList Arguments = QApplication::arguments();
    TForm1 Window;
    if (argc >= 3) Window.edDirRead->setText(Arguments[2]);
    if (argc == 4) Window.edDirWrite->setText(Arguments[3]);
    try {
        Window.Button1Click();
        const int Row = std::min(2, Window.StockList()->rowCount() - 1);
        Window.lvStocks->selectionModel()->setCurrentIndex(
            Window.StockList()->index(Row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Window.btnReadRatesClick();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "metastock-screenshot: %s\n", metastock::MessageWithReason(E).c_str());
        return 1;
    }
    Window.show();
    QApplication::processEvents();
    if (!Window.grab().save(Arguments[1], "PNG")) {
        std::fprintf(stderr, "metastock-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
