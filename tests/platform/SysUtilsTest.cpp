#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <vector>

#include "TestSupport.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {
namespace {

TEST(EncodeDate, CalendarAndLimits) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDate(2005, 3, 15), 38426.0);
    EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
    EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
    EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
    const uint16_t Invalid[][3] = {{0, 1, 1},    {10000, 1, 1}, {2001, 2, 29}, {1900, 2, 29},
                                   {2005, 0, 1}, {2005, 13, 1}, {2005, 4, 31}, {2005, 1, 0}};
    for (const auto& D : Invalid) {
        try {
            EncodeDate(D[0], D[1], D[2]);
            ADD_FAILURE() << D[0] << "-" << D[1] << "-" << D[2] << " was accepted";
        } catch (const EConvertError& E) {
            EXPECT_STREQ(E.what(), "Invalid argument to date encode");
        }
    }
}

TEST(DecodeDate, InvertsEncodeDateAndIgnoresTheTime) {
    uint16_t Y, M, D;
    for (const TDateTime T : {0.0, 0.99, 38426.0, 38426.75, -693593.0, 2958465.5, -1.5}) {
        DecodeDate(T, Y, M, D);
        EXPECT_EQ(EncodeDate(Y, M, D), std::trunc(T)) << T;
    }
    DecodeDate(1.0e12, Y, M, D);
    EXPECT_EQ(Y + M + D, 0);
}

TEST(Trim, RemovesBlanksAndControlCharactersOnly) {
    EXPECT_EQ(Trim("  ACME  "), "ACME");
    EXPECT_EQ(Trim("\t\x01 A B \x1f"), "A B");
    EXPECT_EQ(Trim("\xe9t\xe9 "), "\xe9t\xe9");  // bytes above 127 stay
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(std::string("\0A\0", 3)), "A");
}

TEST(Helpers, ExtractFilePathKeepsTheFolderAndItsDelimiter) {
    EXPECT_EQ(ExtractFilePath(std::string("/opt/app/bin") + PathDelim + "app"),
              std::string("/opt/app/bin") + PathDelim);
    EXPECT_EQ(ExtractFilePath("app"), "");
}

// Every failure of the system names its file and carries the reason and its
// code, whatever it did; a user reads the reason once, after the message,
// whether the message holds it or keeps it apart.
TEST(FileErrors, NameTheFileAndCarryTheReasonWhateverTheAction) {
    struct Case {
        TFileAction Action;
        std::string Shown;
    };
    const std::vector<Case> Cases = {
        {TFileAction::Open, "Cannot open file F: R"},
        {TFileAction::Create, "Cannot create file F: R"},
        {TFileAction::Read, "Cannot read file F: R"},
        {TFileAction::List, "Cannot list folder F: R"},
        {TFileAction::Write, "Cannot write to file F: R"},
        {TFileAction::Replace, "Cannot replace file F: R"},
        {TFileAction::Flush, "Cannot flush F to the disk: R"},
        {TFileAction::Remove, "Cannot remove F: R"},
        {TFileAction::Move, "Cannot move file F to T: R"},
        {TFileAction::CreateFolder, "Cannot create folder F: R"},
        {TFileAction::Seek, "Cannot seek in file F: R"},
        {TFileAction::Size, "Cannot read the size of file F: R"},
        {TFileAction::Lock, "Cannot lock folder F: R"},
    };
    size_t Raised = 0;
    for (const Case& C : Cases) {
        try {
            RaiseFileError(C.Action, "F", {ENOSPC, "R", 7}, "T");
        } catch (const EStreamError& E) {
            ++Raised;
            EXPECT_EQ(MessageWithReason(E), C.Shown);
            EXPECT_EQ(E.FileName(), "F") << C.Shown;
            EXPECT_EQ(E.ErrorCode(), ENOSPC) << C.Shown;
            EXPECT_EQ(E.Reason(), "R") << C.Shown;
            EXPECT_EQ(E.SystemReason().SystemCode, 7) << C.Shown;
        }
    }
    EXPECT_EQ(Raised, Cases.size());
    // What a write that failed for a reason says in its own words keeps the
    // reason's file and code.
    try {
        try {
            RaiseFileError(TFileAction::Write, "F1.dat", ErrnoReason(EFBIG));
        } catch (const EStreamError& Cause) {
            RaiseWriteFailure("Cannot append: the disk is full; D is as it was", Cause);
        }
    } catch (const EWriteError& E) {
        EXPECT_EQ(MessageWithReason(E), "Cannot append: the disk is full; D is as it was");
        EXPECT_EQ(E.FileName(), "F1.dat");
        EXPECT_EQ(E.ErrorCode(), EFBIG);
        ++Raised;
    }
    EXPECT_EQ(Raised, Cases.size() + 1);
}

TEST(Helpers, PathDelimitersAsUsersTypeThem) {
    struct Case {
        std::string Path, FilePath, Directory;
    };
#ifdef _WIN32
    // Windows takes '/' as well as '\\'; a drive letter ends a path too.
    const Case Cases[] = {
        {"C:\\Demo\\app.exe", "C:\\Demo\\", "C:\\Demo\\app.exe\\"},
        {"C:/Demo/app.exe", "C:/Demo/", "C:/Demo/app.exe\\"},
        {"C:\\Demo/", "C:\\Demo/", "C:\\Demo/"},
        {"C:app.exe", "C:", "C:app.exe\\"},
        {"", "", "\\"},
    };
#else
    const Case Cases[] = {
        {"/opt/app", "/opt/", "/opt/app/"},
        {"/opt/", "/opt/", "/opt/"},
        {"C:\\Demo\\app.exe", "", "C:\\Demo\\app.exe/"},  // a backslash is part of a name here
        {"", "", "/"},
    };
#endif
    for (const Case& C : Cases) {
        EXPECT_EQ(ExtractFilePath(C.Path), C.FilePath) << C.Path;
        EXPECT_EQ(IncludeTrailingPathDelimiter(C.Path), C.Directory) << C.Path;
    }
}

TEST(DateToStr, FollowsTheShortDateFormat) {
    const TDateTime March5 = EncodeDate(2005, 3, 5);
    const struct {
        const char* Format;
        TDateTime Date;
        const char* Text;
    } Cases[] = {
        {"d/m/yyyy", March5, "5/3/2005"},
        {"dd.MM.yyyy", March5, "05.03.2005"},
        {"M/d/yy", March5, "3/5/05"},
        {"yyyy-mm-dd", 0.0, "1899-12-30"},                   // a date that did not decode
        {"yyyy-mm-dd", 38426.75, "2005-03-15"},              // the time of day is not shown
        {"yyyy\"y\"mm", EncodeDate(987, 11, 2), "0987y11"},  // quoted text stays
    };
    for (const auto& C : Cases) {
        TFormatSettings Settings;
        Settings.ShortDateFormat = C.Format;
        EXPECT_EQ(DateToStr(C.Date, Settings), C.Text) << C.Format;
    }
}

TEST(FloatToStrF, FixedRoundsToTheCoarserOfPrecisionAndDigits) {
    const struct {
        double Value;
        int Precision, Digits;
        const char* Text;
    } Cases[] = {
        {12.5, 8, 2, "12.50"},
        {12.3456, 8, 2, "12.35"},
        {-1.0, 8, 2, "-1.00"},
        {-0.001, 8, 2, "0.00"},
        {0.006, 8, 2, "0.01"},
        {1234567.891, 8, 2, "1234567.90"},  // 8 significant digits leave one decimal
        {99999999.4, 8, 2, "99999999.00"},
        {99999999.5, 8, 2, "1E+08"},  // rounds up to nine whole digits
        {123456789.0, 8, 2, "1.2345679E+08"},
        {12345.6, 10, 0, "12346"},
        {12345.0, 10, 0, "12345"},
        {9999999999.0, 10, 0, "9999999999"},
        {12345678901.0, 10, 0, "1.23456789E+10"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(FloatToStrF(C.Value, ffFixed, C.Precision, C.Digits, TFormatSettings{}), C.Text) << C.Value;
}

// Exact ties round away from zero in both rounding steps; everything else is
// the binary value rounded once.
TEST(FloatToStrF, RoundsExactTiesAwayFromZero) {
    const struct {
        double Value;
        int Precision, Digits;
        const char* Text;
    } Cases[] = {
        {10.125, 8, 2, "10.13"},  // prices in eighths
        {0.125, 8, 2, "0.13"},
        {0.625, 8, 2, "0.63"},
        {0.375, 8, 2, "0.38"},
        {12344.5, 10, 0, "12345"},  // a volume
        {2.5, 10, 0, "3"},
        {0.5, 10, 0, "1"},
        {1234567.25, 8, 2, "1234567.30"},      // the tie is at 8 significant digits
        {12345678.5, 8, 2, "12345679.00"},     // the same, at the point
        {99999999.5, 8, 2, "1E+08"},           // carried into nine whole digits
        {123456785.0, 8, 2, "1.2345679E+08"},  // the tie left of the point
        {12345678905.0, 10, 0, "1.234567891E+10"},
        {double(2.675f), 8, 2, "2.67"},  // 2.6749999523...: no tie
        {1.005, 8, 2, "1.00"},           // 1.00499999999999989...: no tie
        {0.1 + 0.2, 8, 2, "0.30"},
        {1234567.2500000002, 8, 2, "1234567.30"},
        {1234567.2499999998, 8, 2, "1234567.20"},
    };
    for (const auto& C : Cases)
        for (const double Sign : {1.0, -1.0}) {
            const std::string Expected = (Sign < 0 ? "-" : "") + std::string(C.Text);
            EXPECT_EQ(FloatToStrF(Sign * C.Value, ffFixed, C.Precision, C.Digits, TFormatSettings{}),
                      Expected)
                << Sign * C.Value;
        }
}

TEST(FloatToStrF, UsesTheDecimalSeparatorOnly) {
    TFormatSettings German;
    German.DecimalSeparator = ',';
    EXPECT_EQ(FloatToStrF(12.5, ffFixed, 8, 2, German), "12,50");
    EXPECT_EQ(FloatToStrF(1234567.0, ffFixed, 8, 2, German), "1234567,00");
    EXPECT_EQ(FloatToStrF(123456789.0, ffFixed, 8, 2, German), "1,2345679E+08");
    EXPECT_EQ(FloatToStrF(12345.0, ffFixed, 10, 0, German), "12345");
}

TEST(SameDirectory, NamesOfOneFolder) {
#ifdef _WIN32
    const bool CaseIgnored = true;
#else
    const bool CaseIgnored = false;
#endif
    testsupport::TempDir Dir;
    const std::string Folder = Dir.File("db"), Other = Dir.File("other");
    std::filesystem::create_directory(Folder);
    std::filesystem::create_directory(Other);
    struct Case {
        std::string A, B;
        bool Same;
    };
    std::vector<Case> Cases = {
        {Folder, Folder, true},
        {Folder, Folder + "/", true},
        {Folder, Dir.File("other/../db"), true},
        {Folder, Other, false},
        {Folder, Dir.File("DB"), CaseIgnored},        // both exist: the file system decides
        {Dir.File("gone"), Dir.File("gone/"), true},  // neither exists: the paths decide
        {Dir.File("gone"), Dir.File("GONE"), CaseIgnored},
        {Dir.File("gone"), Dir.File("gone2"), false},
        {"", "/", true},
    };
    // Wine, and Windows without the right to make them, have no symbolic links.
    std::filesystem::create_directory(Folder + "/sub");
    if (testsupport::MakeSymlink(Folder, Dir.File("link")) &&
        testsupport::MakeSymlink(Folder + "/sub", Other + "/into")) {
        Cases.push_back({Folder, Dir.File("link"), true});
        // ".." after a link leads above the link's target, as the kernel goes.
        Cases.push_back({Folder, Other + "/into/..", true});
        Cases.push_back({Folder, Other + "/into/../new", false});
        Cases.push_back({Folder + "/new", Other + "/into/../new", true});  // the existing part is resolved
    }
    for (const Case& C : Cases) EXPECT_EQ(SameDirectory(C.A, C.B), C.Same) << C.A << " ~ " << C.B;
}

// Every byte is one character and comes back as itself; characters outside
// the code page have no byte.
TEST(Windows1252, EveryByteComesBackAndOthersHaveNone) {
    for (int Byte = 0; Byte < 256; ++Byte)
        EXPECT_EQ(UnicodeToWindows1252(Windows1252ToUnicode(static_cast<unsigned char>(Byte))), Byte) << Byte;
    EXPECT_EQ(Windows1252ToUnicode(0x80), U'\u20AC');
    EXPECT_EQ(Windows1252ToUnicode(0x8D), U'\u008D');
    EXPECT_EQ(Windows1252ToUnicode(0xE9), U'\u00E9');
    for (const char32_t Char : {U'\u0080', U'\u0100', U'\u20AD', U'\U0001F600'})
        EXPECT_EQ(UnicodeToWindows1252(Char), -1) << static_cast<unsigned>(Char);
}

// Windows-1252 bytes as UTF-8 and back: every byte is one character, the
// undefined ones taken as Latin-1 takes them.
TEST(Windows1252, BytesGoToUtf8AndBack) {
    const std::pair<std::string, std::string> Cases[] = {
        {"Caf\xE9 Soci\xE9t\xE9", "Caf\u00E9 Soci\u00E9t\u00E9"},
        {"CAF\xC9", "CAF\u00C9"},
        {"\x80", "\u20AC"},
        {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
        {"\x9F\xA0\xFF", "\u0178\u00A0\u00FF"},
        {std::string("A\0\x01 ~\x7F", 6), std::string("A\0\x01 ~\x7F", 6)},
    };
    for (const auto& [Bytes, Text] : Cases) {
        EXPECT_EQ(Windows1252ToUtf8(Bytes), Text) << Bytes;
        std::string Back;
        EXPECT_EQ(Utf8ToWindows1252(Text, Back), std::string_view::npos) << Text;
        EXPECT_EQ(Back, Bytes);
    }
    std::string Every;
    for (int Byte = 0; Byte < 256; ++Byte) Every += static_cast<char>(Byte);
    std::string Back;
    EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(Every), Back), std::string_view::npos);
    EXPECT_EQ(Back, Every);
}

// The conversion stops at the first character that is not UTF-8 or has no
// byte, and says where; DecodeUtf8 tells the two apart.
TEST(Windows1252, Utf8ThatHasNoBytesIsFoundWhereItStands) {
    struct TCase {
        std::string Text;
        size_t Offset;
        char32_t Code;  // 0 where the bytes are no UTF-8
    };
    const TCase Cases[] = {
        {"Caf\xE9", 3, 0},           // a Windows-1252 byte, not UTF-8
        {"Caf\xE9 ", 3, 0},          // a lead byte without its continuation
        {"\xC3", 0, 0},              // cut short
        {"ab\xA9", 2, 0},            // a continuation byte alone
        {"\xC0\xAF", 0, 0},          // overlong "/"
        {"\xE0\x80\xAF", 0, 0},      // overlong "/"
        {"\xED\xA0\x80", 0, 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},  // beyond U+10FFFF
        {"\xFF", 0, 0},
        {"\u00E9\u65E5\u672C", 2, U'\u65E5'},  // no byte in the code page
        {"A\u0100", 1, U'\u0100'},
        {"\u00E9\U0001F600", 2, U'\U0001F600'},
        {"\u0080", 0, U'\u0080'},  // the C1 control that the euro sign displaced
    };
    for (const TCase& Case : Cases) {
        std::string Bytes;
        EXPECT_EQ(Utf8ToWindows1252(Case.Text, Bytes), Case.Offset) << Case.Text;
        const TUtf8Char Char = DecodeUtf8(std::string_view(Case.Text).substr(Case.Offset));
        EXPECT_EQ(Char.Code, Case.Code) << Case.Text;
        EXPECT_EQ(Char.Length == 0, Case.Code == 0) << Case.Text;
    }
}

}  // namespace
}  // namespace metastock
