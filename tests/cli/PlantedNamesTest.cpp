// Another user plants the names of our files in a database folder that all
// may write, as a folder in /tmp is: sticky and of mode 1777. The owner's
// writers then either go through, leaving MASTER and every price file the
// owner's with the rights they had, or refuse naming the planted entry; what
// was planted, a file of junk or a link to a file of the owner's, is never
// written through. Needs root, to be both users in forked children.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "TestSupport.h"

namespace metastock {
namespace {

namespace fs = std::filesystem;

struct TUser {
    uid_t Uid;
    gid_t Gid;
};

// Runs Work in a forked child as User with the file mode mask Mask; its exit
// status, 128 + a signal that ended it.
template <class TWork>
int AsUser(const TUser& User, mode_t Mask, TWork Work) {
    const pid_t Child = ::fork();
    if (Child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(User.Gid) != 0 || ::setuid(User.Uid) != 0) ::_exit(120);
        ::umask(Mask);
        ::_exit(Work());
    }
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

// Runs the tool with Args as User; standard output and error in Out, Err.
// The tool is run from a copy in the test's folder, which every user may
// reach: the build folder may lie where only its owner may go (/root).
clitest::TResult RunToolAs(const TUser& User, const std::vector<std::string>& Args,
                           const std::string& Scratch) {
    const std::string OutPath = Scratch + "out", ErrPath = Scratch + "err";
    const int Out = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
              Err = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    clitest::TResult Result;
    // A plain user's mask: what a new file of the database gets beyond it
    // is the writer's doing.
    Result.Status = AsUser(User, 022, [&] {
        std::vector<std::string> Words{fs::path(Scratch).parent_path().parent_path().string() + "/metastock"};
        Words.insert(Words.end(), Args.begin(), Args.end());
        std::vector<char*> Argv;
        for (std::string& Word : Words) Argv.push_back(Word.data());
        Argv.push_back(nullptr);
        const int In = ::open("/dev/null", O_RDONLY);
        ::dup2(In, 0), ::dup2(Out, 1), ::dup2(Err, 2);
        ::execv(Argv[0], Argv.data());
        return 121;
    });
    ::close(Out), ::close(Err);
    Result.Out = clitest::ReadText(OutPath);
    Result.Err = clitest::ReadText(ErrPath);
    return Result;
}

// What lstat says of an entry: its kind, owner, rights and what it holds or
// leads to; "missing" when there is none.
std::string Described(const std::string& Path) {
    struct stat Info {};
    if (::lstat(Path.c_str(), &Info) != 0) return "missing";
    char Mode[16];
    std::snprintf(Mode, sizeof Mode, "%04o", static_cast<unsigned>(Info.st_mode & 07777));
    std::string Text = "uid " + std::to_string(Info.st_uid) + " mode " + Mode + " inode " +
                       std::to_string(Info.st_ino) + " links " + std::to_string(Info.st_nlink);
    if (S_ISLNK(Info.st_mode)) return Text + " link to " + fs::read_symlink(Path).string();
    if (S_ISREG(Info.st_mode)) return Text + " holding " + clitest::ReadText(Path);
    return Text + " of another kind";
}

// The free uid from 4000 up: one that no user has.
uid_t FreeUid() {
    uid_t Uid = 4000;
    while (::getpwuid(Uid) != nullptr || ::getgrgid(Uid) != nullptr) ++Uid;
    return Uid;
}

// The names of ours that a run may make or look for in a database folder,
// and those it makes only inside a folder of its own; and the price file
// that the append makes for its new security.
const std::vector<std::string> kPlantedNames = {".metastock-journal",
                                                ".metastock-journal-new",
                                                ".metastock-new-plantedbynob",
                                                ".metastock-old-plantedbynob",
                                                ".metastock-kept-plantedbynob",
                                                ".metastock-lock",
                                                ".metastock-folder",
                                                ".metastock-plan",
                                                ".metastock-complete",
                                                ".metastock-staging",
                                                ".metastock-scratch",
                                                "F3.dat"};

struct TFolderKind {
    const char* Name;
    bool OwnersFolder;  // the owner's folder, else root's, as /tmp is
};

struct TPlantKind {
    const char* Name;
    bool Link;  // a link to a file of the owner's, else a file of junk
};

TEST(PlantedNames, AnotherUsersEntryOfOurNameIsRefusedOrLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot run commands as two users";
    const passwd* NobodyEntry = ::getpwnam("nobody");
    if (NobodyEntry == nullptr) GTEST_SKIP() << "no user nobody to plant the files";
    const TUser Nobody{NobodyEntry->pw_uid, NobodyEntry->pw_gid};
    const uid_t OwnerId = FreeUid();
    const TUser Owner{OwnerId, OwnerId};

    testsupport::TempDir Dir;
    ::chmod(Dir.Path().c_str(), 0755);
    const std::string Shared = Dir.File("shared/"), Scratch = Dir.File("scratch/"),
                      Notes = Dir.File("notes.txt");
    fs::create_directories(Scratch);
    ::chmod(Scratch.c_str(), 0700);
    fs::copy_file(METASTOCK_BINARY, Dir.File("metastock"));
    ::chmod(Dir.File("metastock").c_str(), 0755);
    // The databases of the owner: a folder of the old one, a source for
    // copy, a table for append; readable by all.
    clitest::WriteText(Dir.File("old.csv"),
                       "symbol,name,date,open,high,low,close,volume\n"
                       "AAA,Alpha,2020-01-02,1,2,0.5,1.5,100\n"
                       "BBB,Beta,2020-01-02,3,4,2.5,3.5,200\n");
    clitest::WriteText(Dir.File("append.csv"),
                       "symbol,date,open,high,low,close,volume\n"
                       "AAA,2020-01-03,1,2,0.5,1.6,100\n"
                       "CCC,2020-01-03,5,6,4.5,5.5,300\n");
    // More securities than the old database: copy makes a price file that
    // replaces none.
    clitest::WriteText(Dir.File("source.csv"),
                       "symbol,name,date,open,high,low,close,volume\n"
                       "XXX,Ex,2021-03-01,10,11,9,10.5,1000\n"
                       "YYY,Why,2021-03-01,20,21,19,20.5,2000\n"
                       "ZZZ,Zed,2021-03-01,30,31,29,30.5,3000\n");
    for (const char* Table : {"old", "source"}) {
        const clitest::TResult Made = clitest::RunTool(
            {"from-csv", "--emaster", Dir.File(std::string(Table) + ".csv"), Dir.File(Table)});
        ASSERT_EQ(Made.Status, 0) << Made.Err;
        ::chmod(Dir.File(Table).c_str(), 0755);
    }
    const std::string NotesText = "the owner's notes";

    // The database folder anew: the owner's files of mode 0640, and the
    // owner's notes outside it, which the links lead to.
    const auto Lay = [&](const TFolderKind& Folder) {
        fs::remove_all(Shared);
        fs::create_directory(Shared);
        for (const auto& Entry : fs::directory_iterator(Dir.File("old"))) {
            const std::string Path = Shared + Entry.path().filename().string();
            fs::copy_file(Entry.path(), Path);
            ::chown(Path.c_str(), Owner.Uid, Owner.Gid);
            ::chmod(Path.c_str(), 0640);
        }
        ::chown(Shared.c_str(), Folder.OwnersFolder ? Owner.Uid : 0, Folder.OwnersFolder ? Owner.Gid : 0);
        ::chmod(Shared.c_str(), 01777);
        clitest::WriteText(Notes, NotesText);
        ::chown(Notes.c_str(), Owner.Uid, Owner.Gid);
        ::chmod(Notes.c_str(), 0600);
    };
    const auto Plant = [&](const std::string& Path, const TPlantKind& Kind) {
        return AsUser(Nobody, 0, [&] {
            if (Kind.Link) return ::symlink(Notes.c_str(), Path.c_str()) == 0 ? 0 : errno;
            const int File = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (File < 0) return errno;
            const bool Written = ::write(File, "junk", 4) == 4;
            ::close(File);
            return Written ? 0 : 1;
        });
    };
    // MASTER, EMASTER and the price files, by name, as the owner's command
    // leaves them without anything planted.
    const auto DatabaseFiles = [&] {
        std::map<std::string, std::string> Files;
        for (const auto& [Name, Bytes] : clitest::Snapshot(Shared))
            if (Name.rfind(".metastock", 0) != 0) Files[Name] = Bytes;
        return Files;
    };

    struct TCommand {
        const char* Name;
        std::vector<std::string> Args;
        std::map<std::string, std::string> Expected;  // the database files an unplanted run leaves
    };
    std::vector<TCommand> Commands = {
        {"append", {"append", Dir.File("append.csv"), Shared}, {}},
        {"copy --force", {"copy", "--force", "--emaster", Dir.File("source"), Shared}, {}},
    };
    for (TCommand& Command : Commands) {
        Lay({"owner's", true});
        const clitest::TResult Run = RunToolAs(Owner, Command.Args, Scratch);
        ASSERT_EQ(Run.Status, 0) << Command.Name << ": " << Run.Err;
        Command.Expected = DatabaseFiles();
    }

    const std::vector<TFolderKind> Folders = {{"in a sticky folder of root's", false},
                                              {"in a sticky folder of the owner's", true}};
    const std::vector<TPlantKind> Plants = {{"a file of junk", false}, {"a link to the owner's notes", true}};
    std::map<std::string, int> Outcomes;
    for (const TFolderKind& Folder : Folders)
        for (const std::string& Name : kPlantedNames)
            for (const TPlantKind& Kind : Plants)
                for (const TCommand& Command : Commands) {
                    const std::string Case = std::string(Command.Name) + " " + Folder.Name + ", " + Name +
                                             " planted as " + Kind.Name;
                    SCOPED_TRACE(Case);
                    Lay(Folder);
                    const std::string Planted = Shared + Name;
                    ASSERT_EQ(Plant(Planted, Kind), 0) << "nobody cannot plant " << Planted;
                    const std::string Before = Described(Planted);
                    std::map<std::string, std::string> Rights;
                    for (const auto& Entry : fs::directory_iterator(Shared))
                        Rights[Entry.path().filename().string()] = Described(Entry.path().string());

                    const clitest::TResult Run = RunToolAs(Owner, Command.Args, Scratch);
                    ++Outcomes[Run.Status == 0 ? "went through" : "refused"];
                    if (Run.Status == 0) {
                        // Every file of the database is the owner's with the
                        // rights that the old ones had, new price files too.
                        for (const auto& Entry : fs::directory_iterator(Shared)) {
                            const std::string File = Entry.path().filename().string();
                            if (File.rfind(".metastock", 0) == 0 ||
                                (File == Name && Described(Planted) == Before))
                                continue;
                            struct stat Info {};
                            ASSERT_EQ(::lstat(Entry.path().c_str(), &Info), 0);
                            EXPECT_TRUE(S_ISREG(Info.st_mode)) << File;
                            EXPECT_EQ(Info.st_uid, Owner.Uid) << File;
                            // A file that replaced the planted one has no file of
                            // the owner's to take its rights from.
                            if (File == Name) {
                                EXPECT_EQ(Info.st_mode & 07022, 0u) << File;
                            } else {
                                EXPECT_EQ(Info.st_mode & 07777, 0640u) << File;
                            }
                        }
                        if (Name != "F3.dat") {
                            EXPECT_EQ(DatabaseFiles(), Command.Expected);
                        }
                    } else {
                        EXPECT_EQ(Run.Status, 1) << Run.Err;
                        EXPECT_NE(Run.Err.find(Planted), std::string::npos) << Run.Err;
                        for (const auto& [File, Description] : Rights)
                            EXPECT_EQ(Described(Shared + File), Description) << File;
                    }
                    // Never written through, never taken over; a price
                    // file's name is the database's, and a copy that went
                    // through replaced it with a file of the owner's.
                    if (Name.rfind(".metastock", 0) == 0 || Run.Status != 0) {
                        EXPECT_EQ(Described(Planted), Before);
                    }
                    EXPECT_EQ(Described(Notes).substr(Described(Notes).find(" holding ")),
                              " holding " + NotesText);
                    struct stat NotesInfo {};
                    ::stat(Notes.c_str(), &NotesInfo);
                    EXPECT_EQ(NotesInfo.st_uid, Owner.Uid);
                    EXPECT_EQ(NotesInfo.st_mode & 07777, 0600u);
                }
    std::cout << "planted cases:";
    for (const auto& [Outcome, Count] : Outcomes) std::cout << ' ' << Count << ' ' << Outcome << ';';
    std::cout << std::endl;
}

}  // namespace
}  // namespace metastock
