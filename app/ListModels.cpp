/*
 * Feeds the two lists from vectors of records, one row per record. The base class answers the
 * view's questions by role and fetches the words through the virtual Text and ToolTip, which each
 * list supplies from its own records. Securities are announced to the view row by row, while
 * prices are added silently between BeginFill and EndFill.
 */
#include "ListModels.h"

#include <QFontMetrics>
#include <algorithm>

#include "TextForms.h"

using namespace metastock;

namespace {

// The order here is the column number that Text switches on, so both change together. The models
// keep only a span of this array, which must outlive them.
constexpr TListColumn StockColumns[] = {
    {"Symbol", 70, Qt::AlignLeft},
    {"Name", 150, Qt::AlignLeft},
    {"From", 75, Qt::AlignRight},
    {"To", 75, Qt::AlignRight},
};

// Only High and Low are right-aligned, as the window has always shown them.
constexpr TListColumn RateColumns[] = {
    {"Date", 70, Qt::AlignLeft}, {"Open", 60, Qt::AlignLeft},  {"High", 60, Qt::AlignRight},
    {"Low", 60, Qt::AlignRight}, {"Close", 60, Qt::AlignLeft}, {"Volume", 60, Qt::AlignLeft},
};

QString DateText(TDateTime Date, const TFormatSettings& Settings) {
    return FromLibraryText(DateToStr(Date, Settings));
}

// Two decimals, with the separators of Settings.
QString PriceText(double Value, const TFormatSettings& Settings) {
    return FromLibraryText(FloatToStrF(Value, ffFixed, 8, 2, Settings));
}

QString VolumeText(double Value, const TFormatSettings& Settings) {
    return FromLibraryText(FloatToStrF(Value, ffFixed, 10, 0, Settings));
}

}  // namespace

// The font's own height is the floor where the ink stays within it: height 13 and ink 15 give 17,
// height 14 and ink 12 give 16.
int RowHeight(const QFont& Font) {
    const QRect Ink =
        QFontMetrics(Font).tightBoundingRect(QString::fromUtf8("\u00C2\u00C9\u00C5\u00C7\u00D1\u00D6gjpqy|"));
    return std::max(QFontMetrics(Font).height(), Ink.height()) + 2;
}

// Settings is copied, but Columns is only referred to.
TRecordListModel::TRecordListModel(std::span<const TListColumn> Columns, const TFormatSettings& Settings,
                                   QObject* Parent)
    : QAbstractTableModel(Parent), FSettings(Settings), FColumns(Columns) {}

int TRecordListModel::columnCount(const QModelIndex& Parent) const {
    // A valid Parent is a cell, and cells have no children; a tree view would otherwise take them
    // for branches.
    return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TRecordListModel::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid()) return {};
    if (Role == Qt::DisplayRole) return Text(Index.row(), Index.column());
    if (Role == Qt::ToolTipRole) {
        const QString Tip = ToolTip(Index.row());
        // An invalid QVariant, unlike an empty string, tells the view that there is no tooltip.
        return Tip.isEmpty() ? QVariant() : QVariant(Tip);
    }
    // The columns give only the horizontal part of the alignment.
    if (Role == Qt::TextAlignmentRole)
        return QVariant::fromValue(FColumns[static_cast<size_t>(Index.column())].Alignment |
                                   Qt::AlignVCenter);
    return {};
}

QVariant TRecordListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    // Section is checked before it indexes FColumns; rows have no headers.
    if (Orientation != Qt::Horizontal || Section < 0 || Section >= columnCount()) return {};
    const TListColumn& Column = FColumns[static_cast<size_t>(Section)];
    if (Role == Qt::DisplayRole) return QString::fromLatin1(Column.Title);
    if (Role == Qt::TextAlignmentRole) return QVariant::fromValue(Column.Alignment | Qt::AlignVCenter);
    return {};
}

QString TRecordListModel::ToolTip(int) const {
    return {};
}

Qt::ItemFlags TRecordListModel::flags(const QModelIndex& Index) const {
    // ItemNeverHasChildren spares the tree view asking about branches, and without ItemIsEditable
    // the cells stay read-only.
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren
                           : Qt::NoItemFlags;
}

TStockListModel::TStockListModel(const TFormatSettings& Settings, QObject* Parent)
    : TRecordListModel(StockColumns, Settings, Parent) {}

int TStockListModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(FStocks.size());
}

void TStockListModel::Clear() {
    beginResetModel();
    FStocks.clear();
    endResetModel();
}

void TStockListModel::Append(TStockData Stock) {
    // Taken before the push: with 3 rows the new one is row 3. Rows keep the order of the calls,
    // and the window uses a row number as the import's entry number.
    const int Row = rowCount();
    beginInsertRows({}, Row, Row);
    FStocks.push_back(std::move(Stock));
    endInsertRows();
}

QString TStockListModel::Text(int Row, int Column) const {
    const TStockData& S = Stock(Row);
    switch (Column) {
        case 0:
            return FromWindows1252(S.Symbol);
        case 1:
            return FromWindows1252(S.Name);
        case 2:
            return DateText(S.FirstDate, FSettings);
        default:
            return DateText(S.LastDate, FSettings);
    }
}

QString TStockListModel::ToolTip(int Row) const {
    // The list has no room for a column more: the periodicity of MASTER's
    // record, which says what each price record stands for, is told here.
    const char Periodicity = Stock(Row).Periodicity;
    // A null name means a periodicity the library has no word for. Otherwise the first letter is
    // raised, so "daily" gives "Daily prices"; Text[0] needs a name that is not empty.
    if (const char* Name = PeriodicityName(Periodicity)) {
        QString Text = FromLibraryText(Name);
        Text[0] = Text[0].toUpper();
        return Text + " prices";
    }
    return "Prices of the periodicity '" + FromWindows1252(std::string(1, Periodicity)) +
           "', which is not daily, weekly or monthly";
}

TRateListModel::TRateListModel(const TFormatSettings& Settings, QObject* Parent)
    : TRecordListModel(RateColumns, Settings, Parent) {}

int TRateListModel::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(FRates.size());
}

// Opens a reset that EndFill must close, also when reading fails in between, because Append tells
// the view nothing. Called with EndFill straight after, it just empties the list.
void TRateListModel::BeginFill() {
    beginResetModel();
    FRates.clear();
}

void TRateListModel::EndFill() {
    endResetModel();
}

QString TRateListModel::Text(int Row, int Column) const {
    // Row is not checked here; it has to come from a valid index of the current rows.
    const TPriceRecord& R = FRates[static_cast<size_t>(Row)];
    switch (Column) {
        case 0:
            return DateText(R.Date, FSettings);
        case 1:
            return PriceText(R.Open, FSettings);
        case 2:
            return PriceText(R.High, FSettings);
        case 3:
            return PriceText(R.Low, FSettings);
        case 4:
            return PriceText(R.Close, FSettings);
        default:
            return VolumeText(R.Volume, FSettings);
    }
}
