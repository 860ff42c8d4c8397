#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <vector>

#include "clean.h"
#include "fill.h"
#include "in_process.h"
#include "os.h"
#include "scratch.h"
#include "small_set.h"
#include "tool_main.h"
#include "with_hook.h"

namespace
{

class Clean : public small_set
{
      protected:
	run_result clean() const
	{
		return run_in_process(run_clean, {sample}, SET_TOTAL);
	}
};

TEST_F(Clean, RemovesTheWholeSetAndLeavesTheSample)
{
	write_file(dir / "other.txt", "mine");
	run_result r = clean();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "removed 12 copies, 0 absent, 0 kept\n");
	for (int i = 1; i <= 12; ++i)
		EXPECT_FALSE(exists(copy(i))) << i;
	EXPECT_EQ(read_file(sample), pattern(300));
	EXPECT_EQ(read_file(dir / "other.txt"), "mine");
	// Again: nothing left to remove, and nothing wrong with that.
	r = clean();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "removed 0 copies, 12 absent, 0 kept\n");
}

TEST_F(Clean, PartialSetCountsTheAbsentCopies)
{
	for (int i : {2, 3, 4, 12})
		ASSERT_TRUE(remove_path(copy(i)));
	run_result r = clean();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "removed 8 copies, 4 absent, 0 kept\n");
}

// Files among the copies that are not the set's own: each is kept, with the reason, and so
// is whatever only looks like a copy.
TEST_F(Clean, KeepsWhatIsNotACopy)
{
	ASSERT_TRUE(remove_path(copy(2)));
	ASSERT_TRUE(make_dir(copy(2)));
	write_file(copy(3), "the user's own data_3.bin");
	ASSERT_TRUE(remove_path(copy(4)));
	std::error_code ec;
	std::filesystem::create_hard_link(sample, copy(4), ec);
	ASSERT_FALSE(ec) << ec.message();
	write_file(dir / "data_01.bin", pattern(300) + "1");
	write_file(dir / "data_5.bin.bak", pattern(300) + "5");
	std::string kept = "kept " + copy(2) + ": not a regular file\n" + "kept " + copy(3) +
	                   ": 25 bytes, a copy has 301\n" + "kept " + copy(4) +
	                   ": it is the sample itself\n";
	int removed = 9;
#ifndef _WIN32
	// Windows' runtime makes no symbolic links.
	write_file(dir / "target.bin", pattern(300) + "6");
	ASSERT_TRUE(remove_path(copy(6)));
	std::filesystem::create_symlink("target.bin", copy(6), ec);
	ASSERT_FALSE(ec) << ec.message();
	ASSERT_TRUE(remove_path(copy(7)));
	std::filesystem::create_symlink("data.bin", copy(7), ec);
	ASSERT_FALSE(ec) << ec.message();
	kept += "kept " + copy(6) + ": a symbolic link, not a copy\n" + "kept " + copy(7) +
	        ": a symbolic link, not a copy\n";
	removed = 7;
#endif
	run_result r = clean();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, kept + "removed " + std::to_string(removed) + " copies, 0 absent, " +
	                     std::to_string(12 - removed) + " kept\n");
	EXPECT_TRUE(std::filesystem::is_directory(copy(2)));
	EXPECT_EQ(read_file(copy(3)), "the user's own data_3.bin");
	EXPECT_EQ(read_file(sample), pattern(300));
	EXPECT_EQ(read_file(copy(4)), pattern(300));
	EXPECT_EQ(read_file(dir / "data_01.bin"), pattern(300) + "1");
	EXPECT_EQ(read_file(dir / "data_5.bin.bak"), pattern(300) + "5");
	EXPECT_FALSE(exists(copy(5)));
#ifndef _WIN32
	EXPECT_EQ(read_file(dir / "target.bin"), pattern(300) + "6");
	EXPECT_TRUE(std::filesystem::is_symlink(copy(6)));
#endif
}

// Files of a copy's name and size that hold other bytes are the user's: each is read and
// kept, with the first byte that shows it.
TEST_F(Clean, KeepsSameSizeFilesThatHoldOtherBytes)
{
	const struct {
		int index;
		std::string bytes; // empty: overwritten in place at byte 200
		const char *reason;
	} cases[] = {
	    {3, "the user's " + std::string(289, 'u') + "3", "differs at byte 0"},
	    {4, "", "differs at byte 200"},
	    {5, pattern(299) + "!" + "5", "differs at byte 299"},
	    {6, pattern(300) + "7", "differs at byte 300: holds copy 7's index"},
	    {10, pattern(300) + "1x", "differs at byte 301"},
	};
	std::string kept;
	for (const auto &c : cases) {
		if (c.bytes.empty()) {
			std::FILE *f = std::fopen(copy(c.index).c_str(), "r+b");
			ASSERT_NE(f, nullptr);
			ASSERT_EQ(std::fseek(f, 200, SEEK_SET), 0);
			ASSERT_EQ(std::fputc('Z', f), 'Z');
			ASSERT_EQ(std::fclose(f), 0);
		} else {
			write_file(copy(c.index), c.bytes);
		}
		kept += "kept " + copy(c.index) + ": " + c.reason + "\n";
	}
	std::vector<std::string> before;
	for (const auto &c : cases)
		before.push_back(read_file(copy(c.index)));
	run_result r = clean();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, kept + "removed 7 copies, 0 absent, 5 kept\n");
	for (std::size_t i = 0; i < before.size(); ++i)
		EXPECT_EQ(read_file(copy(cases[i].index)), before[i]) << cases[i].index;
	EXPECT_FALSE(exists(copy(1)));
}

// An empty sample's copies hold only their index: a one-byte file of another byte is not one.
TEST(CleanEmpty, OneByteFileUnderACopysNameIsKept)
{
	scratch_dir dir;
	write_file(dir / "e.bin", "");
	ASSERT_EQ(run_in_process(run_fill, {dir / "e.bin"}, 9).status, 0);
	write_file(dir / "e_5.bin", "x");
	run_result r = run_in_process(run_clean, {dir / "e.bin"}, 9);
	EXPECT_EQ(r.out, "kept " + dir / "e_5.bin" +
	                     ": differs at byte 0\nremoved 8 copies, 0 absent, 1 kept\n");
	EXPECT_EQ(read_file(dir / "e_5.bin"), "x");
}

// Copies large enough to be read in byte ranges by several workers are moved aside as a
// whole first, and settled once the last range is read: a difference in a later range keeps
// the copy, under its own name.
TEST(CleanLarge, CopiesReadInRangesAreKeptOrRemovedWhole)
{
	scratch_dir dir;
	const std::string sample = pattern(9 << 20);
	write_file(dir / "big.bin", sample);
	std::string late = sample + "2";
	late[9000000] ^= 1;
	write_file(dir / "big_1.bin", sample + "1");
	write_file(dir / "big_2.bin", late);
	write_file(dir / "big_3.bin", sample + "3");
	run_result r = run_in_process(run_clean, {dir / "big.bin"}, 4.0 * (9 << 20) + 3);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "kept " + dir / "big_2.bin" +
	                     ": differs at byte 9000000\nremoved 2 copies, 0 absent, 1 kept\n");
	EXPECT_EQ(read_file(dir / "big_2.bin"), late);
	EXPECT_FALSE(exists(dir / "big_1.bin"));
	EXPECT_FALSE(exists(dir / "big_3.bin"));
	for (const auto &e : std::filesystem::directory_iterator(dir.path))
		EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(Clean, NamesBeyondTheSetAreNamedAndKept)
{
	for (int i = 13; i <= 15; ++i)
		write_file(copy(i), pattern(300) + std::to_string(i));
	run_result r = clean();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "extra " + copy(13) + " to " + copy(15) +
	                     " (3 names)\nremoved 12 copies, 0 absent, 0 kept, 3 extra\n");
	EXPECT_TRUE(exists(copy(14)));
}

// Whatever comes to bear a copy's name once the copy was moved aside to be proven is not
// the copy, and stays: a file renamed in (the rename that used to race the removal), a file
// made anew with the very same bytes, a directory.
TEST_F(Clean, WhatComesUnderACopysNameOnceItIsMovedAsideStays)
{
	write_file(dir / "foreign.bin", "the user's own");
	step_hook change = [&](long long index) {
		if (index == 2) {
			std::filesystem::rename(dir / "foreign.bin", copy(2));
		} else if (index == 3) {
			write_file(copy(3), pattern(300) + "3");
		} else if (index == 4) {
			ASSERT_TRUE(make_dir(copy(4)));
		}
	};
	run_result r = run_in_process(with_hook(run_clean_with, change), {sample}, SET_TOTAL);
	EXPECT_EQ(r.out, "removed 12 copies, 0 absent, 0 kept\n");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(copy(2)), "the user's own");
	EXPECT_EQ(read_file(copy(3)), pattern(300) + "3");
	EXPECT_TRUE(std::filesystem::is_directory(copy(4)));
	for (int i : {1, 5, 6, 7, 8, 9, 10, 11, 12})
		EXPECT_FALSE(exists(copy(i))) << i;
	for (const auto &e : std::filesystem::directory_iterator(dir.path))
		EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// Returns the lines of text, sorted: the leftovers are dealt with in the order listed.
std::vector<std::string>
sorted_lines(const std::string &text)
{
	std::vector<std::string> lines;
	for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
	     at = end + 1)
		lines.push_back(text.substr(at, end - at));
	std::sort(lines.begin(), lines.end());
	return lines;
}

// What a run that did not end left under temporary names is given back or removed only
// where it is proven the tools' own: a whole copy under sample_clean's tag, a part of one
// under sample_fill's or under the tag sample_clean gives a part it moves aside.  A user's
// file, a directory, a link, a FIFO or the sample under such a name stays under it, with a
// line that says to move or remove it by hand, and so does a whole copy whose name is taken
// again; none of them is renamed onto a copy's name for the next sample_fill to replace.
TEST_F(Clean, TemporariesAreGivenBackOrRemovedOnlyWhereProven)
{
	ASSERT_TRUE(remove_path(copy(1)));
	ASSERT_TRUE(remove_path(copy(2)));
	write_file(dir / ".data_1.bin.notes123.clean", "my precious notes\n");
	ASSERT_TRUE(make_dir(dir / ".data_2.bin.photos26.clean"));
	std::filesystem::rename(copy(3), dir / ".data_3.bin.aside000.clean");
	write_file(dir / ".data_4.bin.aside000.clean", pattern(300) + "4");
	write_file(dir / ".data_5.bin.partpart.fill", pattern(120));
	write_file(dir / ".data_6.bin.partpart.part", pattern(300) + "6");
	write_file(dir / ".data_7.bin.halfhalf.fill", pattern(200) + "x");
	std::error_code ec;
	std::filesystem::create_hard_link(sample, dir / ".data_8.bin.samelink.clean", ec);
	ASSERT_FALSE(ec) << ec.message();
	const std::string by_hand = "; move or remove it by hand";
	std::vector<std::string> want = {"kept " + dir / ".data_1.bin.notes123.clean" +
	                                     ": not its whole copy (copy 1)" + by_hand,
	                                 "kept " + dir / ".data_2.bin.photos26.clean" +
	                                     ": not a regular file (copy 2)" + by_hand,
	                                 "kept " + dir / ".data_4.bin.aside000.clean" +
	                                     ": a whole copy 4, and " + copy(4) +
	                                     " is taken again; remove this file by hand",
	                                 "removed " + dir / ".data_5.bin.partpart.fill" +
	                                     ": a part of copy 5 that a sample_fill did not finish",
	                                 "removed " + dir / ".data_6.bin.partpart.part" +
	                                     ": a part of copy 6 that a sample_fill did not finish",
	                                 "kept " + dir / ".data_7.bin.halfhalf.fill" +
	                                     ": not a part of its copy (copy 7)" + by_hand,
	                                 "kept " + dir / ".data_8.bin.samelink.clean" +
	                                     ": a hard link of the sample (copy 8)" + by_hand};
	std::vector<std::string> kept = {".data_1.bin.notes123.clean", ".data_2.bin.photos26.clean",
	                                 ".data_4.bin.aside000.clean", ".data_7.bin.halfhalf.fill",
	                                 ".data_8.bin.samelink.clean"};
#ifndef _WIN32
	// Windows' runtime makes no symbolic links or FIFOs.
	std::filesystem::create_symlink("data.bin", dir / ".data_9.bin.symlink0.clean", ec);
	ASSERT_FALSE(ec) << ec.message();
	ASSERT_EQ(mkfifo((dir / ".data_10.bin.fifo0000.clean").c_str(), 0600), 0);
	want.push_back("kept " + dir / ".data_9.bin.symlink0.clean" + ": a symbolic link (copy 9)" +
	               by_hand);
	want.push_back("kept " + dir / ".data_10.bin.fifo0000.clean" +
	               ": not a regular file (copy 10)" + by_hand);
	kept.push_back(".data_9.bin.symlink0.clean");
	kept.push_back(".data_10.bin.fifo0000.clean");
#endif
	want.push_back("removed 10 copies, 2 absent, " + std::to_string(kept.size()) + " kept");
	std::sort(want.begin(), want.end());
	run_result r = clean();
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(sorted_lines(r.out), want);
	EXPECT_EQ(read_file(dir / ".data_1.bin.notes123.clean"), "my precious notes\n");
	EXPECT_TRUE(std::filesystem::is_directory(dir / ".data_2.bin.photos26.clean"));
	for (const std::string &name : kept)
		EXPECT_TRUE(exists(dir / name)) << name;
	for (int i = 1; i <= 12; ++i)
		EXPECT_FALSE(exists(copy(i))) << i;
	EXPECT_FALSE(exists(dir / ".data_3.bin.aside000.clean"));
	EXPECT_EQ(read_file(sample), pattern(300));
	// Nothing else is left under a temporary name: the part moved aside went too.
	std::size_t dots = 0;
	for (const auto &e : std::filesystem::directory_iterator(dir.path))
		dots += e.path().filename().string()[0] == '.';
	EXPECT_EQ(dots, kept.size());
	// Again: the whole copy whose name is free by now gets it back, and goes; what is not
	// the tools' own is kept again, with the same lines.
	r = clean();
	std::erase_if(want, [](const std::string &line) {
		return line.rfind("removed ", 0) == 0 ||
		       line.find("data_4.bin") != std::string::npos;
	});
	want.push_back("removed 1 copies, 11 absent, " + std::to_string(kept.size() - 1) + " kept");
	std::sort(want.begin(), want.end());
	EXPECT_EQ(sorted_lines(r.out), want);
	EXPECT_FALSE(exists(dir / ".data_4.bin.aside000.clean"));
	EXPECT_FALSE(exists(copy(4)));
}

// Another sample_clean at work holds each copy it moved aside: this run leaves them alone,
// without a line, and finds the copy absent from its name.
TEST_F(Clean, AnotherRunsTemporariesAreLeftAloneSilently)
{
	std::filesystem::rename(copy(3), dir / ".data_3.bin.livelive.clean");
	write_file(dir / ".data_4.bin.livelive.fill", "not yet a copy");
	os_dir d;
	ASSERT_EQ(os_open_dir(dir.path.c_str(), d), 0);
	std::vector<int> held;
	for (const char *name : {".data_3.bin.livelive.clean", ".data_4.bin.livelive.fill"}) {
		int fd = os_open_at(d, name, OS_READ_ENTRY);
		ASSERT_NE(fd, -1) << name;
		ASSERT_EQ(os_lock_file(fd), 0) << name;
		held.push_back(fd);
	}
	run_result r = clean();
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "removed 11 copies, 1 absent, 0 kept\n");
	EXPECT_EQ(read_file(dir / ".data_3.bin.livelive.clean"), pattern(300) + "3");
	EXPECT_EQ(read_file(dir / ".data_4.bin.livelive.fill"), "not yet a copy");
	for (int fd : held)
		os_close(fd);
}

#ifdef _WIN32
// Windows keeps a directory that is held open from being renamed at all.
TEST(CleanHeld, DirectoryCantBeRenamedWhileHeld)
{
	scratch_dir base;
	ASSERT_TRUE(make_dir(base / "set"));
	write_file(base / "set/data.bin", pattern(300));
	ASSERT_EQ(run_in_process(run_fill, {base / "set/data.bin"}, SET_TOTAL).status, 0);
	bool renamed = false;
	step_hook swap = [&](long long index) {
		if (index == 3)
			renamed =
			    std::rename((base / "set").c_str(), (base / "moved").c_str()) == 0;
	};
	run_result r =
	    run_in_process(with_hook(run_clean_with, swap), {base / "set/data.bin"}, SET_TOTAL);
	EXPECT_FALSE(renamed);
	EXPECT_EQ(r.out, "removed 12 copies, 0 absent, 0 kept\n");
}
#endif

#ifndef _WIN32
TEST(CleanHeld, DirectorySwappedForALinkDoesNotMoveTheRun)
{
	scratch_dir base;
	for (const char *d : {"set", "other"}) {
		ASSERT_TRUE(make_dir(base / d));
		write_file(base / d + "/data.bin", pattern(300));
		ASSERT_EQ(run_in_process(run_fill, {base / d + "/data.bin"}, SET_TOTAL).status, 0);
	}
	step_hook swap = swap_set_for_link(base.path, 3);
	run_result r =
	    run_in_process(with_hook(run_clean_with, swap), {base / "set/data.bin"}, SET_TOTAL);
	EXPECT_EQ(r.out, "removed 12 copies, 0 absent, 0 kept\n");
	for (int i = 1; i <= 12; ++i) {
		std::string name = "/data_" + std::to_string(i) + ".bin";
		EXPECT_FALSE(exists(base / "moved" + name)) << i;
		EXPECT_EQ(read_file(base / "other" + name), pattern(300) + std::to_string(i));
	}
}

// Each good copy stays open until its removal, so with few descriptors allowed the copies
// come in batches that fit beside those being read: the whole set still goes.
TEST(CleanLimits, FewDescriptorsStillRemoveTheWholeSet)
{
	scratch_dir d;
	std::string sample = d / "s.bin";
	write_file(sample, "ab");
	const double total = 10895; // 2000 copies: 2 + 2000 * 2 + 9 + 90 * 2 + 900 * 3 + 1001 * 4
	ASSERT_EQ(run_in_process(run_fill, {sample}, total).status, 0);
	ASSERT_TRUE(exists(d / "s_2000.bin"));
	std::string report = d / "report.txt";
	pid_t child = fork();
	ASSERT_NE(child, -1);
	if (child == 0) {
		// Room for the files every core's worker reads at once, and a little more.
		auto files = static_cast<rlim_t>(200 + 8 * std::thread::hardware_concurrency());
		struct rlimit lim = {files, files};
		if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
			_exit(99);
		run_result r = run_in_process(run_clean, {sample}, total);
		std::FILE *f = std::fopen(report.c_str(), "w");
		if (f == nullptr || std::fputs(r.out.c_str(), f) < 0 || std::fclose(f) != 0)
			_exit(98);
		_exit(r.status);
	}
	int status = 0;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(read_file(report), "removed 2000 copies, 0 absent, 0 kept\n");
	EXPECT_FALSE(exists(d / "s_1.bin"));
	EXPECT_FALSE(exists(d / "s_2000.bin"));
}

// A stop signal ends the removals at the next copy; the report accounts for every copy of
// the set, those the signal kept from being removed as not reached, and none is left under
// a temporary name.
TEST_F(Clean, StopSignalWritesTheReportAndEndsTheToolAsKilled)
{
	run_result r = run_forked([&] {
		std::string name = "sample_clean";
		char *argv[] = {name.data(), sample.data(), nullptr};
		return clean_main_with(2, argv, SET_TOTAL, [](long long index) {
			if (index == 5)
				(void)raise(SIGTERM);
		});
	});
	EXPECT_EQ(r.status, 128 + SIGTERM);
	// Copy 5 was already on its way out when the signal came; the copies read beside it
	// after it, in its group, were not.
	EXPECT_FALSE(exists(copy(5)));
	for (int i = 6; i <= 8; ++i)
		EXPECT_EQ(read_file(copy(i)), pattern(300) + std::to_string(i)) << i;
	int gone = 0;
	for (int i = 1; i <= 12; ++i)
		gone += exists(copy(i)) ? 0 : 1;
	EXPECT_EQ(r.out, "error : interrupted by SIGTERM\nremoved " + std::to_string(gone) +
	                     " copies, 0 absent, 0 kept, " + std::to_string(12 - gone) +
	                     " not reached\n");
	for (const auto &e : std::filesystem::directory_iterator(dir.path))
		EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}
#endif

TEST_F(Clean, FailedRemovalIsReportedAndTheRestGoes)
{
	// A directory whose entries can't be removed: without root, one without write
	// permission; as root, only the immutable flag refuses it.
	std::string sub = dir / "ro";
	ASSERT_TRUE(make_dir(sub));
	write_file(sub + "/d.bin", "ab");
	ASSERT_EQ(run_in_process(run_fill, {sub + "/d.bin"}, 11).status, 0); // three copies
	bool immutable = false;
#ifndef _WIN32
	if (geteuid() == 0) {
		if (!(immutable = set_immutable(sub + "/d_2.bin", true)))
			GTEST_SKIP() << "running as root where files can't be made immutable";
	} else {
		std::filesystem::permissions(sub, std::filesystem::perms::owner_read |
		                                      std::filesystem::perms::owner_exec);
	}
#else
	GTEST_SKIP() << "Windows' runtime sets no directory permissions";
#endif
	run_result r = run_in_process(run_clean, {sub + "/d.bin"}, 11);
	if (immutable)
		set_immutable(sub + "/d_2.bin", false);
	else
		std::filesystem::permissions(sub, std::filesystem::perms::owner_all);
	EXPECT_EQ(r.status, 1);
	const char *reason = std::strerror(immutable ? EPERM : EACCES);
	std::string failed = "error : cannot remove " + sub + "/d_2.bin: " + reason + "\n";
	if (immutable)
		EXPECT_EQ(r.out, failed + "removed 2 copies, 0 absent, 0 kept, 1 failed\n");
	else
		EXPECT_NE(r.out.find("removed 0 copies, 0 absent, 0 kept, 3 failed\n"),
		          std::string::npos);
	EXPECT_TRUE(exists(sub + "/d_2.bin"));
}

TEST(CleanUsage, WrongUsageSaysWhatIsWrongAndUnreadableSampleGivesTwo)
{
	scratch_dir dir;
	const struct {
		std::vector<std::string> args;
		std::string line;
	} cases[] = {
	    {{}, "no SAMPLE given"},
	    {{"a", "b"}, "unexpected argument b"},
	    {{"-q", "a"}, "unknown option -q"},
	    {{"a", "--force"}, "unknown option --force"},
	    {{"--", "a", "--help"}, "unexpected argument --help"},
	};
	for (const auto &c : cases) {
		run_result r = run_in_process(run_clean, c.args, SET_TOTAL);
		EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
		EXPECT_EQ(r.out, "error : " + c.line + "\nTry 'sample_clean --help'.\n")
		    << testing::PrintToString(c.args);
	}
	run_result r = run_in_process(run_clean, {dir / "none.bin"}, SET_TOTAL);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out,
	          "error : cannot open " + dir / "none.bin" + ": " + std::strerror(ENOENT) + "\n");
}

// --help or -h wherever it stands asks for the help alone: nothing is removed.
TEST_F(Clean, HelpRemovesNothingAndTheSampleMayFollowTheEndOfOptions)
{
	for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
	         {"--help"}, {sample, "--help"}, {"-h"}, {sample, "-h"}}) {
		run_result r = run_in_process(run_clean, args, SET_TOTAL);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out.rfind("usage: sample_clean [--] SAMPLE\n", 0), 0u) << r.out;
		EXPECT_TRUE(exists(copy(1)));
	}
	run_result r = run_in_process(run_clean, {"--", sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "removed 12 copies, 0 absent, 0 kept\n");
}

} // namespace
