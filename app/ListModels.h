// The models of the window's two lists. They hold the records as the library
// reports them and make a cell's text only when the view asks for it, so a
// list of 65534 prices costs no more than the records themselves.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <span>
#include <vector>

#include "metastock/Format.h"
#include "metastock/platform/SysUtils.h"

// One column of a list: its header, width in pixels and text alignment.
struct TListColumn {
    const char* Title;
    int Width;
    Qt::Alignment Alignment;
};

// What both lists share: fixed columns, read-only cells, texts made on demand.
// The height of a list row in Font: the ink of its tallest capitals with
// accents and its deepest descenders, and a pixel above and below.
int RowHeight(const QFont& Font);

class TRecordListModel : public QAbstractTableModel {
public:
    TRecordListModel(std::span<const TListColumn> Columns, const metastock::TFormatSettings& Settings,
                     QObject* Parent);

    std::span<const TListColumn> Columns() const { return FColumns; }

    int columnCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

protected:
    // The text of one cell, for valid row and column numbers.
    virtual QString Text(int Row, int Column) const = 0;
    // The tooltip of a row, for a valid row number; none by default.
    virtual QString ToolTip(int Row) const;

    const metastock::TFormatSettings FSettings;

private:
    std::span<const TListColumn> FColumns;
};

// lvStocks: one row per security; Symbol, Name, From, To, and its periodicity
// (daily, weekly or monthly prices) as the row's tooltip.
class TStockListModel : public TRecordListModel {
public:
    TStockListModel(const metastock::TFormatSettings& Settings, QObject* Parent);

    int rowCount(const QModelIndex& Parent = {}) const override;
    void Clear();
    void Append(metastock::TStockData Stock);
    const metastock::TStockData& Stock(int Row) const { return FStocks[static_cast<size_t>(Row)]; }

protected:
    QString Text(int Row, int Column) const override;
    QString ToolTip(int Row) const override;

private:
    std::vector<metastock::TStockData> FStocks;
};

// lvRates: one row per price record; Date, Open, High, Low, Close, Volume.
// A fill is one model reset, however many records it brings.
class TRateListModel : public TRecordListModel {
public:
    TRateListModel(const metastock::TFormatSettings& Settings, QObject* Parent);

    int rowCount(const QModelIndex& Parent = {}) const override;
    // Starts a fill: the view lets go of the rows until EndFill.
    void BeginFill();
    void Append(const metastock::TPriceRecord& Rate) { FRates.push_back(Rate); }
    void EndFill();
    const std::vector<metastock::TPriceRecord>& Rates() const { return FRates; }

protected:
    QString Text(int Row, int Column) const override;

private:
    std::vector<metastock::TPriceRecord> FRates;
};
