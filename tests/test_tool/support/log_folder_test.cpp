// Where the Test Tool logs and records: ./log when the working directory has one, else the user's
// state folder, made private, and never a folder someone else could have put there.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"
#include "test_tool/support/log_folder.h"

namespace {

namespace fs = std::filesystem;

// Returns only the permission bits, so a comparison with 0700 ignores the file-type bits; if stat
// fails, info stays zeroed and the result is 0.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(LogFolder, AWorkingLogFolderIsUsedAsAlways)
{
    TempDir dir;
    fs::create_directory(dir.file("log"));
    // The ./log candidate, the XDG_STATE_HOME value and the HOME value are passed as plain
    // arguments, so each case sets them directly instead of through the environment.
    const LogFolder folder = chooseLogFolder(dir.file("log"), dir.path().c_str(), dir.path().c_str());
    EXPECT_EQ(folder.path, dir.file("log"));
    EXPECT_FALSE(folder.isStateFolder);
    // dir is also the state root here, so a kelvanore folder under it would mean the state folder
    // had been made even though ./log exists.
    EXPECT_FALSE(fs::exists(dir.file("kelvanore"))) << "no state folder is made when ./log is there";
}

TEST(LogFolder, WithoutOneTheStateFolderIsMadePrivateUnderXdgStateHomeOrHome)
{
    TempDir dir;
    // Neither dir/state nor dir/home exists before this call, so the kelvanore folder is expected
    // to be created here, with mode 0700.
    const LogFolder xdg = chooseLogFolder(dir.file("log"), dir.file("state").c_str(), dir.file("home").c_str());
    EXPECT_EQ(xdg.path, dir.file("state") + "/kelvanore");
    EXPECT_TRUE(xdg.isStateFolder);
    EXPECT_EQ(modeOf(xdg.path), 0700u);

    // A relative XDG_STATE_HOME is invalid: HOME's default is taken.
    const LogFolder home = chooseLogFolder(dir.file("log"), "relative/state", dir.file("home").c_str());
    EXPECT_EQ(home.path, dir.file("home") + "/.local/state/kelvanore");
    EXPECT_TRUE(fs::is_directory(home.path));

    // With neither root given, no folder can be chosen: path stays empty and problem holds the
    // explanation instead.
    const LogFolder none = chooseLogFolder(dir.file("log"), nullptr, nullptr);
    EXPECT_TRUE(none.path.empty());
    EXPECT_FALSE(none.problem.empty());
}

TEST(LogFolder, AStateFolderThatIsALinkOrAnotherUsersIsRefused)
{
    TempDir dir;
    fs::create_directories(dir.file("elsewhere"));
    fs::create_directories(dir.file("linked"));
    // linked/kelvanore is a symlink to a real directory, so a check that followed the link would
    // accept it; the expected problem text shows the link itself is refused.
    fs::create_directory_symlink(dir.file("elsewhere"), dir.file("linked") + "/kelvanore");
    const LogFolder linked = chooseLogFolder(dir.file("log"), dir.file("linked").c_str(), nullptr);
    EXPECT_TRUE(linked.path.empty());
    EXPECT_NE(linked.problem.find("not a folder of this user's own"), std::string::npos) << linked.problem;

    // Giving a folder to another owner needs privilege; skipping only here still runs the link
    // case above for every user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    fs::create_directories(dir.file("foreign") + "/kelvanore");
    // Hands the folder to a uid other than the root user running the test, so it belongs to
    // someone else.
    ASSERT_EQ(::chown((dir.file("foreign") + "/kelvanore").c_str(), 65534, 65534), 0);
    const LogFolder foreign = chooseLogFolder(dir.file("log"), dir.file("foreign").c_str(), nullptr);
    EXPECT_TRUE(foreign.path.empty());
}

} // namespace
