/*
 * Tests the named pipe output and, beside it, hex strings, directory creation, chown errors and
 * packet times. The file tests work on real files below a temporary directory and look at the
 * result with stat. Process-wide state that they change, the umask and the working directory, is
 * put back before the test ends, since later tests run in the same process.
 */
#include "support/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/file_helpers.h"
#include "support/packet_time.h"
#include "messages/media_packet_impl.h"
#include "messages/stream_info_impl.h"
#include "utility/os_error.h"
#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora {
namespace {

// A failed stat is recorded as a test failure and the zeroed struct is returned; the fatal ASSERT
// macros cannot be used in a function that returns a value.
struct stat stat_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Sets the process umask for one scope. The destructor puts the old mask back, also when a failed
// ASSERT leaves the test early.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(OutputFile, NamedPipeForMissingFifoOrOtherFile) {
    utility::testing::TempDir dir;
    // With an empty mask the mode passed to mkfifo reaches the file unchanged, so exact bits can
    // be compared; a mask of 022 would turn 0660 into 0640.
    const Umask no_mask(0);
    const std::string missing = dir.file("missing");
    const std::string fifo = dir.file("fifo");
    const std::string regular = dir.file("regular");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(regular) << "old";
    // The inode, and the mode 0600 that the constructor would not give, tell a FIFO that was kept
    // from one removed and made again.
    const ino_t fifo_inode = stat_of(fifo).st_ino;
    for (const auto& path : {missing, fifo, regular}) {
        OutputFile output(path);
        EXPECT_TRUE(S_ISFIFO(stat_of(path).st_mode)) << path;
    }
    EXPECT_EQ(stat_of(fifo).st_ino, fifo_inode);         // kept as it was
    EXPECT_EQ(stat_of(fifo).st_mode & 0777, 0600u);
    EXPECT_EQ(stat_of(missing).st_mode & 0777, 0660u);   // owner and group only
    EXPECT_EQ(stat_of(regular).st_mode & 0777, 0660u);
}

TEST(OutputFile, ErrorsAreReportedAndLeaveTheObjectUsable) {
    utility::testing::TempDir dir;
    // With the parent missing, stat reports ENOENT just as for a missing FIFO, so the constructor
    // goes on and it is mkfifo that fails.
    EXPECT_THROW(OutputFile(dir.file("no/such/dir/fifo")), std::runtime_error);
    const std::string not_a_dir = dir.file("file");
    std::ofstream(not_a_dir) << "x";
    try {
        // Below a regular file stat reports ENOTDIR rather than ENOENT, so the constructor stops
        // there and never reaches mkfifo.
        OutputFile output(not_a_dir + "/fifo");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "stat failed");
    }

    OutputFile output(dir.file("fifo"));
    try {
        output.get_fd();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "open failed");  // no reader yet
    }
    // A non-blocking open for reading succeeds without a writer. From here on the same object that
    // has just thrown can open its end.
    const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int fd = output.get_fd();
    EXPECT_GT(fd, 0);
    EXPECT_EQ(output.get_fd(), fd);
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(::write(fd, "rec", 3), 3);
    char buffer[4] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 3);
    ::close(reader);
}

TEST(FileHelpers, HexAndPipeNames) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x10};
    // Two lower-case digits per byte with the leading zero kept: 0x00 gives 00 and 0xAB gives ab.
    EXPECT_EQ(to_hex(bytes, 3), "00ab10");
    EXPECT_EQ(to_hex(bytes, 0), "");
    EXPECT_EQ(to_hex(bytes, -1), "");
    EXPECT_EQ(to_hex(nullptr, 3), "");
    const struct {
        const char* name;
        bool pipe;
    } cases[] = {{"pipe", false}, {"pip:x", false}, {"pipe:", true}, {"pipe:/tmp/out", true},
                 {"file:pipe:", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_pipe_url(c.name), c.pipe) << c.name;
}

TEST(FileHelpers, MakeDirectoriesCreatesMissingLevelsWithOwner) {
    utility::testing::TempDir dir;
    // Takes the write bit from others: a directory created with 0777 ends up as 0775, the mode
    // expected below.
    const Umask mask(0002);
    const std::string a = dir.file("a");
    ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
    // Only root may give files to another user. Root therefore uses an id that differs from the
    // creator's, while other users pass their own ids, for which chown is allowed.
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? 65534 : ::getuid();
    const gid_t gid = root ? 65534 : ::getgid();
    make_directories(a + "/b/c", uid, gid);
    for (const auto& path : {a + "/b", a + "/b/c"}) {
        const auto info = stat_of(path);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0775u);
        EXPECT_EQ(info.st_uid, uid);
        EXPECT_EQ(info.st_gid, gid);
    }
    EXPECT_EQ(stat_of(a).st_uid, ::getuid());  // existing ancestors keep theirs
    // On a second run over existing directories only the last level gets the requested owner: b
    // stays with root as an ancestor, c changes to uid.
    if (root) {
        ASSERT_EQ(::chown((a + "/b").c_str(), 0, 0), 0);
        ASSERT_EQ(::chown((a + "/b/c").c_str(), 0, 0), 0);
        make_directories(a + "/b/c", uid, gid);
        EXPECT_EQ(stat_of(a + "/b").st_uid, 0u);
        EXPECT_EQ(stat_of(a + "/b/c").st_uid, uid);
    }
}

TEST(FileHelpers, MakeDirectoriesErrorsAndPathsWithoutParent) {
    utility::testing::TempDir dir;
    const std::string file = dir.file("plain");
    std::ofstream(file) << "x";
    try {
        // The parent exists but is a regular file, hence ENOTDIR and a message that names the path
        // being created.
        make_directories(file + "/sub", getuid(), getgid());
        FAIL() << "no error";
    } catch (const utility::OSError& error) {
        EXPECT_EQ(error.errno_value, ENOTDIR);
        EXPECT_NE(std::string(error.what()).find("creating " + file + "/sub"), std::string::npos);
    }
    EXPECT_THROW(make_directories("", getuid(), getgid()), utility::OSError);

    // A relative name whose working directory has gone: climbing must stop.
    char previous[4096];
    // The working directory belongs to the whole process, so it is saved here and restored at the
    // end of the test.
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    const std::string gone = dir.file("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    // The process keeps the removed directory as its working directory, but nothing can be created
    // in it: even the topmost name x gives ENOENT.
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    try {
        make_directories("x/y", getuid(), getgid());
        // FAIL would return from the test and skip the chdir back, so the failure is recorded
        // without leaving.
        ADD_FAILURE() << "no error";
    } catch (const utility::OSError& error) {
        EXPECT_EQ(error.errno_value, ENOENT);
        EXPECT_NE(std::string(error.what()).find("creating x"), std::string::npos);
    }
    ASSERT_EQ(::chdir(previous), 0);
}

TEST(FileHelpers, ChownFailureShowsIdsInOctal) {
    utility::testing::TempDir dir;
    const std::string missing = dir.file("missing");
    try {
        chown_path(missing, 1000, 1000);
        FAIL() << "no error";
    } catch (const utility::OSError& error) {
        EXPECT_EQ(error.errno_value, ENOENT);
        // The ids appear in octal: 1000 is 1*512 + 7*64 + 5*8, so 1750.
        EXPECT_NE(std::string(error.what()).find("chown(\"" + missing + "\", 1750, 1750) failed"),
                  std::string::npos)
            << error.what();
    }
}

TEST(PacketTime, ExactSeconds) {
    const command::ChannelPtr channel(new command::ChannelImpl("c"));
    const command::StreamInfoPtr stream(
        new command::DataStreamInfoImpl(channel, "d", "bin", 0, {1, 90000}, "", {}));
    const struct {
        std::int64_t dts, offset;
        Seconds dts_seconds, pts_seconds;
    } cases[] = {
        {90000, 0, Seconds(1), Seconds(1)},
        {0, 3000, Seconds(0), Seconds(1, 30)},
        {-3000, 0, Seconds(-1, 30), Seconds(-1, 30)},
    };
    // The time base is 1/90000, so 90000 ticks are 1 second and 3000 ticks are 1/30. In the second
    // case only the offset is set, which moves the presentation time and leaves the decoding time
    // at 0.
    for (const auto& c : cases) {
        const command::MediaPacketPtr packet(new command::MediaPacketImpl(stream, 0, c.dts, false, c.offset));
        EXPECT_EQ(dts_time_of(packet), c.dts_seconds);
        EXPECT_EQ(pts_time_of(packet), c.pts_seconds);
    }
    // Rationals are kept in lowest terms, so 0/90000 becomes 0/1.
    EXPECT_EQ(dts_time_of(command::MediaPacketPtr(new command::MediaPacketImpl(stream, 0, 0, false, 0))).denominator(), 1);
    // Ticks times the time base, then reduced: -6 * 1/4 is -3/2, and 5 * 3/1 is 15.
    EXPECT_EQ(ts_time(-6, {1, 4}), Seconds(-3, 2));
    EXPECT_EQ(ts_time(5, {3, 1}), Seconds(15));
}

}  // namespace
}  // namespace zq::vornik::lumora
