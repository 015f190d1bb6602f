// TMetastockExport: writes a database directory, one security at a time. Each
// rate is encoded into the open price file as it arrives; the index files are
// written at the end from one entry per security.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "metastock/Format.h"
#include "metastock/platform/Classes.h"

namespace metastock {

class TMetastockExport : public TComponent {
public:
    explicit TMetastockExport(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
    // Completes and closes a price file still open, reporting nothing.
    ~TMetastockExport() override;

    const std::string& Directory() const noexcept { return FDirectory; }
    // An empty directory becomes the path delimiter alone; otherwise the
    // delimiter is appended when missing.
    void SetDirectory(const std::string& Value);
    bool WriteEMASTER() const noexcept { return FWriteEMASTER; }
    void SetWriteEMASTER(bool Value) noexcept { FWriteEMASTER = Value; }

    // Empties the list, completing an open price file first.
    void Clear();
    // Starts a security: completes an open price file, then creates
    // "F<n>.dat" for the next file number and writes its header record. The
    // name is cut to 16 characters and the symbol to 14. Refuses a field count
    // other than 5, 6 or 7 and a 256th security before anything is written.
    // The security is a daily one: MASTER and EMASTER get the Periodicity 'D'.
    void AddSymbol(const std::string& Name, const std::string& Symbol, int FieldCount);
    // AddSymbol of a security whose MASTER and EMASTER records get the byte
    // Periodicity: 'D', 'W' or 'M' for daily, weekly or monthly prices, whose
    // records are written alike. Any other byte is written as given, so that
    // a copy keeps what it read; writers of values from outside refuse it
    // first.
    void AddSymbol(const std::string& Name, const std::string& Symbol, int FieldCount, char Periodicity);
    // Appends one record to the open price file and widens the security's
    // date range. Refuses a call with no open price file and a 65535th record.
    // A 7-field record gets OpenInterest 0.0.
    void AddRate(TDateTime Date, double Open, double High, double Low, double Close, double Volume);
    // AddRate that stores Rate.OpenInterest in a 7-field record, and refuses,
    // before anything is written, a value that a 4-byte real cannot hold
    // (NaN, an infinity, a magnitude of 2^127 or more), which AddRate would
    // store as 0.0. For writers of values that come from outside.
    void AddCheckedRate(const TPriceRecord& Rate);
    // Appends price records as read from a price file of the open
    // security's field count: for each, the bytes that AddCheckedRate writes
    // for its values, open interest included, and the date range widened as
    // AddRate widens it. Refuses records beyond the 65534th before anything
    // is written.
    void AddRecords(const uint8_t* Records, size_t Count);
    // AddRecords of records as read from Source at Offset: a block in the
    // form the export writes is moved from Source by the system
    // (TFileStream::CopyFrom), once Records show it is.
    void AddRecords(const uint8_t* Records, size_t Count, TFileStream& Source, int64_t Offset);
    // Writes RecordCount into the open price file and closes it; does nothing
    // when none is open.
    void CloseSymbol();
    // Writes MASTER and, when WriteEMASTER is set, EMASTER from the list.
    void WriteMaster();

    // The FirstDate that a security without records gets in MASTER
    // (2173-10-13); its LastDate is 0.0.
    static constexpr TDateTime kNoFirstDate = 99999.0;

private:
    void AddRecord(const TPriceRecord& Rate);
    // Widens the open security's date range to take First and Last, which
    // the records not yet counted in FRecordCount hold.
    void WidenDateRange(TStockData& Stock, TDateTime First, TDateTime Last) const noexcept;
    // The entry of the security whose price file is open, once it is sure
    // that the file takes Count more records; raises otherwise.
    TStockData& OpenStockWithRoomFor(size_t Count);
    void AddRecordBlocks(const uint8_t* Records, size_t Count, TFileStream* Source, int64_t Offset);

    std::string FDirectory;
    std::vector<TStockData> FStocks;
    int FCurrent = 0;
    std::unique_ptr<TFileStream> FDataFile;
    uint16_t FRecordCount = 0;
    bool FWriteEMASTER = false;
    TDateCodeEncoder FDates;
};

}  // namespace metastock
