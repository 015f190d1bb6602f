#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::TempDir;

TEST(TComponent, OwnerDestroysWhatItOwns) {
    static int Destroyed = 0;
    struct Tracked : TComponent {
        using TComponent::TComponent;
        ~Tracked() override { ++Destroyed; }
    };
    Destroyed = 0;
    {
        TComponent Owner;
        new Tracked(&Owner);
        auto* Early = new Tracked(&Owner);
        EXPECT_EQ(Owner.ComponentCount(), 2);
        delete Early;  // unlinks itself
        EXPECT_EQ(Owner.ComponentCount(), 1);
    }
    EXPECT_EQ(Destroyed, 2);
}

TEST(TFileStream, OpenAndCreateErrorsNameTheFile) {
    TempDir Dir;
    try {
        TFileStream Stream(Dir.File("missing"), fmOpenRead);
        FAIL();
    } catch (const EFOpenError& E) {
        EXPECT_EQ(std::string(E.what()), "Cannot open file " + Dir.File("missing"));
    }
    try {
        TFileStream Stream(Dir.File("no/such/dir"), fmCreate);
        FAIL();
    } catch (const EFCreateError& E) {
        EXPECT_EQ(std::string(E.what()), "Cannot create file " + Dir.File("no/such/dir"));
    }
    EXPECT_THROW(TFileStream(Dir.Path(), fmOpenRead), EFOpenError);  // a folder is no file
}

TEST(TFileStream, OpensAreUnshared) {
    TempDir Dir;
    TFileStream Writer(Dir.File("F1.dat"), fmCreate);
    Writer.WriteBuffer("abcd", 4);
    EXPECT_THROW(TFileStream(Dir.File("F1.dat"), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(Dir.File("F1.dat"), fmCreate), EFCreateError);
    Writer.Close();
    // The refused creator did not empty the file it could not lock.
    EXPECT_EQ(testsupport::ReadFile(Dir.File("F1.dat")), Bytes({'a', 'b', 'c', 'd'}));
    TFileStream Reader(Dir.File("F1.dat"), fmOpenRead);
    EXPECT_THROW(TFileStream(Dir.File("F1.dat"), fmOpenRead), EFOpenError);
}

TEST(TFileStream, BufferedWritesSeeksAndReads) {
    TempDir Dir;
    Bytes Big(3 * TFileStream::BufferSize + 17);
    for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<uint8_t>(I * 7);
    {
        TFileStream Stream(Dir.File("f"), fmCreate);
        for (size_t I = 0; I < Big.size(); I += 1000)
            Stream.WriteBuffer(Big.data() + I, std::min<size_t>(1000, Big.size() - I));
        Stream.Seek(2);
        Stream.WriteBuffer("\xff\xfe", 2);
        Stream.Close();
    }
    Big[2] = 0xff;
    Big[3] = 0xfe;
    EXPECT_EQ(testsupport::ReadFile(Dir.File("f")), Big);

    TFileStream Stream(Dir.File("f"), fmOpenRead);
    EXPECT_EQ(Stream.Size(), static_cast<int64_t>(Big.size()));
    Bytes Back(Big.size());
    Stream.ReadBuffer(Back.data(), 5);
    Stream.ReadBuffer(Back.data() + 5, Back.size() - 5);
    EXPECT_EQ(Back, Big);
    uint8_t Extra[4];
    EXPECT_EQ(Stream.Read(Extra, 4), 0u);
    EXPECT_THROW(Stream.ReadBuffer(Extra, 4), EReadError);
}

}  // namespace
}  // namespace metastock
