/*
 * Builds a table of damaged and extreme databases in memory and writes a chosen one to disk. Each
 * row pairs the bytes of a MASTER file and its price files with a piece of message text, a file
 * name and two numbers to compare a reader's result with. Building the table writes nothing;
 * WriteHostileDatabase takes one row and writes its files.
 */
#include "HostileDatabases.h"

namespace testsupport {

namespace {

MasterEntry Entry(uint8_t FileNumber, uint8_t FieldCount, uint8_t RecordLength, std::string Name,
                  std::string Symbol) {
    MasterEntry E;
    E.FileNumber = FileNumber;
    E.FieldCount = FieldCount;
    E.RecordLength = RecordLength;
    E.Name = std::move(Name);
    E.Symbol = std::move(Symbol);
    return E;
}

}  // namespace

std::vector<HostileDatabase> HostileDatabases() {
    // Seven 32-bit words make 28 bytes, which matches the entries below that declare 7 fields and
    // a record length of 28.
    const std::vector<uint32_t> Day = {0x95003658, 0x84440000, 0x84500000, 0x84400000,
                                       0x84480000, 0x94742400, 0x02000000};
    std::string Controls, High;
    // Starting at 1 keeps zero bytes out of the names.
    for (int C = 1; C < 32; ++C) Controls += static_cast<char>(C);
    // Steps of 9 from 128 to 254 give 15 bytes, so substr(0, 16) below returns all 15 and
    // substr(0, 14) drops the last.
    for (int C = 128; C < 256; C += 9) High += static_cast<char>(C);

    // The count given to PriceFile includes the header as one record: 2 goes with a single Day,
    // and 65535 with the 65534 in the message. In the row for file numbers 0 and 255, the closing
    // 2 and 3 equal its two entries and three Day records.
    return {
        {"FileCount 32767 on a file of two records",
         Master(32767, {Entry(1, 7, 28, "A", "A"), Entry(2, 7, 28, "B", "B")}),
         {},
         "holds 2 of the 32767",
         "MASTER",
         0,
         0},
        {"FileCount 65535", Master(65535, {Entry(1, 7, 28, "A", "A")}), {}, "Range check error", "", 0, 0},
        {"file numbers 0 and 255",
         Master(2, {Entry(0, 7, 28, "ZERO", "Z"), Entry(255, 7, 28, "TOP", "T")}),
         {{"F0.dat", PriceFile(28, 2, {Day})}, {"F255.dat", PriceFile(28, 3, {Day, Day})}},
         "",
         "",
         2,
         3},
        {"names of control bytes and bytes above 127",
         Master(2, {Entry(1, 7, 28, Controls.substr(0, 16), High.substr(0, 14)),
                    Entry(2, 5, 20, High.substr(0, 16), Controls.substr(5, 14))}),
         {{"F1.dat", PriceFile(28, 1, {})}, {"F2.dat", PriceFile(20, 0, {})}},
         "",
         "",
         2,
         0},
        {"RecordCount 65535 on a short file",
         Master(1, {Entry(1, 7, 28, "A", "A")}),
         {{"F1.dat", PriceFile(28, 65535, {Day, Day})}},
         "holds 2 of the 65534",
         "F1.dat",
         1,
         0},
        {"RecordLength larger than the file",
         Master(1, {Entry(1, 6, 255, "A", "A")}),
         {{"F1.dat", PriceFile(24, 2, {Day})}},
         "shorter than its 255-byte header",
         "F1.dat",
         1,
         0},
        {"field counts 0 and 255",
         Master(2, {Entry(1, 0, 0, "A", "A"), Entry(2, 255, 255, "B", "B")}),
         {{"F1.dat", Bytes{}}, {"F2.dat", PriceFile(28, 40000, {Day})}},
         "",
         "",
         2,
         0},
        {"a MASTER cut inside its header",
         Bytes{0x01, 0x00, 0x02},
         {},
         "shorter than its 53-byte header",
         "MASTER",
         0,
         0},
        {"an empty price file",
         Master(1, {Entry(1, 5, 20, "A", "A")}),
         {{"F1.dat", Bytes{}}},
         "shorter than its 20-byte header",
         "F1.dat",
         1,
         0},
    };
}

// Folder has to end in a delimiter, because file names are appended directly: "db" would give
// "dbMASTER".
void WriteHostileDatabase(const std::string& Folder, const HostileDatabase& Case) {
    WriteFile(Folder + "MASTER", Case.MasterFile);
    for (const auto& [Name, Data] : Case.PriceFiles) WriteFile(Folder + Name, Data);
}

}  // namespace testsupport
