// sample_fill on real file systems, each made in a small image file and mounted on a loop
// device (or a tmpfs with a size): running out of space and of inodes, and signals that land
// while a copy is being written.  After each run sample_check must find every copy up to
// the last progress line good and none damaged.  Mounting needs root: without it the cases
// skip, saying why.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <mutex>
#include <numeric>
#include <regex>
#include <sched.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "check.h"
#include "clean.h"
#include "copy_check.h"
#include "fill.h"
#include "in_process.h"
#include "os.h"
#include "scratch.h"
#include "tool_runner.h"
#include "workers.h"

namespace
{

// Shell commands that make the file system in the image $IMG (truncated to size first) or
// mount it on $MNT; an empty mount_cmd means mount $IMG with -o loop.
struct fs_kind {
	const char *name;
	const char *size;
	const char *mkfs;
	const char *mount_cmd;
};

// Names the case in a failure message rather than dumping its bytes.
void
PrintTo(const fs_kind &kind, std::ostream *os)
{
	*os << kind.name;
}

// A file system mounted in a scratch directory for the length of a test, unmounted and removed
// even when the test fails.
class mounted_fs
{
      public:
	explicit mounted_fs(const fs_kind &kind)
	{
		mnt = dir / "mnt";
		if (geteuid() != 0) {
			why = "mounting a file system needs root";
			return;
		}
		const std::string env = "IMG='" + (dir / "image") + "' MNT='" + mnt + "' ";
		std::string log = dir / "log";
		bool image = *kind.mount_cmd == '\0';
		std::string make = image ? "truncate -s " + std::string(kind.size) +
		                               " \"$IMG\" && " + kind.mkfs + " \"$IMG\""
		                         : std::string("true");
		std::string mount = image ? std::string("mount -o loop \"$IMG\" \"$MNT\"")
		                          : std::string(kind.mount_cmd);
		if (mkdir(mnt.c_str(), 0755) != 0 ||
		    std::system((env + "sh -c '" + make + "' >'" + log + "' 2>&1").c_str()) != 0) {
			ADD_FAILURE() << "cannot make " << kind.name << ": " << read_file(log);
			return;
		}
		if (std::system((env + "sh -c '" + mount + "' >'" + log + "' 2>&1").c_str()) != 0) {
			why = std::string("mounting ") + kind.name +
			      " was refused: " + read_file(log);
			return;
		}
		mounted = true;
	}

	~mounted_fs()
	{
		// Lazily, so that a tool a failed test left running can't keep the image alive.
		if (mounted && std::system(("umount -l '" + mnt + "'").c_str()) != 0)
			ADD_FAILURE() << "cannot unmount " << mnt;
	}

	mounted_fs(const mounted_fs &) = delete;
	mounted_fs &operator=(const mounted_fs &) = delete;

	std::string operator/(const std::string &name) const
	{
		return mnt + "/" + name;
	}

	scratch_dir dir;
	std::string mnt;
	bool mounted = false;
	std::string why; // set when mounting was refused
};

// Each image as small as its file system allows.
const fs_kind EXT4{"ext4", "8M", "mkfs.ext4 -q -F", ""};
const fs_kind XFS{"xfs", "300M", "mkfs.xfs -q -f", ""};
const fs_kind BTRFS{"btrfs", "114294784", "mkfs.btrfs -q -f", ""};
const fs_kind TMPFS{"tmpfs", "", "", "mount -t tmpfs -o size=8m tmpfs \"$MNT\""};
const fs_kind EXT4_FEW_INODES{"ext4_few_inodes", "8M", "mkfs.ext4 -q -F -N 16", ""};
const fs_kind TMPFS_FEW_INODES{"tmpfs_few_inodes", "", "",
                               "mount -t tmpfs -o size=8m,nr_inodes=16 tmpfs \"$MNT\""};
// Room for a few copies of the interrupt cases' sample.
const fs_kind EXT4_LARGE{"ext4", "2G", "mkfs.ext4 -q -F", ""};

std::string
kind_name(const testing::TestParamInfo<fs_kind> &p)
{
	return p.param.name;
}

#define MOUNT_OR_SKIP(fs)                                                                          \
	do {                                                                                       \
		ASSERT_FALSE(testing::Test::HasFailure());                                         \
		if (!(fs).mounted)                                                                 \
			GTEST_SKIP() << (fs).why;                                                  \
	} while (0)

// Returns the index of the last "processing" line of report, or 0 when there is none.
int
last_progress(const std::string &report)
{
	std::size_t at = report.rfind("\nprocessing ");
	return at == std::string::npos ? 0 : std::atoi(report.c_str() + at + 12);
}

// Checks the set of the sample s.bin in fs with sample_check: the copies up to last are
// good, and none is damaged.
void
expect_good_prefix(const mounted_fs &fs, int last)
{
	tool_result check = run_tool({"s.bin"}, fs.mnt, "", {}, 600, SAMPLE_CHECK_BIN);
	std::smatch m;
	std::regex summary("checked (\\d+) copies: (\\d+) good, (\\d+) missing, 0 damaged\n$");
	ASSERT_TRUE(std::regex_search(check.out, m, summary)) << check.out.substr(0, 2000);
	EXPECT_EQ(std::stoi(m[2]), last);
	for (int i = 1; i <= last; ++i)
		EXPECT_EQ(check.out.find("s_" + std::to_string(i) + ".bin"), std::string::npos)
		    << "copy " << i << " is not good";
	EXPECT_EQ(check.status, 1);
}

class OutOfSpace : public testing::TestWithParam<fs_kind>
{
};

TEST_P(OutOfSpace, StopsWithTheReasonAndACleanSet)
{
	mounted_fs fs(GetParam());
	MOUNT_OR_SKIP(fs);
	// The disk fills in the middle of a copy, or where the file system refuses a new name.
	const std::string full = std::strerror(ENOSPC);
	std::regex failure("\n(?:error : cannot write (\\S+): " + full +
	                   "|error wp\nerror : cannot create (\\S+): " + full + ")\n$");
	std::string sample = pattern(3 << 20);
	write_file(fs / "s.bin", sample);
	tool_result r = run_tool({"s.bin"}, fs.mnt, "\n", {}, 600);
	EXPECT_EQ(r.status, 1);
	int last = last_progress(r.out);
	std::string next = "s_" + std::to_string(last + 1) + ".bin";
	std::smatch m;
	ASSERT_TRUE(std::regex_search(r.out, m, failure)) << r.out;
	EXPECT_EQ(m[1].matched ? m[1] : m[2], next);
	EXPECT_FALSE(exists(fs / next)) << "the incomplete copy was left";
	expect_good_prefix(fs, last);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OutOfSpace, testing::Values(EXT4, XFS, BTRFS, TMPFS),
                         kind_name);

class OutOfInodes : public testing::TestWithParam<fs_kind>
{
};

TEST_P(OutOfInodes, StopsAtTheNameWithTheReasonAndACleanSet)
{
	mounted_fs fs(GetParam());
	MOUNT_OR_SKIP(fs);
	write_file(fs / "s.bin", pattern(100));
	tool_result r = run_tool({"s.bin"}, fs.mnt, "\n", {}, 600);
	EXPECT_EQ(r.status, 1);
	int last = last_progress(r.out);
	ASSERT_GT(last, 0) << r.out;
	long long total = 100;
	for (int i = 1; i <= last; ++i)
		total += 100 + static_cast<long long>(std::to_string(i).size());
	std::string tail = "processing " + std::to_string(last) + ", size " +
	                   std::to_string(total) +
	                   " / 5368709120\nerror wp\nerror : cannot create s_" +
	                   std::to_string(last + 1) + ".bin: " + std::strerror(ENOSPC) + "\n";
	ASSERT_GE(r.out.size(), tail.size());
	EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
	expect_good_prefix(fs, last);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OutOfInodes,
                         testing::Values(EXT4_FEW_INODES, TMPFS_FEW_INODES), kind_name);

// A stop signal, its name in the report after "SIG", and how often it is sent.
struct stop_signal {
	int sig;
	const char *name;
	int times;
};

void
PrintTo(const stop_signal &s, std::ostream *os)
{
	*os << s.times << " x SIG" << s.name;
}

// Returns the name of the file in dir that copy name is being written under, its temporary,
// or "" where there is none.
std::string
temporary_of(const std::string &dir, const std::string &name)
{
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
		std::string entry = e.path().filename().string();
		if (entry.rfind("." + name + ".", 0) == 0 && entry.size() > 5 &&
		    entry.compare(entry.size() - 5, 5, ".fill") == 0)
			return entry;
	}
	return "";
}

class InterruptMidCopy : public testing::TestWithParam<stop_signal>
{
};

// Waits until a copy of a large sample is being written, then sends the signal: the run
// stops in the middle of that copy, which goes, temporary and all; the previous copy's
// progress line is the last before the interruption line, the report whole however often
// the signal came, and the tool ends as killed by the signal.
TEST_P(InterruptMidCopy, StopsTheCopyBeingWrittenAndRemovesIt)
{
	mounted_fs fs(EXT4_LARGE);
	MOUNT_OR_SKIP(fs);
	const int sig = GetParam().sig;
	constexpr off_t SIZE = 256 << 20;
	{
		std::ofstream f(fs / "s.bin", std::ios::binary);
		std::string chunk = pattern(1 << 20);
		for (off_t done = 0; done < SIZE; done += 1 << 20)
			f << chunk;
		ASSERT_TRUE(f.flush());
	}
	running_tool t({"s.bin"}, fs.mnt, {}, 600);
	ASSERT_GT(t.pid, 0);
	int caught = 0;
	// Lest a run that failed before its sixth copy keep the test waiting.
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	for (int i = 1; caught == 0 && i <= 6 && std::chrono::steady_clock::now() < give_up;) {
		std::string name = "s_" + std::to_string(i) + ".bin";
		std::string temp = temporary_of(fs.mnt, name);
		struct stat st = {};
		if (exists(fs / name)) {
			++i; // finished before it was seen; try the next one
		} else if (!temp.empty() && stat((fs / temp).c_str(), &st) == 0 && st.st_size > 0 &&
		           st.st_size < SIZE) {
			for (int n = 0; n < GetParam().times; ++n) {
				ASSERT_EQ(kill(t.pid, sig), 0);
				usleep(10000);
			}
			caught = i;
		} else {
			usleep(200);
		}
	}
	std::string report = read_all(t.out);
	t.close_in();
	int status = t.wait();
	ASSERT_GT(caught, 0) << "no copy was seen while it was being written";
	EXPECT_EQ(status, 128 + sig);
	std::string tail = caught == 1
	                       ? "sample file size = " + std::to_string(SIZE) + "\n"
	                       : "processing " + std::to_string(caught - 1) + ", size " +
	                             std::to_string(SIZE * caught + caught - 1) + " / 5368709120\n";
	tail += "error : interrupted by SIG" + std::string(GetParam().name) + "\n";
	ASSERT_GE(report.size(), tail.size()) << report;
	EXPECT_EQ(report.substr(report.size() - tail.size()), tail);
	std::string name = "s_" + std::to_string(caught) + ".bin";
	EXPECT_FALSE(exists(fs / name));
	EXPECT_EQ(temporary_of(fs.mnt, name), "");
	expect_good_prefix(fs, caught - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptMidCopy,
    testing::Values(stop_signal{SIGINT, "INT", 1}, stop_signal{SIGINT, "INT", 2},
                    stop_signal{SIGTERM, "TERM", 1}, stop_signal{SIGHUP, "HUP", 1}),
    [](const testing::TestParamInfo<stop_signal> &p) {
	    return std::string(p.param.name) + (p.param.times > 1 ? "_twice" : "");
    });

// Returns whether the system tells which mount the directory dir lies on.
bool
tells_mounts(const std::string &dir)
{
	os_dir d;
	os_file_info info;
	return os_open_dir(dir.c_str(), d) == 0 && os_file_info_of(d.fd, info) == 0 &&
	       info.mount != 0;
}

// A file mounted over a copy's name lies outside the set, even on the same volume (a bind
// mount from the directory next door): sample_fill stops before writing through it, and
// sample_clean, which finds the copy's very bytes there, keeps it.
TEST(MountedOverACopy, IsRefusedByFillAndKeptByClean)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "bind mounts need root";
	scratch_dir dir;
	ASSERT_TRUE(make_dir(dir / "set"));
	const std::string sample = dir / "set/data.bin";
	write_file(sample, pattern(300));
	for (const char *from : {"tmpfs", "same volume"}) {
		SCOPED_TRACE(from);
		std::string outside = dir / "outside";
		std::string mount_outside = "mount -t tmpfs -o size=1m tmpfs '" + outside + "'";
		ASSERT_TRUE(make_dir(outside));
		if (std::string(from) == "tmpfs") {
			ASSERT_EQ(std::system(mount_outside.c_str()), 0);
		}
		write_file(outside + "/file", pattern(300) + "3");
		write_file(dir / "set/data_3.bin", "");
		if (std::string(from) == "same volume" && !tells_mounts(dir.path))
			GTEST_SKIP() << "this system does not tell which mount a file lies on (as "
			                "under qemu-user)";
		std::string bind =
		    "mount --bind '" + outside + "/file' '" + dir / "set/data_3.bin'";
		if (std::system(bind.c_str()) != 0)
			GTEST_SKIP() << "bind mounts are refused here";
		run_result r = run_in_process(run_fill, {sample}, 3915);
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(
		    r.out.find("processing 2, size 902 / 3915\nerror wp\nerror : cannot create " +
		               dir / "set/data_3.bin" + ": on another file system\n"),
		    std::string::npos)
		    << r.out;
		EXPECT_EQ(read_file(outside + "/file"), pattern(300) + "3");
		r = run_in_process(run_clean, {sample}, 3915);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out,
		          "kept " + dir / "set/data_3.bin" +
		              ": on another file system\nremoved 2 copies, 9 absent, 1 kept\n");
		EXPECT_EQ(read_file(outside + "/file"), pattern(300) + "3");
		ASSERT_EQ(std::system(("umount '" + dir / "set/data_3.bin'").c_str()), 0);
		ASSERT_TRUE(remove_path(dir / "set/data_3.bin"));
		if (std::string(from) == "tmpfs") {
			ASSERT_EQ(std::system(("umount '" + outside + "'").c_str()), 0);
		}
		ASSERT_EQ(std::system(("rm -r '" + outside + "'").c_str()), 0);
	}
}

// A mount on a temporary's name, a directory or a file from another file system, is no
// leftover of the tools: each tool names it, with what to do, and none touches it.
TEST(MountedOverATemporary, IsNamedByEachToolAndLeftAlone)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounts need root";
	scratch_dir dir;
	const std::string sample = dir / "data.bin";
	write_file(sample, pattern(300));
	const std::string outside = dir / "outside";
	ASSERT_TRUE(make_dir(outside));
	ASSERT_TRUE(make_dir(dir / ".data_1.bin.mounted1.fill"));
	write_file(dir / ".data_2.bin.mounted2.clean", "");
	if (std::system(("mount -t tmpfs -o size=1m tmpfs '" + outside + "'").c_str()) != 0)
		GTEST_SKIP() << "tmpfs mounts are refused here";
	write_file(outside + "/file", pattern(300) + "2");
	std::string mounts = "mount -t tmpfs -o size=1m tmpfs '" +
	                     dir / ".data_1.bin.mounted1.fill" + "' && mount --bind '" + outside +
	                     "/file' '" + dir / ".data_2.bin.mounted2.clean" + "'";
	bool mounted = std::system(mounts.c_str()) == 0;
	const std::string why = ": on another file system (copy ";
	const std::string hand = "); move or remove it by hand";
	if (mounted) {
		run_result r = run_in_process(run_fill, {sample}, 3915);
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.out.find("error : kept " + dir / ".data_1.bin.mounted1.fill" + why +
		                     "1" + hand),
		          std::string::npos)
		    << r.out;
		EXPECT_NE(r.out.find("error : kept " + dir / ".data_2.bin.mounted2.clean" + why +
		                     "2" + hand),
		          std::string::npos)
		    << r.out;
		r = run_in_process(run_clean, {sample}, 3915);
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(
		    r.out.find("kept " + dir / ".data_1.bin.mounted1.fill" + why + "1" + hand),
		    std::string::npos)
		    << r.out;
		EXPECT_NE(r.out.find("removed 0 copies, 12 absent, 2 kept"), std::string::npos)
		    << r.out;
		r = run_in_process(run_check, {sample}, 3915);
		EXPECT_NE(
		    r.out.find("stray " + dir / ".data_2.bin.mounted2.clean" + why + "2" + hand),
		    std::string::npos)
		    << r.out;
		EXPECT_EQ(read_file(outside + "/file"), pattern(300) + "2");
	}
	(void)!std::system(("umount '" + dir / ".data_2.bin.mounted2.clean" +
	                    "' 2>/dev/null; umount '" + dir / ".data_1.bin.mounted1.fill" +
	                    "' 2>/dev/null; umount '" + outside + "'")
	                       .c_str());
	if (!mounted)
		GTEST_SKIP() << "mounts on a directory's names are refused here";
}

// A copy that fails for lack of space must go; where the directory lets nothing be removed
// (append-only), the run says so rather than leave an incomplete copy unnamed.
TEST(UnremovableIncompleteCopy, IsReported)
{
	const fs_kind small{"tmpfs", "", "", "mount -t tmpfs -o size=1m tmpfs \"$MNT\""};
	mounted_fs fs(small);
	MOUNT_OR_SKIP(fs);
	write_file(fs / "s.bin", pattern(300 << 10));
	if (!set_append_only(fs.mnt, true))
		GTEST_SKIP() << "tmpfs here takes no append-only flag";
	tool_result r = run_tool({"s.bin"}, fs.mnt, "\n", {}, 60);
	set_append_only(fs.mnt, false);
	EXPECT_EQ(r.status, 1);
	const std::string tail =
	    "error : cannot write s_3.bin: " + std::string(std::strerror(ENOSPC)) +
	    "\nerror : cannot remove s_3.bin: " + std::strerror(EPERM) + "\n";
	ASSERT_GE(r.out.size(), tail.size()) << r.out;
	EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Overwrites the first block of the file path in the image file of its file system, beneath
// the file system: the file's pages that this machine caches stay as they were, as after a
// write that a device dropped.  Returns whether it took.
bool
damage_under_the_cache(const std::string &path, const std::string &image)
{
	int fd = open(path.c_str(), O_RDONLY);
	int block = 0;
	struct statvfs vfs = {};
	bool mapped =
	    fd != -1 && fstatvfs(fd, &vfs) == 0 && ioctl(fd, FIBMAP, &block) == 0 && block > 0;
	if (fd != -1)
		close(fd);
	// The kernel refuses writes to a mounted block device; the loop device reads its image
	// through the image's own cache, which this write goes into.
	int out = open(image.c_str(), O_WRONLY);
	if (!mapped || out == -1) {
		if (out != -1)
			close(out);
		return false;
	}
	// FIBMAP counts the file system's blocks.
	std::string junk(vfs.f_bsize, 'X');
	bool ok = pwrite(out, junk.data(), junk.size(),
	                 static_cast<off_t>(block) * static_cast<off_t>(junk.size())) ==
	          static_cast<ssize_t>(junk.size());
	close(out);
	return ok;
}

// A copy damaged on the device under a cache that still holds it whole, as a stick that drops
// writes leaves it: sample_check reads the cache and finds it good; with -d it reads the
// device and names it.
TEST(CheckFromTheStorage, SeesWhatTheCacheHides)
{
	mounted_fs fs(EXT4);
	MOUNT_OR_SKIP(fs);
	const std::string sample = pattern(64 << 10);
	write_file(fs / "s.bin", sample);
	const double total = (64 << 10) * 4.0 + 3;
	ASSERT_EQ(run_in_process(run_fill, {fs / "s.bin"}, total).status, 0);
	ASSERT_TRUE(damage_under_the_cache(fs / "s_2.bin", fs.dir / "image"));
	run_result cached = run_in_process(run_check, {fs / "s.bin"}, total);
	EXPECT_EQ(cached.out, "checked 3 copies: 3 good, 0 missing, 0 damaged\n");
	run_result stored = run_in_process(run_check, {"-d", fs / "s.bin"}, total);
	EXPECT_EQ(stored.status, 1);
	EXPECT_EQ(stored.out, "differs " + fs / "s_2.bin" +
	                          " at byte 0\nchecked 3 copies: 2 good, 0 missing, 1 damaged\n");
}

// Returns the threads that called the hook it gives out, each call held up a little so that
// the others take the work meanwhile.
struct thread_census {
	std::mutex m;
	std::set<std::thread::id> seen;

	step_hook hook()
	{
		return [this](long long) {
			{
				std::lock_guard<std::mutex> lock(m);
				seen.insert(std::this_thread::get_id());
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		};
	}
};

// Runs run, run_check_with or run_clean_with, on the sample path with the hook of census.
run_result
run_hooked(int (*run)(int, char *const[], double, std::FILE *, const step_hook &),
           const std::string &path, double total, thread_census &census)
{
	return run_in_process(
	    [&](int argc, char *const argv[], double want, std::FILE *out) {
		    return run(argc, argv, want, out, census.hook());
	    },
	    {path}, total);
}

// Copies large enough to be read in byte ranges are moved aside as their readers come to
// them, never a whole batch at once: on one core (two removers), at most a group of eight
// a remover is aside whenever one is removed, of a set of three times that.
TEST(CleanLarge, FewCopiesAsideAtOnceThoughReadInRanges)
{
	cpu_set_t all;
	ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
	cpu_set_t one;
	CPU_ZERO(&one);
	for (std::size_t cpu = 0; CPU_COUNT(&one) == 0; ++cpu)
		if (CPU_ISSET(cpu, &all))
			CPU_SET(cpu, &one);
	ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
	scratch_dir dir;
	const std::string sample = pattern(8 << 20);
	write_file(dir / "big.bin", sample);
	const int copies = 48;
	for (int i = 1; i <= copies; ++i)
		write_file(dir / ("big_" + std::to_string(i) + ".bin"), sample + std::to_string(i));
	std::mutex m;
	std::size_t most = 0;
	step_hook count_aside = [&](long long) {
		std::size_t aside = 0;
		for (const auto &e : std::filesystem::directory_iterator(dir.path))
			aside += e.path().extension() == ".clean";
		std::lock_guard<std::mutex> lock(m);
		most = std::max(most, aside);
	};
	run_result r = run_in_process(
	    [&](int argc, char *const argv[], double want, std::FILE *out) {
		    return run_clean_with(argc, argv, want, out, count_aside);
	    },
	    {dir / "big.bin"}, (copies + 1.0) * (8 << 20) + 2 * copies - 9);
	ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
	EXPECT_EQ(r.out, "removed 48 copies, 0 absent, 0 kept\n");
	EXPECT_GE(most, 1u);
	EXPECT_LE(most, 2 * GROUP_MAX);
}

// A loop device says it spins whatever lies below it: the disk of its image is the one
// judged, and a warm set on it is read, and removed, by more than one thread.
TEST(LoopDevice, IsJudgedByItsImagesDiskAndAWarmSetTakesEveryCore)
{
	if (os_usable_cores() < 2)
		GTEST_SKIP() << "one core here: one thread reads";
	mounted_fs fs(EXT4);
	MOUNT_OR_SKIP(fs);
	os_dir image_dir;
	os_dir set_dir;
	ASSERT_EQ(os_open_dir(fs.dir.path.c_str(), image_dir), 0);
	ASSERT_EQ(os_open_dir(fs.mnt.c_str(), set_dir), 0);
	EXPECT_EQ(system_worker_facts(set_dir, 0).rotational,
	          system_worker_facts(image_dir, 0).rotational);

	const std::string sample = pattern(64 << 10);
	write_file(fs / "s.bin", sample);
	// 64 copies: eight groups of copies read side by side.
	const double total = (64 << 10) * 64.0 + 200;
	ASSERT_EQ(run_in_process(run_fill, {fs / "s.bin"}, total).status, 0);
	thread_census readers;
	EXPECT_EQ(run_hooked(run_check_with, fs / "s.bin", total, readers).out,
	          "checked 64 copies: 64 good, 0 missing, 0 damaged\n");
	EXPECT_GT(readers.seen.size(), 1u);
	thread_census removers;
	EXPECT_EQ(run_hooked(run_clean_with, fs / "s.bin", total, removers).out,
	          "removed 64 copies, 0 absent, 0 kept\n");
	EXPECT_GT(removers.seen.size(), 1u);
}

// A drop box: a directory that its user may write and search but not read (mode 0333, the
// run as another user), which can be held only to search it (O_PATH), where no flush of the
// directory itself can be had.
const uid_t NOBODY = 65534;

// Makes dir a drop box with the sample s.bin in it (content, or a link to link_to where
// that is given).
void
make_drop_box(const std::string &dir, const std::string &content, const std::string &link_to = "")
{
	ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
	if (link_to.empty())
		write_file(dir + "/s.bin", content);
	else
		ASSERT_EQ(symlink(link_to.c_str(), (dir + "/s.bin").c_str()), 0);
	ASSERT_EQ(chmod(dir.c_str(), 0333), 0);
}

// Runs entry (run_fill or run_clean) on s.bin in dir as another user, with total.
run_result
run_as_nobody(int (*entry)(int, char *const[], double, std::FILE *), const std::string &dir,
              double total)
{
	return run_forked([&] {
		if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0 ||
		    chdir(dir.c_str()) != 0)
			return 99;
		std::string name = "tool", sample = "s.bin";
		char *argv[] = {name.data(), sample.data(), nullptr};
		int status = entry(2, argv, total, stdout);
		return std::fflush(stdout) == 0 ? status : 98;
	});
}

// Returns whether name is a temporary of a copy of s.bin that report says could not be
// created.
bool
failed_copy_temp(const std::string &name, const std::string &report)
{
	std::smatch m;
	static const std::regex temp_name("\\.(s_[1-9][0-9]*\\.bin)\\.[0-9a-z]+\\.fill");
	return std::regex_match(name, m, temp_name) &&
	       report.find("\nerror : cannot create " + m[1].str() + ": ") != std::string::npos;
}

// Returns the indices of the copies of s.bin in dir, sorted, each checked whole against
// sample but those from unsure_first to unsure_last, which a failed flush named.  A file
// that report says could not be removed, a name listed that can't be opened, and a
// temporary of a copy that report says could not be created are passed over; nothing else
// may be there.
std::vector<int>
whole_copies_in(const std::string &dir, const std::string &sample, const std::string &report = "",
                int unsure_first = 0, int unsure_last = -1)
{
	std::vector<int> found;
	std::regex copy_name("s_([1-9][0-9]*)\\.bin");
	for (const auto &e : std::filesystem::directory_iterator(dir)) {
		std::smatch m;
		std::string name = e.path().filename();
		if (report.find("\nerror : cannot remove " + name + ": ") != std::string::npos)
			continue;
		// ext4 that turned read-only in the middle of a rename or a removal fails it, yet
		// may still list a name that it can't open, or the temporary of the copy it
		// failed, after its removal said it was gone: no file of the set is there.
		if (read_file(e.path()) == "<missing>" || failed_copy_temp(name, report))
			continue;
		if (!std::regex_match(name, m, copy_name)) {
			EXPECT_EQ(name, "s.bin") << "left in " << dir << " after\n" << report;
			continue;
		}
		int index = std::stoi(m[1]);
		found.push_back(index);
		if (index < unsure_first || index > unsure_last) {
			EXPECT_EQ(read_file(e.path()), sample + std::string(m[1])) << name;
		}
	}
	std::sort(found.begin(), found.end());
	return found;
}

// ext4 over a loop device whose backing file sits on a small tmpfs: once the tmpfs is
// full the device's writes fail (EIO or ENOSPC), and ext4 turns itself read-only.  In a
// drop box, the flush still reports it: status 1, the failure's line naming only copies on
// their names, and on disk exactly the copies the lines name, each whole but those that
// line names.  A flush of the
// whole system instead said nothing, status 0.  The next window is written while a flush
// runs: a copy begun there may find the file system read-only, and its temporary can then
// only be reported, not removed.
TEST(DropBox, ReportsTheWritesTheDeviceLost)
{
	const fs_kind backing_kind{"tmpfs", "", "", "mount -t tmpfs -o size=24m tmpfs \"$MNT\""};
	mounted_fs backing(backing_kind);
	MOUNT_OR_SKIP(backing);
	const std::string image = backing / "image";
	const std::string mount = "truncate -s 256M '" + image + "' && mkfs.ext4 -q -F '" + image +
	                          "' && mount -o loop '" + image + "' \"$MNT\"";
	mounted_fs fs(fs_kind{"ext4 over a full tmpfs", "", "", mount.c_str()});
	MOUNT_OR_SKIP(fs);
	const std::string box = fs / "box", sample = pattern(1 << 20);
	make_drop_box(box, sample);
	// Room for 99 copies in the file system, for 20 or so on the tmpfs beneath it.
	const double total = 100.0 * (1 << 20);
	run_result r = run_as_nobody(run_fill, box, total);
	EXPECT_EQ(r.status, 1) << r.out;
	std::smatch m;
	// The loop device passes the tmpfs's ENOSPC on, or turns it into EIO, or the flush
	// finds ext4 already read-only: each was seen.
	std::regex flush_line("\nerror : cannot flush s_(\\d+)\\.bin to s_(\\d+)\\.bin \\(\\d+ "
	                      "copies\\): (" +
	                      std::string(std::strerror(EIO)) + "|" + std::strerror(ENOSPC) + "|" +
	                      std::strerror(EROFS) + ")\n");
	ASSERT_TRUE(std::regex_search(r.out, m, flush_line)) << r.out;
	int last = last_progress(r.out);
	EXPECT_LE(std::stoi(m[2]), last);
	// The copies that flush named may have lost their bytes (ext4 drops the pages whose
	// write failed), but not their names; every other copy is whole.
	std::vector<int> found =
	    whole_copies_in(box, sample, r.out, std::stoi(m[1]), std::stoi(m[2]));
	std::vector<int> named(static_cast<std::size_t>(last));
	std::iota(named.begin(), named.end(), 1);
	EXPECT_EQ(found, named) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
	EXPECT_TRUE(r.out.ends_with(m.str(0))) << "the flush's line is not the last";
}

// sample_clean in a drop box flushes its removals through the sample, or through the first
// copy where the sample is a link to another file system; where neither is there, it can't
// flush at all, and says so: status 1.
TEST(DropBox, CleanFlushesThroughAFileOrSaysItCannot)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a drop box needs another user, and root to be one";
	mounted_fs elsewhere(TMPFS);
	MOUNT_OR_SKIP(elsewhere);
	const std::string sample = pattern(300);
	write_file(elsewhere / "s.bin", sample);
	ASSERT_EQ(chmod(elsewhere.mnt.c_str(), 0755), 0);
	scratch_dir dir;
	ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
	const double total = 300.0 * 4 + 3;
	const std::string unflushable =
	    "error : cannot flush .: the directory can only be searched "
	    "and holds no file of the run's to flush it through\n";
	struct {
		const char *name;
		bool linked;
		std::vector<int> copies;
		int status;
		std::string out;
	} cases[] = {
	    {"sample here", false, {1, 2, 3}, 0, "removed 3 copies, 0 absent, 0 kept\n"},
	    {"sample elsewhere, copy 1 here",
	     true,
	     {1, 2, 3},
	     0,
	     "removed 3 copies, 0 absent, 0 kept\n"},
	    {"sample elsewhere, no copy 1",
	     true,
	     {2, 3},
	     1,
	     unflushable + "removed 2 copies, 1 absent, 0 kept\n"},
	};
	for (const auto &c : cases) {
		const std::string box = dir / c.name;
		make_drop_box(box, sample, c.linked ? elsewhere / "s.bin" : "");
		for (int i : c.copies)
			write_file(box + "/s_" + std::to_string(i) + ".bin",
			           sample + std::to_string(i));
		run_result r = run_as_nobody(run_clean, box, total);
		EXPECT_EQ(r.status, c.status) << c.name;
		EXPECT_EQ(r.out, "note : cannot list .: " + std::string(std::strerror(EACCES)) +
		                     "; trying each name\n" + c.out)
		    << c.name;
		EXPECT_EQ(whole_copies_in(box, sample), std::vector<int>{}) << c.name;
	}
}

} // namespace
