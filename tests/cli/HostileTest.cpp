// The tool over damaged and hostile databases: every reading command ends
// with data or a message naming the file, never a crash; check finds a
// problem in every database that a whole read refuses.
#include <gtest/gtest.h>

#include "CliRunner.h"
#include "HostileDatabases.h"
#include "TestSupport.h"

namespace metastock {
namespace {

TEST(ToolHostile, EveryCommandEndsWithDataOrANamedError) {
    for (const testsupport::HostileDatabase& C : testsupport::HostileDatabases()) {
        SCOPED_TRACE(C.What);
        testsupport::TempDir Dir, Target;
        testsupport::WriteHostileDatabase(Dir.Path(), C);
        const std::vector<std::vector<std::string>> Commands = {
            {"list", Dir.Path()}, {"to-csv", Dir.Path()}, {"copy", Dir.Path(), Target.File("copy")}};
        for (const auto& Args : Commands) {
            const clitest::TResult R = clitest::RunTool(Args);
            ASSERT_TRUE(R.Status == 0 || R.Status == 1)
                << Args[0] << " ended with " << R.Status << ": " << R.Err;
            if (R.Status == 1) {
                EXPECT_EQ(R.Err.rfind("metastock: ", 0), 0u) << Args[0] << ": " << R.Err;
                if (*C.ErrorFile) {
                    EXPECT_NE(R.Err.find(Dir.File(C.ErrorFile)), std::string::npos)
                        << Args[0] << ": " << R.Err;
                }
            }
        }
        const clitest::TResult Check = clitest::RunTool({"check", Dir.Path()});
        ASSERT_TRUE(Check.Status == 0 || Check.Status == 1) << Check.Err;
        if (*C.Error) {
            EXPECT_EQ(Check.Status, 1) << Check.Out;
        }
    }
}

}  // namespace
}  // namespace metastock
