/*
 * Turns a stream of securities and rates into one price file per security plus the index files
 * that list them. AddSymbol opens a price file with a blank header, the add methods append records
 * through the stream's buffer, and CloseSymbol goes back to put the count into that header.
 * FRecordCount ties these steps together: it counts the header as a record, so it starts at 1.
 * FStocks keeps an entry for a security after its file is closed, and WriteMaster builds the index
 * from those entries. Call SetDirectory first, and CloseSymbol before WriteMaster, which does not
 * close a price file itself.
 */
#include "metastock/Export.h"

#include <algorithm>
#include <cstdio>

#include "metastock/FileNames.h"

namespace metastock {

// An exception that left a destructor would end the program, so it stops here. MASTER is not
// written: an export dropped before WriteMaster leaves price files without an index.
TMetastockExport::~TMetastockExport() {
    try {
        CloseSymbol();
    } catch (...) {
        // Best effort: CloseSymbol is where a caller learns of write errors.
    }
}

// File names are appended to FDirectory directly, hence the delimiter. A price file already open
// stays where it was created; the next AddSymbol and WriteMaster use the new folder.
void TMetastockExport::SetDirectory(const std::string& Value) {
    FDirectory = IncludeTrailingPathDelimiter(Value);
}

// When CloseSymbol raises, the list is kept, but the stream is already released, so a second call
// empties it. Numbering then starts again at F1.dat.
void TMetastockExport::Clear() {
    CloseSymbol();
    FStocks.clear();
}

void TMetastockExport::AddSymbol(const std::string& Name, const std::string& Symbol, int FieldCount) {
    AddSymbol(Name, Symbol, FieldCount, DailyPeriodicity);
}

void TMetastockExport::AddSymbol(const std::string& Name, const std::string& Symbol, int FieldCount,
                                 char Periodicity) {
    if (!IsSupportedFieldCount(FieldCount))
        throw Exception("Cannot add security " + Windows1252ToUtf8(Symbol) + ": field count " +
                        IntToStr(FieldCount) + " is not " + SupportedFieldCountsText);
    if (FStocks.size() >= static_cast<size_t>(MaxSecurities))
        throw Exception("Cannot add security " + Windows1252ToUtf8(Symbol) + ": a database holds at most " +
                        IntToStr(MaxSecurities) + " securities");
    // Comes after both refusals, so a refused security leaves the previous price file open and
    // able to take more rates.
    CloseSymbol();

    // The header takes the first place in the count: after three rates this is 4.
    FRecordCount = 1;
    TStockData Stock;
    // The texts are Windows-1252, one byte per character, so cutting by bytes cannot split a
    // character.
    Stock.Name = Name.substr(0, NameWidth);
    Stock.Symbol = Symbol.substr(0, SymbolWidth);
    Stock.FieldCount = FieldCount;
    Stock.Periodicity = Periodicity;
    Stock.FirstDate = kNoFirstDate;
    Stock.LastDate = 0.0;
    FStocks.push_back(std::move(Stock));
    FCurrent = static_cast<int>(FStocks.size()) - 1;

    FDataFile = std::make_unique<TFileStream>(FDirectory + PriceFileName(FCurrent + 1), fmCreate);
    // Sized for the widest record, of which only this security's record length is written. The
    // zeros hold the place until CloseSymbol stores the count.
    const uint8_t Header[4 * MaxFieldCount] = {};
    FDataFile->WriteBuffer(Header, PriceRecordLength(FieldCount));
}

void TMetastockExport::AddRate(TDateTime Date, double Open, double High, double Low, double Close,
                               double Volume) {
    AddRecord(TPriceRecord{Date, Open, High, Low, Close, Volume, 0.0});
}

void TMetastockExport::AddCheckedRate(const TPriceRecord& Rate) {
    // Checked before the values, so a missing or full price file is reported first; Stock also
    // tells how many fields apply.
    const TStockData& Stock = OpenStockWithRoomFor(1);
    double Value;
    if (const char* Name = UnstorableValue(Rate, Stock.FieldCount, Value)) {
        char Text[32];
        std::snprintf(Text, sizeof Text, "%g", Value);
        // FRecordCount includes the header, so it is also the 1-based number of the record being
        // refused: 1 for the first rate.
        throw Exception("Cannot add record " + IntToStr(FRecordCount) + " to " + FDataFile->FileName() +
                        " (" + Windows1252ToUtf8(Stock.Symbol) + "): its " + Name + " (" + Text + ") " +
                        UnstorableValueText);
    }
    AddRecord(Rate);
}

void TMetastockExport::AddRecord(const TPriceRecord& Rate) {
    TStockData& Stock = OpenStockWithRoomFor(1);
    const TDateTime Date = Rate.Date;

    // Encode straight into the stream's buffer and commit the whole record at
    // once, so that a value too large for a single leaves neither a partial
    // record in the file nor a changed date range.
    const size_t Length = PriceRecordLength(Stock.FieldCount);
    EncodePriceRecord(FDataFile->Reserve(Length), Stock.FieldCount, Rate, FDates);
    FDataFile->Commit(Length);

    // Must run before the increment, because WidenDateRange recognises the first record by a count
    // of 1.
    WidenDateRange(Stock, Date, Date);
    ++FRecordCount;
}

void TMetastockExport::AddRecords(const uint8_t* Records, size_t Count) {
    AddRecordBlocks(Records, Count, nullptr, 0);
}

void TMetastockExport::AddRecords(const uint8_t* Records, size_t Count, TFileStream& Source, int64_t Offset) {
    AddRecordBlocks(Records, Count, &Source, Offset);
}

void TMetastockExport::AddRecordBlocks(const uint8_t* Records, size_t Count, TFileStream* Source,
                                       int64_t Offset) {
    // Room is checked for the whole Count, not per block, so a refusal cannot leave some of the
    // records behind.
    TStockData& Stock = OpenStockWithRoomFor(Count);
    const size_t Length = PriceRecordLength(Stock.FieldCount);
    // Dividing by the widest record makes a block fit the stream's buffer whatever the field
    // count, as Reserve below needs.
    constexpr size_t kBlockRecords = TFileStream::BufferSize / (4 * MaxFieldCount);
    TPriceRecordRecoder Recoder(Stock.FieldCount);
    for (size_t Done = 0; Done < Count;) {
        // A block goes out as it stands, or recoded straight into the
        // stream's buffer; as with AddRate, the records count once written.
        const size_t Take = std::min(kBlockRecords, Count - Done);
        // Records and Source advance together: with 28-byte records and Done at 1000, both are
        // read 28000 bytes past their start.
        const uint8_t* In = Records + Done * Length;
        TDateTime First = 0.0, Last = 0.0;
        if (Recoder.IsWrittenForm(In, Take, First, Last)) {
            // The common case: the records go out as they are.
            if (Source)
                FDataFile->CopyFrom(*Source, Offset + static_cast<int64_t>(Done * Length), Take * Length);
            else
                FDataFile->WriteBuffer(In, Take * Length);
        } else {
            uint8_t* Block = FDataFile->Reserve(Take * Length);
            for (size_t I = 0; I < Take; ++I) {
                const TDateTime Date = Recoder.Recode(In + I * Length, Block + I * Length);
                // The test for I == 0 makes the range start from this block's first date, whatever
                // IsWrittenForm left in First and Last.
                if (I == 0 || Date < First) First = Date;
                if (I == 0 || Date > Last) Last = Date;
            }
            FDataFile->Commit(Take * Length);
        }
        WidenDateRange(Stock, First, Last);
        // The cast loses nothing: OpenStockWithRoomFor has made sure that the total fits 16 bits.
        FRecordCount = static_cast<uint16_t>(FRecordCount + Take);
        Done += Take;
    }
}

// Records may come in any date order: 40000 sets both ends, then 39990 moves FirstDate back and
// leaves LastDate at 40000.
void TMetastockExport::WidenDateRange(TStockData& Stock, TDateTime First, TDateTime Last) const noexcept {
    // The first record sets the range: the start values a security without
    // records keeps (kNoFirstDate, 0.0) are no dates to compare with, and a
    // date after 2173-10-13 lies beyond kNoFirstDate.
    if (FRecordCount == 1 || First < Stock.FirstDate) Stock.FirstDate = First;
    if (FRecordCount == 1 || Last > Stock.LastDate) Stock.LastDate = Last;
}

TStockData& TMetastockExport::OpenStockWithRoomFor(size_t Count) {
    if (!FDataFile) throw Exception("Cannot add a rate: no security is open");
    // The added 1 is the header. With 65534 records held, FRecordCount is 65535, and one more
    // gives 65536, which is refused.
    if (FRecordCount + Count > static_cast<size_t>(MaxPriceRecords) + 1)
        throw Exception(
            "Cannot add " +
            (Count == 1 ? std::string("a rate") : IntToStr(static_cast<int64_t>(Count)) + " rates") + " to " +
            FDataFile->FileName() + ": a price file holds at most " + IntToStr(MaxPriceRecords) + " records");
    return FStocks[static_cast<size_t>(FCurrent)];
}

void TMetastockExport::CloseSymbol() {
    // Makes a repeated call harmless, which AddSymbol, Clear and the destructor rely on.
    if (!FDataFile) return;
    // The stream is released whatever happens, so a failed close is reported
    // once and the component is idle afterwards.
    const std::unique_ptr<TFileStream> File = std::move(FDataFile);
    uint8_t Count[2];
    StoreU16(Count, FRecordCount);
    // Overwrites bytes inside the zero header in place; the records after it stay untouched.
    File->Seek(price::RecordCount);
    File->WriteBuffer(Count, sizeof Count);
    // The file is complete: the disk may take it while the next is written.
    File->StartWriteBack();
    File->Close();
}

void TMetastockExport::WriteMaster() {
    const int Count = static_cast<int>(FStocks.size());
    uint8_t MasterHeader[MasterRecordSize];
    uint8_t MasterRecord[MasterRecordSize];
    uint8_t EMasterHeader[EMasterRecordSize];
    uint8_t EMasterRecord[EMasterRecordSize];
    std::fill(std::begin(MasterHeader), std::end(MasterHeader), uint8_t{0});
    // Has to follow the fill, which would otherwise wipe the stored header.
    StoreIndexHeader(MasterHeader, Count);
    std::fill(std::begin(MasterRecord), std::end(MasterRecord), uint8_t{' '});
    std::fill(std::begin(EMasterHeader), std::end(EMasterHeader), uint8_t{' '});
    StoreIndexHeader(EMasterHeader, Count);
    std::fill(std::begin(EMasterRecord), std::end(EMasterRecord), uint8_t{' '});

    TFileStream Master(FDirectory + MasterFileName, fmCreate);
    std::unique_ptr<TFileStream> EMaster;
    if (FWriteEMASTER) EMaster = std::make_unique<TFileStream>(FDirectory + EMasterFileName, fmCreate);

    Master.WriteBuffer(MasterHeader, sizeof MasterHeader);
    if (EMaster) EMaster->WriteBuffer(EMasterHeader, sizeof EMasterHeader);
    for (int I = 0; I < Count; ++I) {
        const TStockData& Stock = FStocks[static_cast<size_t>(I)];
        // I + 1 is the number AddSymbol gave the price file, so entry 2 of the list refers to
        // F3.dat. The record buffers are reused without a new fill, so bytes that the fill
        // functions leave alone stay spaces.
        FillMasterRecord(MasterRecord, Stock, I + 1);
        if (EMaster) FillEMasterRecord(EMasterRecord, Stock, I + 1);
        Master.WriteBuffer(MasterRecord, sizeof MasterRecord);
        if (EMaster) EMaster->WriteBuffer(EMasterRecord, sizeof EMasterRecord);
    }
    Master.StartWriteBack();
    // Closed explicitly, so that a failure reaches the caller.
    Master.Close();
    if (EMaster) {
        EMaster->StartWriteBack();
        EMaster->Close();
    }
}

}  // namespace metastock
