// Faults around the file itself: a disk that fills up during a rewrite or a
// creation, a CONFIG.SYS that cannot be read, a drive directory that is
// missing, is a plain file or cannot be written, and CONFIG.SYS as a
// symbolic link. Every case checks the exit status, standard error, the
// terminal's settings and every byte in the directories the run could touch.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_checks.h"
#include "fault_session.h"
#include "rewrite_model.h"
#include "texts.h"

namespace {

// Runs the program as the unprivileged user nobody.
const std::vector<std::string> AS_NOBODY = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// Changing to another user takes root; CI runs the tests as root.
bool can_change_user(const std::vector<std::string>& wrapper)
{
    return wrapper != AS_NOBODY || geteuid() == 0;
}

// Runs the program with directory mounted read-only, in a mount namespace
// of its own, so that even root cannot write there.
std::vector<std::string> read_only(const std::string& directory)
{
    return {"unshare", "-rm", "sh", "-c",
            "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"", directory};
}

// The announcement before the consent for a file with these bytes, or for
// a missing file.
std::string announcement(const std::optional<std::string>& before)
{
    if (!before)
        return missing(C_PATH);
    ExpectedRun run = expect_run(*before);
    return run.end == End::Raised ? raising(C_PATH, run.line_as_read) : appending(C_PATH);
}

mode_t mode_of(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::string numbered_lines(int count, int at_files, const std::string& files_line)
{
    std::string text;
    for (int i = 1; i <= count; i++) {
        if (i == at_files)
            text += files_line + "\r\n";
        else
            text += "REM line " + std::to_string(i) + " " + std::string(90, 'x') + "\r\n";
    }
    return text;
}

// --- The disk fills up ---------------------------------------------------

struct FullDisk {
    const char* name;
    std::optional<std::string> before;   // none: the file is created
};

void PrintTo(const FullDisk& c, std::ostream* out)
{
    *out << c.name;
}

const FullDisk FULL_DISKS[] = {
    {"creation"},
    {"raise", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\nBUFFERS=20\r\n"},
    {"append_after_last_line_without_line_end", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nBUFFERS=20"},
    // Over 4 KiB: the new file goes out in more than one write.
    {"raise_in_a_long_file", numbered_lines(60, 30, "FILES=8")},
};

class FullDiskTest : public testing::TestWithParam<FullDisk> {};

// The file size limit stands for the space left on the disk: below the new
// file's size the write fails part-way with EFBIG.
TEST_P(FullDiskTest, FailsCleanlyBelowTheNewSizeAndSucceedsFromIt)
{
    const FullDisk& c = GetParam();
    std::string after = c.before ? expect_run(*c.before).after : "FILES = 15";
    unsigned long long size = after.size();
    std::vector<unsigned long long> limits = {0, 1, size - 1, size, size + 1, size + 4096};
    if (size > 4096)
        limits.insert(limits.end(), {4095, 4096, 4097});

    for (unsigned long long limit : limits) {
        SCOPED_TRACE("file size limit " + std::to_string(limit) + ", new file " + std::to_string(size) +
                     " bytes");
        Drive drive;
        if (c.before) {
            put_old_file(drive.file("CONFIG.SYS"), *c.before);
            chmod(drive.file("CONFIG.SYS").c_str(), 0640);
        }
        DirState before = look_at(drive.path());

        FaultSession session(drive.launch(), {.file_size_limit = limit});
        Outcome outcome;
        ASSERT_TRUE(run_to_end(session, TAKE_C_AND_CONSENT, &outcome));
        expect_terminal_restored(session.pty(), outcome);
        std::string shown = C_PROMPT + announcement(c.before) + CONFIRM;
        if (limit < size) {
            EXPECT_EQ(outcome.shell_status, 1);
            EXPECT_EQ(after_banner(outcome.err), shown + unable_to(c.before ? "change" : "create", C_PATH));
            EXPECT_EQ(look_at(drive.path()), before) << "the directory changed";
        } else {
            EXPECT_EQ(outcome.shell_status, 0);
            EXPECT_EQ(after_banner(outcome.err), shown + (c.before ? CHANGED : created(C_PATH)));
            std::map<std::string, std::string> expected = {{"CONFIG.SYS", after}};
            EXPECT_EQ(contents(look_at(drive.path())), expected);
            if (c.before) {
                EXPECT_EQ(mode_of(drive.file("CONFIG.SYS")), 0640u) << "the permission bits were not kept";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDiskTest, testing::ValuesIn(FULL_DISKS),
                         [](const testing::TestParamInfo<FullDisk>& info) { return info.param.name; });

// --- CONFIG.SYS cannot be read --------------------------------------------

struct Unreadable {
    const char* name;
    void (*prepare)(const Drive& drive);
    std::vector<std::string> wrapper;
};

void PrintTo(const Unreadable& c, std::ostream* out)
{
    *out << c.name;
}

const Unreadable UNREADABLE[] = {
    {"config_sys_is_a_directory",
     [](const Drive& drive) {
         std::filesystem::create_directory(drive.file("CONFIG.SYS"));
         put_old_file(drive.file("CONFIG.SYS") + "/KEEP.TXT", "FILES=10\r\n");
     }},
    // Opening a FIFO for reading would wait for a writer that never comes.
    {"config_sys_is_a_fifo", [](const Drive& drive) { mkfifo(drive.file("CONFIG.SYS").c_str(), 0644); }},
    {"no_read_permission",
     [](const Drive& drive) {
         put_old_file(drive.file("CONFIG.SYS"), "FILES=10\r\n");
         chmod(drive.file("CONFIG.SYS").c_str(), 0);
         chmod(drive.path().c_str(), 0755);
     },
     AS_NOBODY},
    // The directory lists CONFIG.SYS, but the file cannot be reached to look
    // at: it is there all the same.
    {"directory_not_searchable",
     [](const Drive& drive) {
         put_old_file(drive.file("CONFIG.SYS"), "FILES=10\r\n");
         chmod(drive.path().c_str(), 0444);
     },
     AS_NOBODY},
};

class UnreadableTest : public testing::TestWithParam<Unreadable> {};

// A file that is there but cannot be read is no missing file: creating a new
// one in its place would lose it.
TEST_P(UnreadableTest, IsAReadErrorAndNothingIsWritten)
{
    const Unreadable& c = GetParam();
    if (!can_change_user(c.wrapper))
        GTEST_SKIP() << "not root: cannot run the program as another user";
    Drive drive;
    c.prepare(drive);
    DirState before = look_at(drive.path());
    DirState inside_before = look_at(drive.file("CONFIG.SYS"));

    FaultSession session(drive.launch(), {.wrapper = c.wrapper});
    Outcome outcome;
    ASSERT_TRUE(run_to_end(session, {{C_PROMPT, ENTER}}, &outcome));
    EXPECT_EQ(outcome.shell_status, 1);
    EXPECT_EQ(after_banner(outcome.err), C_PROMPT + unable_to("read", C_PATH));
    expect_terminal_restored(session.pty(), outcome);
    EXPECT_EQ(look_at(drive.path()), before);
    EXPECT_EQ(look_at(drive.file("CONFIG.SYS")), inside_before);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableTest, testing::ValuesIn(UNREADABLE),
                         [](const testing::TestParamInfo<Unreadable>& info) { return info.param.name; });

// --- The drive's directory ------------------------------------------------

enum class Place {
    Missing,         // the drive's variable names a directory that is not there
    PlainFile,       // it names a plain file
    ReadOnlyMount,   // the directory is on a read-only mount
    OtherUser,       // the program runs as a user who may not write there
};

struct DirectoryFault {
    const char* name;
    Place place;
    std::optional<std::string> before;   // CONFIG.SYS in the directory
    std::vector<Step> steps;
    std::string err;
    int status = 1;
};

void PrintTo(const DirectoryFault& c, std::ostream* out)
{
    *out << c.name;
}

const std::string RAISE_10 = raising(C_PATH, "FILES=10\n");

const DirectoryFault DIRECTORY_FAULTS[] = {
    {"missing_directory", Place::Missing, std::nullopt, TAKE_C_AND_CONSENT,
     C_PROMPT + missing(C_PATH) + CONFIRM + unable_to("create", C_PATH)},
    // A drive mapped to a file is a disk image; this one holds no FAT volume.
    {"plain_file_in_place_of_directory", Place::PlainFile, std::nullopt, {{C_PROMPT, ENTER}},
     C_PROMPT + unable_to("read", C_PATH)},
    {"read_only_mount_raise", Place::ReadOnlyMount, "FILES=10\r\n", TAKE_C_AND_CONSENT,
     C_PROMPT + RAISE_10 + CONFIRM + unable_to("change", C_PATH)},
    {"read_only_mount_create", Place::ReadOnlyMount, std::nullopt, TAKE_C_AND_CONSENT,
     C_PROMPT + missing(C_PATH) + CONFIRM + unable_to("create", C_PATH)},
    // Nothing to write: a read-only disk is no obstacle.
    {"read_only_mount_no_change", Place::ReadOnlyMount, "FILES=20\r\n", {{C_PROMPT, ENTER}},
     C_PROMPT + no_change(C_PATH), 0},
    {"other_user_raise", Place::OtherUser, "FILES=10\r\n", TAKE_C_AND_CONSENT,
     C_PROMPT + RAISE_10 + CONFIRM + unable_to("change", C_PATH)},
    {"other_user_append", Place::OtherUser, "BUFFERS=20\r\n", TAKE_C_AND_CONSENT,
     C_PROMPT + appending(C_PATH) + CONFIRM + unable_to("change", C_PATH)},
    {"other_user_create", Place::OtherUser, std::nullopt, TAKE_C_AND_CONSENT,
     C_PROMPT + missing(C_PATH) + CONFIRM + unable_to("create", C_PATH)},
};

class DirectoryFaultTest : public testing::TestWithParam<DirectoryFault> {};

TEST_P(DirectoryFaultTest, EndsWithTheRightErrorAndWritesNothing)
{
    const DirectoryFault& c = GetParam();
    ScratchDir parent;
    ScratchDir working;
    std::string directory = parent.file("DRIVE");
    Faults faults;
    switch (c.place) {
    case Place::Missing:
        break;
    case Place::PlainFile:
        put_old_file(directory, "not a directory\n");
        break;
    case Place::ReadOnlyMount:
        std::filesystem::create_directory(directory);
        faults.wrapper = read_only(directory);
        break;
    case Place::OtherUser:
        if (!can_change_user(AS_NOBODY))
            GTEST_SKIP() << "not root: cannot run the program as another user";
        std::filesystem::create_directory(directory);
        chmod(parent.path().c_str(), 0755);
        chmod(directory.c_str(), 0755);
        faults.wrapper = AS_NOBODY;
        break;
    }
    if (c.before)
        put_old_file(directory + "/CONFIG.SYS", *c.before);
    DirState parent_before = look_at(parent.path());
    DirState before = look_at(directory);

    Launch launch;
    launch.drives = {{'C', directory}};
    launch.working_directory = working.path();
    FaultSession session(launch, faults);
    Outcome outcome;
    ASSERT_TRUE(run_to_end(session, c.steps, &outcome));
    EXPECT_EQ(outcome.shell_status, c.status);
    EXPECT_EQ(after_banner(outcome.err), c.err);
    expect_terminal_restored(session.pty(), outcome);
    EXPECT_EQ(look_at(parent.path()), parent_before);
    EXPECT_EQ(look_at(directory), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, DirectoryFaultTest, testing::ValuesIn(DIRECTORY_FAULTS),
                         [](const testing::TestParamInfo<DirectoryFault>& info) { return info.param.name; });

// --- CONFIG.SYS as a symbolic link ----------------------------------------

// A link is kept, and the file it leads to is the one read and replaced, as
// a user who linked CONFIG.SYS to a file elsewhere expects. A link that
// leads nowhere is refused: creating its target would put a file where the
// user never asked for one.
struct Link {
    const char* name;
    // The link's text; {drive} and {other} stand for the two directories,
    // {other_name} for the other one's name beside the drive's.
    std::string points_to;
    // The file the link leads to, in the drive's or the other directory.
    std::string target;
    bool target_in_other = false;
    std::optional<std::string> target_bytes;   // none: no such file
    std::vector<Step> steps;
    std::string err;
    int status = 0;
    std::optional<std::string> target_after;   // none: nothing changes anywhere
};

void PrintTo(const Link& c, std::ostream* out)
{
    *out << c.name;
}

const std::string FILES_10 = "DEVICE=HIMEM.SYS\r\nFILES=10\r\n";
const std::string FILES_15 = "DEVICE=HIMEM.SYS\r\nFILES=15\r\n";
const std::string CHANGE_RUN = C_PROMPT + RAISE_10 + CONFIRM + CHANGED;

const Link LINKS[] = {
    {"relative_in_the_same_directory", "REAL.SYS", "REAL.SYS", false, FILES_10, TAKE_C_AND_CONSENT,
     CHANGE_RUN, 0, FILES_15},
    {"absolute_in_the_same_directory", "{drive}/REAL.SYS", "REAL.SYS", false, FILES_10,
     TAKE_C_AND_CONSENT, CHANGE_RUN, 0, FILES_15},
    {"absolute_into_another_directory", "{other}/REAL.SYS", "REAL.SYS", true, FILES_10,
     TAKE_C_AND_CONSENT, CHANGE_RUN, 0, FILES_15},
    {"relative_into_another_directory", "../{other_name}/REAL.SYS", "REAL.SYS", true, FILES_10,
     TAKE_C_AND_CONSENT, CHANGE_RUN, 0, FILES_15},
    {"through_a_second_link", "NEXT.LNK", "REAL.SYS", false, FILES_10, TAKE_C_AND_CONSENT, CHANGE_RUN,
     0, FILES_15},
    {"no_change_needed", "{other}/REAL.SYS", "REAL.SYS", true, "FILES=30\r\n", {{C_PROMPT, ENTER}},
     C_PROMPT + no_change(C_PATH)},
    {"dangling", "NOWHERE.SYS", "NOWHERE.SYS", false, std::nullopt, TAKE_C_AND_CONSENT,
     C_PROMPT + missing(C_PATH) + CONFIRM + unable_to("create", C_PATH), 1},
    {"dangling_into_another_directory", "{other}/NOWHERE.SYS", "NOWHERE.SYS", true, std::nullopt,
     TAKE_C_AND_CONSENT, C_PROMPT + missing(C_PATH) + CONFIRM + unable_to("create", C_PATH), 1},
    {"loop", "CONFIG.SYS", "CONFIG.SYS", false, std::nullopt, TAKE_C_AND_CONSENT,
     C_PROMPT + missing(C_PATH) + CONFIRM + unable_to("create", C_PATH), 1},
    {"to_a_directory", "{other}", "", true, std::nullopt, {{C_PROMPT, ENTER}},
     C_PROMPT + unable_to("read", C_PATH), 1},
    {"to_a_device", "/dev/zero", "", true, std::nullopt, {{C_PROMPT, ENTER}},
     C_PROMPT + unable_to("read", C_PATH), 1},
};

std::string replaced(std::string text, const std::string& name, const std::string& value)
{
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

class LinkTest : public testing::TestWithParam<Link> {};

TEST_P(LinkTest, UpdatesTheFileTheLinkLeadsToAndKeepsTheLink)
{
    const Link& c = GetParam();
    Drive drive;
    ScratchDir other;
    std::string link_text = replaced(replaced(replaced(c.points_to, "{drive}", drive.path()), "{other_name}",
                                              std::filesystem::path(other.path()).filename().string()),
                                     "{other}", other.path());
    ASSERT_EQ(symlink(link_text.c_str(), drive.file("CONFIG.SYS").c_str()), 0);
    if (c.points_to == "NEXT.LNK") {
        ASSERT_EQ(symlink(c.target.c_str(), drive.file("NEXT.LNK").c_str()), 0);
    }
    std::string target = (c.target_in_other ? other.path() : drive.path()) + "/" + c.target;
    if (c.target_bytes) {
        put_old_file(target, *c.target_bytes);
        chmod(target.c_str(), 0604);
    }
    DirState drive_before = look_at(drive.path());
    DirState other_before = look_at(other.path());

    FaultSession session(drive.launch(), {});
    Outcome outcome;
    ASSERT_TRUE(run_to_end(session, c.steps, &outcome));
    EXPECT_EQ(outcome.shell_status, c.status);
    EXPECT_EQ(after_banner(outcome.err), c.err);
    expect_terminal_restored(session.pty(), outcome);

    char link_after[4096] = {};
    ASSERT_GT(readlink(drive.file("CONFIG.SYS").c_str(), link_after, sizeof link_after - 1), 0)
        << "CONFIG.SYS is no longer a link";
    EXPECT_EQ(std::string(link_after), link_text);

    DirState drive_after = look_at(drive.path());
    DirState other_after = look_at(other.path());
    // A link's own inode and time show whether it was touched; what it
    // reads as is the target's business.
    for (DirState* state : {&drive_before, &drive_after}) {
        for (const char* name : {"CONFIG.SYS", "NEXT.LNK"}) {
            if (state->count(name) != 0)
                (*state)[name].bytes.clear();
        }
    }
    if (c.target_after) {
        DirState& holder = c.target_in_other ? other_after : drive_after;
        DirState& holder_before = c.target_in_other ? other_before : drive_before;
        EXPECT_EQ(holder[c.target].bytes, *c.target_after);
        EXPECT_EQ(mode_of(target), 0604u) << "the permission bits were not kept";
        holder.erase(c.target);
        holder_before.erase(c.target);
    }
    // Everything else is as it was: no temporary file is left anywhere.
    EXPECT_EQ(drive_after, drive_before);
    EXPECT_EQ(other_after, other_before);
}

INSTANTIATE_TEST_SUITE_P(Faults, LinkTest, testing::ValuesIn(LINKS),
                         [](const testing::TestParamInfo<Link>& info) { return info.param.name; });

}  // namespace
