#include <gtest/gtest.h>

#include <cmath>

#include "platform/SysUtils.h"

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

TEST(Helpers, IntToStrAndExtractFilePath) {
    EXPECT_EQ(IntToStr(-42), "-42");
    EXPECT_EQ(IntToStr(255), "255");
    EXPECT_EQ(ExtractFilePath(std::string("/opt/app/bin") + PathDelim + "app"),
              std::string("/opt/app/bin") + PathDelim);
    EXPECT_EQ(ExtractFilePath("app"), "");
}

}  // namespace
}  // namespace metastock
