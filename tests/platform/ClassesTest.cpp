#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

#include "TestSupport.h"
#include "metastock/platform/Classes.h"
#include "metastock/platform/SysUtils.h"

namespace metastock {
namespace {

using testsupport::Bytes;
using testsupport::MessageOf;
using testsupport::TempDir;
using testsupport::Thrown;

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
    EXPECT_EQ(MessageOf<EFOpenError>([&] { TFileStream Stream(Dir.File("missing"), fmOpenRead); }),
              "Cannot open file " + Dir.File("missing"));
    EXPECT_EQ(MessageOf<EFCreateError>([&] { TFileStream Stream(Dir.File("no/such/dir"), fmCreate); }),
              "Cannot create file " + Dir.File("no/such/dir"));
    EXPECT_THROW(TFileStream(Dir.Path(), fmOpenRead), EFOpenError);  // a folder is no file
}

// The system's reason comes apart from the message; a pipe, a device or a
// folder is refused at once, without waiting for a writer on the pipe.
TEST(TFileStream, ErrorsKeepTheSystemsReasonAndRefuseWhatIsNoRegularFile) {
    TempDir Dir;
    std::filesystem::create_directory(Dir.File("folder"));
#ifdef _WIN32
    const std::pair<std::string, std::string> Reads[] = {
        {Dir.File("missing"), testsupport::MissingFileReason()},
        {"NUL", "it is a device, not a file"},
        {Dir.File("folder"), "it is a folder, not a file"},
    };
#else
    ASSERT_EQ(::mkfifo(Dir.File("pipe").c_str(), 0600), 0);
    const std::pair<std::string, std::string> Reads[] = {
        {Dir.File("missing"), testsupport::MissingFileReason()},
        {Dir.File("pipe"), "it is a pipe, not a file"},
        {"/dev/zero", "it is a device, not a file"},
        {Dir.File("folder"), "it is a folder, not a file"},
    };
#endif
    for (const auto& [Name, Reason] : Reads) {
        SCOPED_TRACE(Name);
        if (const auto E = Thrown<EFOpenError>([&] { TFileStream Stream(Name, fmOpenRead); })) {
            EXPECT_EQ(std::string(E->what()), "Cannot open file " + Name);
            EXPECT_EQ(E->Reason(), Reason);
        }
    }
    if (const auto E =
            Thrown<EFCreateError>([&] { TFileStream Stream(Dir.File("no/such/dir"), fmCreate); })) {
        EXPECT_FALSE(E->Reason().empty());
    }
}

// A created file replaces a symbolic link or a name that other hard links
// share; what they lead to keeps its bytes.
TEST(TFileStream, CreateNeverWritesThroughALink) {
    TempDir Dir;
    const Bytes Kept{'k', 'e', 'p', 't'};
    testsupport::WriteFile(Dir.File("target"), Kept);
    std::filesystem::create_hard_link(Dir.File("target"), Dir.File("hard"));
    // Wine, and Windows without the right to make them, have no symbolic links.
    const bool Symlinks = testsupport::MakeSymlink(Dir.File("target"), Dir.File("symbolic")) &&
                          testsupport::MakeSymlink(Dir.File("nowhere"), Dir.File("dangling"));
    for (const char* Name : {"symbolic", "hard", "dangling"}) {
        SCOPED_TRACE(Name);
        if (!Symlinks && Name[0] != 'h') continue;
        TFileStream Stream(Dir.File(Name), fmCreate);
        Stream.WriteBuffer("new", 3);
        Stream.Close();
        EXPECT_FALSE(std::filesystem::is_symlink(Dir.File(Name)));
        EXPECT_EQ(testsupport::ReadFile(Dir.File(Name)), Bytes({'n', 'e', 'w'}));
        EXPECT_EQ(testsupport::ReadFile(Dir.File("target")), Kept);
    }
    EXPECT_FALSE(std::filesystem::exists(Dir.File("nowhere")));
    EXPECT_EQ(std::filesystem::hard_link_count(Dir.File("target")), 1u);

    // A second writer is still refused while the first holds a hard-linked file.
    std::filesystem::create_hard_link(Dir.File("target"), Dir.File("shared"));
    {
        TFileStream Reader(Dir.File("target"), fmOpenRead);
        EXPECT_THROW(TFileStream(Dir.File("shared"), fmCreate), EFCreateError);
    }
    EXPECT_EQ(testsupport::ReadFile(Dir.File("shared")), Kept);
}

TEST(TFileStream, ReadersShareAndWritersAreAlone) {
    TempDir Dir;
    TFileStream Writer(Dir.File("F1.dat"), fmCreate);
    Writer.WriteBuffer("abcd", 4);
    EXPECT_THROW(TFileStream(Dir.File("F1.dat"), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(Dir.File("F1.dat"), fmCreate), EFCreateError);
    Writer.Close();
    // The refused creator did not empty the file it could not lock.
    EXPECT_EQ(testsupport::ReadFile(Dir.File("F1.dat")), Bytes({'a', 'b', 'c', 'd'}));
    {
        TFileStream Reader(Dir.File("F1.dat"), fmOpenRead | fmShareDenyWrite);
        TFileStream Second(Dir.File("F1.dat"), fmOpenRead);
        char Byte;
        Second.ReadBuffer(&Byte, 1);
        EXPECT_EQ(Byte, 'a');
        EXPECT_THROW(TFileStream(Dir.File("F1.dat"), fmCreate), EFCreateError);
        EXPECT_THROW(TFileStream(Dir.File("F1.dat"), fmOpenRead | fmShareExclusive), EFOpenError);
    }
    TFileStream Alone(Dir.File("F1.dat"), fmOpenRead | fmShareExclusive);
    EXPECT_THROW(TFileStream(Dir.File("F1.dat"), fmOpenRead), EFOpenError);
}

TEST(TDatabaseLock, ReadersShareAndAWriterIsAlone) {
    TempDir Dir;
    const std::string Folder = Dir.File("db");
    std::filesystem::create_directory(Folder);
    const auto Refusal = testsupport::FolderInUseRefusal;
    const auto Read = [&] { TDatabaseLock(Folder, TDatabaseLock::dlRead); };
    const auto Write = [&] { TDatabaseLock(Folder, TDatabaseLock::dlWrite); };
    {
        TDatabaseLock Reader(Folder, TDatabaseLock::dlRead);
        EXPECT_EQ(Refusal(Read), "not refused");
        EXPECT_EQ(Refusal(Write), "Cannot write into folder " + Folder + ": another program is reading it");
    }
    // An exclusive holder may be anyone who can read the folder; it is a
    // writer of ours only while one holds its new folder inside locked.
    const std::string Unknown = ": it is locked by another program (reading or writing it)";
    const std::string Writing = ": another program is writing it";
    const std::string NewFolder = Folder + "/" + TDatabaseLock::WriterFolderPrefix + "abcdefghijkl";
    struct TCase {
        const char* What;
        bool MakeNewFolder, LockNewFolder;
        std::string Holder;
    };
    const TCase Cases[] = {
        {"the folder's lock alone", false, false, Unknown},
        {"a new folder that no run holds, as a stopped run leaves it", true, false, Unknown},
        {"a new folder that a live run holds", true, true, Writing},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.What);
        std::filesystem::remove_all(NewFolder);
        if (Case.MakeNewFolder) std::filesystem::create_directory(NewFolder);
        TDatabaseLock Writer(Folder, TDatabaseLock::dlWrite);
        std::optional<TFolderLock> Run;
        if (Case.LockNewFolder) Run.emplace(NewFolder);
#ifdef _WIN32
        // Wine keeps no share mode of a folder, so there a live run's new
        // folder cannot be told from a stopped run's.
        const std::string Holder =
            Case.LockNewFolder && Refusal(Read) == "Cannot read folder " + Folder + Unknown ? Unknown
                                                                                            : Case.Holder;
#else
        const std::string& Holder = Case.Holder;
#endif
        EXPECT_EQ(Refusal(Read), "Cannot read folder " + Folder + Holder);
        EXPECT_EQ(Refusal(Write), "Cannot write into folder " + Folder + Holder);
    }
    EXPECT_EQ(Refusal(Write), "not refused");
    // A reader of a folder that is not there goes on, to be told by the open
    // of its files; a writer needs the lock.
    EXPECT_EQ(Refusal([&] { TDatabaseLock(Dir.File("missing"), TDatabaseLock::dlRead); }), "not refused");
    EXPECT_THROW(TDatabaseLock(Dir.File("missing"), TDatabaseLock::dlWrite), EStreamError);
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

// A range of another file lands after what is buffered, whether the system
// moves it or the stream's buffer carries it, and the source reads on where
// it stood. A source that ends early and a target that takes no more name
// their own file.
TEST(TFileStream, CopyFromAppendsARangeOfAnotherFile) {
    TempDir Dir;
    Bytes Big(3 * TFileStream::BufferSize + 17);
    for (size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<uint8_t>(I * 13 + 1);
    testsupport::WriteFile(Dir.File("source"), Big);

    TFileStream Source(Dir.File("source"), fmOpenRead);
    uint8_t Read[10];
    Source.ReadBuffer(Read, 10);
    const size_t From = 5, Count = 2 * TFileStream::BufferSize + 3;
    {
        TFileStream Target(Dir.File("target"), fmCreate);
        Target.WriteBuffer("head", 4);
        Target.CopyFrom(Source, From, Count);
        EXPECT_EQ(Target.Position(), static_cast<int64_t>(4 + Count));
        Target.WriteBuffer("tail", 4);
        Target.Close();
    }
    Bytes Expected{'h', 'e', 'a', 'd'};
    Expected.insert(Expected.end(), Big.begin() + From, Big.begin() + From + Count);
    for (const char C : std::string("tail")) Expected.push_back(static_cast<uint8_t>(C));
    EXPECT_EQ(testsupport::ReadFile(Dir.File("target")), Expected);
    Source.ReadBuffer(Read, 10);
    EXPECT_EQ(Bytes(Read, Read + 10), Bytes(Big.begin() + 10, Big.begin() + 20));

    TFileStream Short(Dir.File("short"), fmCreate);
    EXPECT_EQ(
        MessageOf<EReadError>([&] { Short.CopyFrom(Source, static_cast<int64_t>(Big.size()) - 10, 20); }),
        "File " + Dir.File("source") + " ends 10 bytes early, at offset " + std::to_string(Big.size()));

#ifndef _WIN32
    // A disk that takes no more, as a file size limit makes it.
    const std::string Report = testsupport::InChildProcess(
        [&] {
            TFileStream Full(Dir.File("full"), fmCreate);
            const auto Error = Thrown<EWriteError>([&] { Full.CopyFrom(Source, 0, Big.size()); });
            return Error ? Error->FileName() + " " + std::to_string(Error->ErrorCode())
                         : std::string("no error");
        },
        100000);
    EXPECT_EQ(Report, Dir.File("full") + " " + std::to_string(EFBIG));
#endif
}

TEST(TFileStream, NamesAreUtf8) {
    TempDir Dir;
    const std::u8string Leaf = u8"Kurse-€-日.dat";
    const std::string Name = Dir.File(std::string(Leaf.begin(), Leaf.end()));
    TFileStream Writer(Name, fmCreate);
    Writer.WriteBuffer("ab", 2);
    Writer.Close();
    // The folder holds the name as written, not its bytes read in another code page.
    bool Found = false;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
        Found = Found || Entry.path().filename().u8string() == Leaf;
    EXPECT_TRUE(Found);
    TFileStream Reader(Name, fmOpenRead);
    char Back[3] = {};
    Reader.ReadBuffer(Back, 2);
    EXPECT_STREQ(Back, "ab");
}

}  // namespace
}  // namespace metastock
