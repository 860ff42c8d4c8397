#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <vector>

#include "check.h"
#include "clean.h"
#include "copy_sequence.h"
#include "fill.h"
#include "in_process.h"
#include "os.h"
#include "scratch.h"
#include "with_hook.h"

namespace
{

// Runs the tool in-process on args (the program name left out) with the wanted total want.
run_result
run(std::vector<std::string> args, double want)
{
	return run_in_process(run_fill, std::move(args), want);
}

TEST(Fill, NoArgumentPrintsTheWantedSizeOnly)
{
	run_result r = run({}, WANT_SIZE);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "want size = 5368709120\n");
}

TEST(Fill, HundredByteSampleGivesExactCopiesAndLines)
{
	scratch_dir dir;
	const std::string sample = pattern(100);
	write_file(dir / "data.bin", sample);
	// Copies 1-9 hold 101 bytes and copy 10 holds 102: ten copies make 1111 with the sample.
	run_result r = run({dir / "data.bin"}, 1111);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "sample file size = 100\n"
	                 "processing 1, size 201 / 1111\n"
	                 "processing 2, size 302 / 1111\n"
	                 "processing 3, size 403 / 1111\n"
	                 "processing 4, size 504 / 1111\n"
	                 "processing 5, size 605 / 1111\n"
	                 "processing 6, size 706 / 1111\n"
	                 "processing 7, size 807 / 1111\n"
	                 "processing 8, size 908 / 1111\n"
	                 "processing 9, size 1009 / 1111\n"
	                 "processing 10, size 1111 / 1111\n");
	EXPECT_EQ(read_file(dir / "data_1.bin"), sample + "1");
	EXPECT_EQ(read_file(dir / "data_9.bin"), sample + "9");
	EXPECT_EQ(read_file(dir / "data_10.bin"), sample + "10");
	EXPECT_FALSE(exists(dir / "data_11.bin"));
	EXPECT_EQ(read_file(dir / "data.bin"), sample);
}

// Returns the highest of the descriptors that 100 files opened now get: the lowest free
// ones, among which a descriptor left open by a run shows as one more above them.
int
hundredth_free_descriptor(const std::string &path)
{
	std::vector<int> fds;
	for (int i = 0; i < 100; ++i)
		fds.push_back(os_open_read(path.c_str()));
	int highest = *std::max_element(fds.begin(), fds.end());
	for (int fd : fds)
		if (fd != -1)
			os_close(fd);
	return std::find(fds.begin(), fds.end(), -1) == fds.end() ? highest : -1;
}

// Where each copy is flushed on its own, the copies of a window stay open until its flush:
// every one of them is closed by the end of the run, those of a window ended midway (the
// first, of 1 MiB, holds 128 of these copies) as those of the last.
TEST(Fill, LeavesNoCopyOpen)
{
	scratch_dir dir;
	write_file(dir / "data.bin", pattern(100));
	int before = hundredth_free_descriptor(dir / "data.bin");
	ASSERT_NE(before, -1);
	// 100 + 9 * 101 + 90 * 102 + 101 * 103 = 20592: 200 copies.
	run_result r = run({dir / "data.bin"}, 20592);
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("processing 200, size 20592 / 20592\n"), std::string::npos);
	EXPECT_EQ(hundredth_free_descriptor(dir / "data.bin"), before);
}

struct stop_case {
	double want;
	int copies;
};

void
PrintTo(const stop_case &c, std::ostream *os)
{
	*os << c.want << " bytes, " << c.copies << " copies";
}

class FillStops : public testing::TestWithParam<stop_case>
{
};

// The run stops at the first copy after which the total is at or above the wanted size.
TEST_P(FillStops, AtTheFirstCopyReachingTheTotal)
{
	scratch_dir dir;
	write_file(dir / "data.bin", pattern(100));
	run_result r = run({dir / "data.bin"}, GetParam().want);
	EXPECT_EQ(r.status, 0);
	int n = GetParam().copies;
	EXPECT_TRUE(exists(dir / ("data_" + std::to_string(n) + ".bin")));
	EXPECT_FALSE(exists(dir / ("data_" + std::to_string(n + 1) + ".bin")));
	EXPECT_NE(r.out.find("processing " + std::to_string(n) + ", "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Totals, FillStops,
                         testing::Values(stop_case{1110, 10}, stop_case{1111, 10},
                                         stop_case{1112, 11}, stop_case{201, 1},
                                         stop_case{202, 2}));

// The count, worked out per digit length, must be the one the copy-by-copy sequence reaches.
TEST(CopySequence, LastIndexIsWhereTheSequenceStops)
{
	for (std::int32_t size : {0, 1, 7, 100, 300})
		for (double want :
		     {0.0, 1.0, 99.0, 100.0, 101.0, 1111.0, 1112.0, 20000.5, 123457.0}) {
			copy_step step;
			double total = size;
			sample_name n;
			parse_sample_name("d.bin", n);
			while (next_copy(n, total, want, step) == 1)
				total += size + static_cast<double>(step.text_len);
			EXPECT_EQ(last_copy_index(size, want), step.index) << size << " " << want;
		}
	// 49,813,150 copies of a 100-byte sample make 5 GiB.
	EXPECT_EQ(last_copy_index(100, WANT_SIZE), 49813150);
	EXPECT_EQ(last_copy_index(1 << 30, WANT_SIZE), 4);
}

TEST(Fill, SampleAlreadyAtTheTotalMakesNoCopy)
{
	scratch_dir dir;
	write_file(dir / "data.bin", pattern(100));
	run_result r = run({dir / "data.bin"}, 100);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "sample file size = 100\n");
	EXPECT_FALSE(exists(dir / "data_1.bin"));
}

TEST(Fill, EmptySampleCopiesHoldOnlyTheirIndex)
{
	scratch_dir dir;
	write_file(dir / "empty.txt", "");
	// Copies 1-9 hold one digit each, 10-12 two: twelve copies make 15.
	run_result r = run({dir / "empty.txt"}, 15);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.substr(0, 23), "sample file size = 0\npr");
	EXPECT_NE(r.out.find("processing 12, size 15 / 15\n"), std::string::npos);
	EXPECT_EQ(read_file(dir / "empty_1.txt"), "1");
	EXPECT_EQ(read_file(dir / "empty_12.txt"), "12");
	EXPECT_FALSE(exists(dir / "empty_13.txt"));
}

// Returns the temporaries in dir: names ending in ".fill".
std::vector<std::string>
temporaries(const std::string &dir)
{
	std::vector<std::string> found;
	std::error_code ec;
	for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
		std::string name = e.path().filename().string();
		if (name.size() > 5 && name.compare(name.size() - 5, 5, ".fill") == 0)
			found.push_back(name);
	}
	return found;
}

// The sizes a copy is written at: in one write under its own name, or in pieces under a
// temporary name that is then renamed over whatever bears the copy's name.
class FillReplacing : public testing::TestWithParam<std::size_t>
{
      protected:
	// Returns the total that copies copies of a sample of the size make with it.
	static double total(int copies)
	{
		double size = static_cast<double>(GetParam());
		return size + (size + 1) * copies;
	}
};

// A file under a copy's name is replaced by a new one, never written into: nothing outside
// the set changes, not a link's target, not another name of a file.
TEST_P(FillReplacing, ReplacesWhatBearsACopyNameWithANewFile)
{
	scratch_dir dir;
	const std::string sample = pattern(GetParam());
	write_file(dir / "data.bin", sample);
	ASSERT_TRUE(make_dir(dir / "elsewhere"));
	write_file(dir / "data_1.bin", std::string(5000, 'z'));
	write_file(dir / "data_2.bin", "snapshot");
	std::error_code ec;
	std::filesystem::create_hard_link(dir / "data_2.bin", dir / "elsewhere/snap_2.bin", ec);
	ASSERT_FALSE(ec) << ec.message();
	int copies = 2;
#ifndef _WIN32
	// Windows' runtime makes no symbolic links.
	write_file(dir / "elsewhere/victim.txt", "victim");
	std::filesystem::create_symlink("elsewhere/victim.txt", dir / "data_3.bin", ec);
	ASSERT_FALSE(ec) << ec.message();
	std::filesystem::create_symlink("elsewhere/created", dir / "data_4.bin", ec);
	ASSERT_FALSE(ec) << ec.message();
	// Through this one, copy 6 would overwrite copy 5.
	std::filesystem::create_symlink("data_6.bin", dir / "data_5.bin", ec);
	ASSERT_FALSE(ec) << ec.message();
	// A link to a device is replaced without the device being opened to ask what it is.
	std::filesystem::create_symlink("/dev/null", dir / "data_7.bin", ec);
	ASSERT_FALSE(ec) << ec.message();
	copies = 7;
#endif
	run_result r = run({dir / "data.bin"}, total(copies));
	EXPECT_EQ(r.status, 0) << r.out;
	for (int i = 1; i <= copies; ++i) {
		std::string name = dir / ("data_" + std::to_string(i) + ".bin");
		EXPECT_EQ(read_file(name), sample + std::to_string(i)) << name;
		EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)))
		    << name;
	}
	EXPECT_EQ(read_file(dir / "elsewhere/snap_2.bin"), "snapshot");
#ifndef _WIN32
	EXPECT_EQ(read_file(dir / "elsewhere/victim.txt"), "victim");
	EXPECT_FALSE(exists(dir / "elsewhere/created"));
#endif
	EXPECT_EQ(read_file(dir / "data.bin"), sample);
	EXPECT_EQ(temporaries(dir.path), std::vector<std::string>{});
}

// The sample itself under a copy's name, or a directory, stops the run there, and whatever
// was written for that copy goes.
TEST_P(FillReplacing, StopsAtTheSampleOrADirectoryUnderACopysName)
{
	scratch_dir dir;
	const std::string sample = pattern(GetParam());
	write_file(dir / "data.bin", sample);
	std::error_code ec;
	std::filesystem::create_hard_link(dir / "data.bin", dir / "data_2.bin", ec);
	ASSERT_FALSE(ec) << ec.message();
	run_result r = run({dir / "data.bin"}, total(3));
	EXPECT_EQ(r.status, 1);
	const std::string first = "processing 1, size " +
	                          std::to_string(static_cast<long long>(total(1))) + " / " +
	                          std::to_string(static_cast<long long>(total(3))) + "\n";
	EXPECT_EQ(r.out, "sample file size = " + std::to_string(GetParam()) + "\n" + first +
	                     "error wp\nerror : cannot create " + dir / "data_2.bin" +
	                     ": it is the sample itself\n");
	EXPECT_EQ(read_file(dir / "data.bin"), sample);
	EXPECT_EQ(read_file(dir / "data_1.bin"), sample + "1");
	EXPECT_EQ(temporaries(dir.path), std::vector<std::string>{});

	ASSERT_TRUE(remove_path(dir / "data_2.bin"));
	ASSERT_TRUE(make_dir(dir / "data_2.bin"));
	r = run({dir / "data.bin"}, total(3));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = " + std::to_string(GetParam()) + "\n" + first +
	                     "error wp\nerror : cannot create " + dir / "data_2.bin" + ": " +
	                     std::strerror(EISDIR) + "\n");
	EXPECT_EQ(temporaries(dir.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Sizes, FillReplacing, testing::Values(100, 1 << 20),
                         [](const testing::TestParamInfo<std::size_t> &p) {
	                         return p.param < (1 << 20) ? "written_whole" : "written_in_pieces";
                         });

// A run killed while writing a copy in pieces leaves its temporary: the next run removes it,
// with a line, where it holds a part of its copy, whatever the index, and keeps and names
// a temporary with other bytes, or one of sample_clean's, before making any copy; the line
// of each kept says what the user must do.  Names of other samples' copies, and names that
// only look like temporaries, are left alone.
TEST(Fill, LeftoverTemporariesAreRemovedOrKept)
{
	scratch_dir dir;
	const std::string sample = pattern(300);
	write_file(dir / "data.bin", sample);
	write_file(dir / ".data_3.bin.k3j9x2qa.fill", sample.substr(0, 40));
	write_file(dir / ".data_3.bin.00000000.fill", sample + "3");
	write_file(dir / ".data_30000.bin.zzzzzzzz.fill", sample + "300");
	write_file(dir / ".data_8.bin.emptyaaa.part", "");
	write_file(dir / ".other_1.bin.abcdefgh.fill", "o");
	write_file(dir / ".data_1.bin.ABCDEFGH.fill", "x");
	write_file(dir / ".data_2.bin.abcdefgh.fill", "other bytes");
	write_file(dir / ".data_4.bin.abcdefgh.fill", sample + "44");
	write_file(dir / ".data_5.bin.0a9zz1xk.clean", sample + "5");
	// A whole copy moved aside whose name was taken again: clean can't give it back.
	write_file(dir / ".data_6.bin.0a9zz1xk.clean", sample + "6");
	write_file(dir / "data_6.bin", "taken again");
	ASSERT_TRUE(make_dir(dir / ".data_7.bin.photos26.clean"));
	std::error_code ec;
	std::filesystem::create_hard_link(dir / "data.bin", dir / ".data_9.bin.samelink.fill", ec);
	ASSERT_FALSE(ec) << ec.message();
	auto kept = [&](const std::string &name, const std::string &why) {
		return "error : kept " + dir / name + ": " + why;
	};
	const std::string by_hand = "; move or remove it by hand";
	std::vector<std::string> want = {
	    kept(".data_2.bin.abcdefgh.fill", "not a part of its copy (copy 2)" + by_hand),
	    kept(".data_4.bin.abcdefgh.fill", "not a part of its copy (copy 4)" + by_hand),
	    kept(".data_5.bin.0a9zz1xk.clean",
	         "copy 5, moved aside by a sample_clean that did not end; run sample_clean"),
	    kept(".data_6.bin.0a9zz1xk.clean", "a whole copy 6, and " + dir / "data_6.bin" +
	                                           " is taken again; remove this file by hand"),
	    kept(".data_7.bin.photos26.clean", "not a regular file (copy 7)" + by_hand),
	    kept(".data_9.bin.samelink.fill", "a hard link of the sample (copy 9)" + by_hand),
	    "removed " + dir / ".data_3.bin.00000000.fill" +
	        ": a part of copy 3 that a sample_fill did not finish",
	    "removed " + dir / ".data_3.bin.k3j9x2qa.fill" +
	        ": a part of copy 3 that a sample_fill did not finish",
	    "removed " + dir / ".data_30000.bin.zzzzzzzz.fill" +
	        ": a part of copy 30000 that a sample_fill did not finish",
	    "removed " + dir / ".data_8.bin.emptyaaa.part" +
	        ": a part of copy 8 that a sample_fill did not finish",
	    "sample file size = 300"};
	std::vector<std::string> kept_names = {
	    ".other_1.bin.abcdefgh.fill", ".data_1.bin.ABCDEFGH.fill",
	    ".data_2.bin.abcdefgh.fill",  ".data_4.bin.abcdefgh.fill",
	    ".data_5.bin.0a9zz1xk.clean", ".data_6.bin.0a9zz1xk.clean",
	    ".data_7.bin.photos26.clean", ".data_9.bin.samelink.fill"};
#ifndef _WIN32
	// Windows' runtime makes no symbolic links or FIFOs.
	std::filesystem::create_symlink("data.bin", dir / ".data_10.bin.symlink0.clean", ec);
	ASSERT_FALSE(ec) << ec.message();
	ASSERT_EQ(mkfifo((dir / ".data_11.bin.fifo0000.fill").c_str(), 0600), 0);
	want.push_back(kept(".data_10.bin.symlink0.clean", "a symbolic link (copy 10)" + by_hand));
	want.push_back(
	    kept(".data_11.bin.fifo0000.fill", "not a regular file (copy 11)" + by_hand));
	kept_names.push_back(".data_10.bin.symlink0.clean");
	kept_names.push_back(".data_11.bin.fifo0000.fill");
#endif
	run_result r = run({dir / "data.bin"}, 3000);
	EXPECT_EQ(r.status, 1);
	// In the order listed.
	std::vector<std::string> lines;
	for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos;
	     at = end + 1)
		lines.push_back(r.out.substr(at, end - at));
	std::sort(lines.begin(), lines.end());
	std::sort(want.begin(), want.end());
	EXPECT_EQ(lines, want);
	EXPECT_FALSE(exists(dir / "data_1.bin"));
	for (const char *gone : {".data_3.bin.k3j9x2qa.fill", ".data_3.bin.00000000.fill",
	                         ".data_30000.bin.zzzzzzzz.fill", ".data_8.bin.emptyaaa.part"})
		EXPECT_FALSE(exists(dir / gone)) << gone;
	for (const std::string &name : kept_names)
		EXPECT_TRUE(exists(dir / name)) << name;
	EXPECT_EQ(read_file(dir / "data.bin"), sample);
	EXPECT_EQ(read_file(dir / "data_6.bin"), "taken again");

	for (std::size_t i = 2; i < kept_names.size(); ++i)
		ASSERT_TRUE(remove_path(dir / kept_names[i])) << kept_names[i];
	r = run({dir / "data.bin"}, 3000);
	EXPECT_EQ(r.status, 0) << r.out;
	EXPECT_EQ(read_file(dir / "data_9.bin"), sample + "9");
}

// A temporary that a run at work holds, its lock taken, is that run's: another run leaves
// it alone and says nothing of it, whatever it holds.
TEST(Fill, LiveRunsTemporariesAreLeftAloneSilently)
{
	scratch_dir dir;
	const std::string sample = pattern(300);
	write_file(dir / "data.bin", sample);
	const char *names[] = {".data_2.bin.live0000.fill", ".data_3.bin.live0000.clean",
	                       ".data_4.bin.live0000.part"};
	os_dir d;
	ASSERT_EQ(os_open_dir(dir.path.c_str(), d), 0);
	std::vector<int> held;
	for (const char *name : names) {
		write_file(dir / name, "not a copy");
		int fd = os_open_at(d, name, OS_READ_ENTRY);
		ASSERT_NE(fd, -1) << name;
		ASSERT_EQ(os_lock_file(fd), 0) << name;
		// Another open file of it can't take the lock while this one holds it.
		int other = os_open_at(d, name, OS_READ_ENTRY);
		ASSERT_NE(other, -1);
		EXPECT_EQ(os_lock_file(other), 1) << name;
		os_close(other);
		held.push_back(fd);
	}
	run_result r = run({dir / "data.bin"}, 3000);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.find(".live0000."), std::string::npos) << r.out;
	for (const char *name : names)
		EXPECT_EQ(read_file(dir / name), "not a copy") << name;
	for (int fd : held)
		os_close(fd);
	// Once let go, the same files are leftovers like any other.
	r = run({dir / "data.bin"}, 3000);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find(dir / ".data_2.bin.live0000.fill" + ": not a part of its copy"),
	          std::string::npos)
	    << r.out;
}

// Backup testers keep hard-linked snapshots of a set (cp -al, rsync --link-dest): a new run
// in the set must leave the snapshot as it was.
TEST(Fill, NewRunLeavesAHardLinkedSnapshotIntact)
{
	scratch_dir dir;
	ASSERT_TRUE(make_dir(dir / "set"));
	ASSERT_TRUE(make_dir(dir / "snap"));
	write_file(dir / "set/data.bin", pattern(100));
	ASSERT_EQ(run({dir / "set/data.bin"}, 605).status, 0);
	for (const char *name :
	     {"data.bin", "data_1.bin", "data_2.bin", "data_3.bin", "data_4.bin", "data_5.bin"}) {
		std::error_code ec;
		std::filesystem::create_hard_link(dir / ("set/" + std::string(name)),
		                                  dir / ("snap/" + std::string(name)), ec);
		ASSERT_FALSE(ec) << ec.message();
	}
	ASSERT_TRUE(remove_path(dir / "set/data.bin"));
	write_file(dir / "set/data.bin", pattern(101).substr(1));
	ASSERT_EQ(run({dir / "set/data.bin"}, 605).status, 0);
	run_result snap = run_in_process(run_check, {dir / "snap/data.bin"}, 605);
	EXPECT_EQ(snap.status, 0);
	EXPECT_EQ(snap.out, "checked 5 copies: 5 good, 0 missing, 0 damaged\n");
	EXPECT_EQ(run_in_process(run_check, {dir / "set/data.bin"}, 605).status, 0);
}

TEST(Fill, DottedDirectoriesKeepTheCopiesInside)
{
	scratch_dir dir;
	ASSERT_TRUE(make_dir(dir / "john.doe"));
	ASSERT_TRUE(make_dir(dir / "john_1.doe"));
	write_file(dir / "john_1.doe/data", "unrelated");
	write_file(dir / "john.doe/data", "abc");
	run_result r = run({dir / "john.doe/data"}, 11);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dir / "john.doe/data_1"), "abc1");
	EXPECT_EQ(read_file(dir / "john.doe/data_2"), "abc2");
	EXPECT_EQ(read_file(dir / "john_1.doe/data"), "unrelated");
}

// Where the system gives every file the same inode number (Windows), an identity check built
// on it would take each existing copy for the sample.
TEST(Fill, SecondRunOverwritesTheSet)
{
	scratch_dir dir;
	write_file(dir / "data.bin", pattern(100));
	ASSERT_EQ(run({dir / "data.bin"}, 302).status, 0);
	write_file(dir / "data_2.bin", "stale");
	run_result r = run({dir / "data.bin"}, 302);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "sample file size = 100\n"
	                 "processing 1, size 201 / 302\n"
	                 "processing 2, size 302 / 302\n");
	EXPECT_EQ(read_file(dir / "data_2.bin"), pattern(100) + "2");
}

#ifdef _WIN32
// A copy that another process holds open without sharing can't be replaced, whether it is
// removed first (a small copy) or renamed over (a large one): fill says so in the words
// check and clean use for it.
TEST(Fill, CopyHeldWithoutSharingIsInUse)
{
	for (std::size_t size : {std::size_t{100}, std::size_t{1} << 20}) {
		scratch_dir dir;
		write_file(dir / "data.bin", pattern(size));
		write_file(dir / "data_1.bin", "held");
		std::wstring held(std::filesystem::path(dir / "data_1.bin").wstring());
		HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
		                       FILE_ATTRIBUTE_NORMAL, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		run_result r = run({dir / "data.bin"}, 3.0 * static_cast<double>(size) + 2);
		CloseHandle(h);
		EXPECT_EQ(r.status, 1);
		EXPECT_NE(r.out.find("error : cannot create " + dir / "data_1.bin" +
		                     ": in use by another process\n"),
		          std::string::npos)
		    << size << ": " << r.out;
		EXPECT_EQ(read_file(dir / "data_1.bin"), "held");
	}
}
#endif

TEST(Fill, HardLinkToTheSampleNamedLikeACopyIsRefused)
{
	scratch_dir dir;
	write_file(dir / "data.bin", pattern(100));
	std::error_code ec;
	std::filesystem::create_hard_link(dir / "data.bin", dir / "data_2.bin", ec);
	ASSERT_FALSE(ec) << ec.message();
	run_result r = run({dir / "data.bin"}, 302);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 100\n"
	                 "processing 1, size 201 / 302\n"
	                 "error wp\n"
	                 "error : cannot create " +
	                     dir / "data_2.bin" + ": it is the sample itself\n");
	EXPECT_EQ(read_file(dir / "data.bin"), pattern(100));
}

TEST(Fill, DirectoryBearingACopyNameStopsTheRun)
{
	scratch_dir dir;
	write_file(dir / "s.bin", "abc");
	ASSERT_TRUE(make_dir(dir / "s_2.bin"));
	const char *reason = std::strerror(EISDIR);
	run_result r = run({dir / "s.bin"}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 3\n"
	                 "processing 1, size 7 / 5368709120\n"
	                 "error wp\n"
	                 "error : cannot create " +
	                     dir / "s_2.bin" + ": " + reason + "\n");
	EXPECT_EQ(read_file(dir / "s_1.bin"), "abc1");
}

// A copy of 1 MiB or more is written under a temporary and renamed into place: it lands
// beside the sample, a plain file under its name replaced, whatever the current directory.
TEST(Fill, LargeCopiesAreRenamedIntoTheSamplesDirectory)
{
	scratch_dir dir;
	ASSERT_TRUE(make_dir(dir / "set"));
	const std::string sample = pattern(1 << 20);
	write_file(dir / "set/s.bin", sample);
	write_file(dir / "set/s_2.bin", "old");
	run_result r = run({dir / "set/s.bin"}, 4.0 * (1 << 20) + 3);
	EXPECT_EQ(r.status, 0);
	for (int i = 1; i <= 3; ++i) {
		EXPECT_TRUE(read_file(dir / ("set/s_" + std::to_string(i) + ".bin")) ==
		            sample + std::to_string(i))
		    << i;
		EXPECT_FALSE(exists("s_" + std::to_string(i) + ".bin")) << i;
	}
	int names = 0;
	for (const auto &entry : std::filesystem::directory_iterator(dir / "set")) {
		(void)entry;
		++names;
	}
	EXPECT_EQ(names, 4); // no temporary left
}

TEST(Fill, NameTooLongForTheBufferIsRefusedBeforeAnyCopy)
{
	scratch_dir dir;
	// Pad the sample's path to 997 bytes, so "_N" fits for one digit and not for two.
	std::string path = dir.path;
	while (path.size() + 1 + 200 + 4 < 997) {
		path += '/';
		path.append(200, 'd');
		ASSERT_TRUE(make_dir(path));
	}
	path += '/';
	path.append(997 - path.size() - 4, 'f');
	path += ".bin";
	ASSERT_EQ(path.size(), 997u);
	write_file(path, "x");
	run_result r = run({path}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 1\n"
	                 "error : cannot name copy 10 of " +
	                     path + ": " + std::strerror(ENAMETOOLONG) + "\n");
	EXPECT_FALSE(exists(path.substr(0, path.size() - 4) + "_1.bin"));
	// Nine copies fit, and so does the sample's whole set.
	EXPECT_EQ(run({path}, 19).status, 0);
}

// A name of 251 bytes leaves room for the indices up to 999: the thousandth copy's name is
// past the directory's limit, which the tools must see before the first copy.  sample_fill
// counts the longest temporary name of a copy too, 16 bytes more: for it a name of 235 bytes
// is the one with room up to 999.
TEST(Fill, NamePastTheDirectorysLimitIsRefusedBeforeAnyCopy)
{
	scratch_dir dir;
	const double total = 4000; // 1000 copies or more of a 1-byte sample
	auto refusal = [](const std::string &path, const char *temp, int index = 1000) {
		return "error : cannot name copy " + std::to_string(index) + " of " + path +
		       ": File name too long (the directory takes file names of at most 255 " +
		       OS_NAME_UNIT + temp + ")\n";
	};
	std::string path = dir / (std::string(231, 'n') + ".bin");
	write_file(path, "x");
	run_result r = run({path}, total);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 1\n" +
	                     refusal(path, ", and a copy's temporary name is 16 longer"));
	EXPECT_FALSE(exists(dir / (std::string(231, 'n') + "_1.bin")));
	EXPECT_EQ(run({path}, 999).status, 0);

	path = dir / (std::string(247, 'n') + ".bin");
	write_file(path, "x");
	r = run_in_process(run_check, {path}, total);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, refusal(path, ""));
	// sample_clean moves each copy aside under a name 16 bytes longer: not even copy 1's.
	r = run_in_process(run_clean, {path}, total);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, refusal(path, ", and a copy's temporary name is 16 longer", 1));
}

#ifndef _WIN32
// Renamed and replaced by a link to another directory while the run goes on, the sample's
// directory still gets every copy, and the other directory keeps its own file.
TEST(Fill, DirectorySwappedForALinkDoesNotMoveTheRun)
{
	scratch_dir base;
	ASSERT_TRUE(make_dir(base / "set"));
	ASSERT_TRUE(make_dir(base / "other"));
	write_file(base / "set/data.bin", pattern(300));
	write_file(base / "other/data_5.bin", "13 bytes here");
	step_hook swap = swap_set_for_link(base.path, 5);
	run_result r =
	    run_in_process(with_hook(run_fill_with, swap), {base / "set/data.bin"}, 3915);
	EXPECT_EQ(r.status, 0);
	for (int i = 1; i <= 12; ++i)
		EXPECT_EQ(read_file(base / ("moved/data_" + std::to_string(i) + ".bin")),
		          pattern(300) + std::to_string(i));
	EXPECT_EQ(read_file(base / "other/data_5.bin"), "13 bytes here");
	EXPECT_FALSE(exists(base / "other/data_6.bin"));
}
#endif

TEST(Fill, MissingSampleReportsZeroSizeAndTheReason)
{
	scratch_dir dir;
	run_result r = run({dir / "none.bin", "ignored", "too"}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 0\n"
	                 "error : cannot open " +
	                     dir / "none.bin" + ": " + std::strerror(ENOENT) + "\n");
}

TEST(Fill, SampleOf2GiBIsRefusedBeforeLoading)
{
	scratch_dir dir;
	write_file(dir / "big.bin", "");
	ASSERT_TRUE(resize(dir / "big.bin", 1ULL << 31)); // sparse
	run_result r = run({dir / "big.bin"}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "error : cannot use " + dir / "big.bin" +
	                     ": 2147483648 bytes, samples must be under 2 GiB\n");
	EXPECT_FALSE(exists(dir / "big_1.bin"));
}

TEST(Fill, ShortReadStopsWithoutACopy)
{
	// sysfs files claim a whole page and hold a few bytes: a read that falls short of the
	// measured size, without any error.
	const char *path = "/sys/devices/system/cpu/online";
	std::error_code ec;
	std::uintmax_t size = std::filesystem::file_size(path, ec);
	std::string content = read_file(path);
	if (ec || size != 4096 || content.size() >= 4096)
		GTEST_SKIP() << path << " does not fall short here";
	run_result r = run({path}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 4096\n"
	                 "error : expect read 4096 bytes, but only read " +
	                     std::to_string(content.size()) +
	                     " bytes\n"
	                     "ferror = 0\n");
}

TEST(Fill, ReadOnlySampleIsEnough)
{
	scratch_dir dir;
	write_file(dir / "ro.bin", "abc");
	std::error_code ec;
	std::filesystem::permissions(dir / "ro.bin", std::filesystem::perms::owner_read, ec);
	ASSERT_FALSE(ec) << ec.message();
	bool immutable = false;
#ifndef _WIN32
	// Root may write any file whatever its mode; only the immutable flag refuses it.
	immutable = geteuid() == 0 && set_immutable(dir / "ro.bin", true);
	if (geteuid() == 0 && !immutable)
		GTEST_SKIP() << "running as root where files can't be made immutable";
#endif
	run_result r = run({dir / "ro.bin"}, 7);
	if (immutable)
		set_immutable(dir / "ro.bin", false);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "sample file size = 3\nprocessing 1, size 7 / 7\n");
	EXPECT_EQ(read_file(dir / "ro_1.bin"), "abc1");
}

} // namespace
