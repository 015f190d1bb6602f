// The main window: the securities of the read directory on the left, the
// prices of one security on the right, and below them the commands "Read
// Stocks", "Read Rates", "Write Stocks" and "Close" with the two directory
// boxes.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <map>
#include <optional>
#include <string>

#include "Chart.h"
#include "ReadSnapshot.h"
#include "metastock/Metastock.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class TRateListModel;
class TStockListModel;
class TWriteProgress;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Creates the controls and both components, then runs FormCreate.
    // Settings decide the text forms of the lists; by default the user's.
    explicit TForm1(const metastock::TFormatSettings& Settings, QWidget* Parent = nullptr);
    TForm1();
    ~TForm1() override;

private:
    // Owns both components, as the window owns them; declared first so that
    // it goes last.
    metastock::TComponent FComponents;

public:
    metastock::TMetastockImport* MetastockImport1;
    metastock::TMetastockExport* MetastockExport1;
    QPushButton* Button1;
    QTreeView* lvRates;
    QLabel* Label1;
    QLineEdit* edDirRead;
    QPushButton* Button2;
    QPushButton* btnReadRates;
    QTreeView* lvStocks;
    QPushButton* Button4;
    QPushButton* Button5;
    QLabel* Label2;
    QLineEdit* edDirWrite;
    QPushButton* Button6;

    TStockListModel* StockList() const { return FStocks; }
    TRateListModel* RateList() const { return FRates; }

    // Fills the directory boxes: the program's folder and the home folder
    // (the root of drive C: on Windows).
    void FormCreate();
    // The commands. Each raises what goes wrong; a click runs it through
    // RunCommand, which shows the message and lets the program go on.
    void Button1Click();
    void btnReadRatesClick();
    void MetastockImport1StockRate(metastock::TObject* Sender, metastock::TDateTime Date, double Open,
                                   double High, double Low, double Close, double Volume);
    void Button2Click();
    void Button6Click();
    void Button5Click();
    void Button4Click();
    // Double-click or Enter on lvStocks: opens the chart of the selected
    // security beside the window, or reads it again and raises it when open.
    void lvStocksDblClick();
    // The open chart of an entry, null when there is none.
    TChartWindow* ChartOf(const TChartEntry& Entry) const;

protected:
    void showEvent(QShowEvent* Event) override;
    // Closes the charts with the window.
    void closeEvent(QCloseEvent* Event) override;

private:
    class TBusy;

    void CreateControls();
    void ConnectCommands();
    void RunCommand(void (TForm1::*Command)());
    // Asks whether to recover the folder that Unfinished names and, on Yes,
    // recovers it and shows what was done; true when the command is to run
    // again. A failed recovery shows why, and false.
    bool OfferRecovery(const metastock::EUnfinishedWrite& Unfinished);
    // Fills the prices list with the records of entry Row.
    void ShowRatesOf(int Row);
    // "Write Stocks": asks before replacing a database or price files that no
    // MASTER lists in the write folder (Folder, absolute) or writing an empty
    // database; true to go on.
    bool ConfirmWrite(const QString& Folder, const metastock::TDatabaseReplacement& Replacement, int Count);
    // Writes the first Count listed securities through Export, into the new
    // folder of a replacement, telling Progress. Returns the
    // securities written without prices, whose field count the format does
    // not know.
    QStringList WriteStocks(metastock::TMetastockExport& Export, TWriteProgress& Progress, int Count);
    // Takes the read lock of the folder of the last "Read Stocks" into Lock
    // and refuses ("F changed since Read Stocks; press Read Stocks again")
    // when the folder no longer holds the database listed (for a read of
    // entry Entry alone: its MASTER and that entry's price file). Nothing
    // when no "Read Stocks" succeeded. A folder that holds an update that did
    // not finish, or a change that a stopped replacement explains, is
    // refused with EUnfinishedWrite, for RunCommand to offer its recovery.
    void LockUnchanged(std::optional<metastock::TDatabaseLock>& Lock, int Entry = -1) const;

    TStockListModel* FStocks;
    TRateListModel* FRates;
    // One chart window per entry; a closed one deletes itself.
    std::map<TChartEntry, QPointer<TChartWindow>> FCharts;
    // The chart opened last, which the next one steps on from.
    QPointer<TChartWindow> FLastChart;
    // What the last successful "Read Stocks" read, and the folder as named.
    std::optional<TReadSnapshot> FRead;
    QString FReadFolder;
    bool FShown = false;
    // A command runs that lets events through.
    bool FBusy = false;
};

// The one main window of the program.
extern TForm1* Form1;
