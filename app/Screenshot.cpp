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
    TForm1 Window;
    if (argc >= 3) Window.edDirRead->setText(QString::fromLocal8Bit(argv[2]));
    if (argc == 4) Window.edDirWrite->setText(QString::fromLocal8Bit(argv[3]));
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
    if (!Window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "metastock-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
