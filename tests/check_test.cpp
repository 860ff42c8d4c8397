#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <string>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "check.h"
#include "clean.h"
#include "copy_check.h"
#include "copy_listing.h"
#include "copy_sequence.h"
#include "fill.h"
#include "in_process.h"
#include "os.h"
#include "scratch.h"
#include "small_set.h"
#include "tool_main.h"
#include "with_hook.h"

namespace
{

class Check : public small_set
{
};

// Returns the note for the sample at path whose repeats of its blocks, of 4 KiB, are too
// many: the test pattern repeats every 169 blocks.
std::string
weak_note(const std::string &path, long long repeats, long long blocks)
{
	return "note : " + std::to_string(repeats) + " of the " + std::to_string(blocks) +
	       " blocks of 4 KiB in " + path +
	       " are zeros or repeats: its copies can't show a block written in the wrong place; "
	       "a sample of random bytes can (head -c 64M /dev/urandom >random.bin)\n";
}

TEST_F(Check, CompleteSetIsGood)
{
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "checked 12 copies: 12 good, 0 missing, 0 damaged\n");
}

TEST_F(Check, ReportsEachFaultOnItsLine)
{
	ASSERT_TRUE(remove_path(dir / "data_2.bin"));
	ASSERT_TRUE(resize(dir / "data_3.bin", 300)); // index text cut off
	std::string changed = pattern(300) + "4";
	changed[123] ^= 1;
	write_file(dir / "data_4.bin", changed);
	write_file(dir / "data_11.bin", pattern(300) + "11" + "x");
	std::string tail = pattern(300) + "12";
	tail[301] = '3'; // the last digit of the index
	write_file(dir / "data_12.bin", tail);
	// Read from the storage (-d), the verdicts are the same, down to the last byte.
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{{sample}, {"-d", sample}}) {
		run_result r = run_in_process(run_check, args, SET_TOTAL);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "missing " + dir / "data_2.bin" + "\n" + "size " +
		                     dir / "data_3.bin" + ": expected 301, found 300\n" +
		                     "differs " + dir / "data_4.bin" + " at byte 123\n" + "size " +
		                     dir / "data_11.bin" + ": expected 302, found 303\n" +
		                     "differs " + dir / "data_12.bin" + " at byte 301\n" +
		                     "checked 12 copies: 7 good, 1 missing, 4 damaged\n")
		    << args[0];
	}
}

TEST_F(Check, RunsOfMissingCopiesShareALine)
{
	// Runs at the start, in the middle and at the end, a single one between good copies,
	// and two that only a damaged copy parts.
	for (int i : {1, 2, 4, 6, 7, 8, 10, 11, 12})
		ASSERT_TRUE(remove_path(dir / ("data_" + std::to_string(i) + ".bin")));
	ASSERT_TRUE(resize(dir / "data_9.bin", 1));
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "missing " + dir / "data_1.bin" + " to " + dir / "data_2.bin" +
	                     " (2 copies)\n"
	                     "missing " +
	                     dir / "data_4.bin" + "\nmissing " + dir / "data_6.bin" + " to " +
	                     dir / "data_8.bin" + " (3 copies)\nsize " + dir / "data_9.bin" +
	                     ": expected 301, found 1\nmissing " + dir / "data_10.bin" + " to " +
	                     dir / "data_12.bin" +
	                     " (3 copies)\n"
	                     "checked 12 copies: 2 good, 9 missing, 1 damaged\n");
}

TEST_F(Check, NamesThatOnlyLookLikeCopiesDoNotCount)
{
	// The directory is listed once: a name must be the copy's own to count as it.
	ASSERT_EQ(rename((dir / "data_1.bin").c_str(), (dir / "data_01.bin").c_str()), 0);
	ASSERT_EQ(rename((dir / "data_2.bin").c_str(), (dir / "data_2.bin.bak").c_str()), 0);
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.out, "missing " + dir / "data_1.bin" + " to " + dir / "data_2.bin" +
	                     " (2 copies)\n"
	                     "checked 12 copies: 10 good, 2 missing, 0 damaged\n");
}

// The temporaries of the set are named, each with what it is and what to do: a copy that a
// sample_clean moved aside and left is not merely missing.  A temporary a run at work holds
// is said to be that run's.
TEST_F(Check, NamesEachTemporaryOfTheSet)
{
	std::filesystem::rename(copy(7), dir / ".data_7.bin.k3j9x2qa.clean");
	std::filesystem::rename(copy(8), dir / ".data_8.bin.k3j9x2qa.clean");
	write_file(copy(8), "taken again");
	write_file(dir / ".data_9.bin.k3j9x2qa.fill", pattern(100));
	write_file(dir / ".data_10.bin.k3j9x2qa.clean", "my notes");
	write_file(dir / ".data_11.bin.livelive.fill", pattern(10));
	os_dir d;
	ASSERT_EQ(os_open_dir(dir.path.c_str(), d), 0);
	int fd = os_open_at(d, ".data_11.bin.livelive.fill", OS_READ_ENTRY);
	ASSERT_NE(fd, -1);
	ASSERT_EQ(os_lock_file(fd), 0);
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	os_close(fd);
	EXPECT_EQ(r.status, 1);
	std::vector<std::string> lines;
	for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos;
	     at = end + 1)
		lines.push_back(r.out.substr(at, end - at));
	// The temporaries in the order listed, before the copies' lines.
	ASSERT_EQ(lines.size(), 8u) << r.out;
	std::vector<std::string> temps(lines.begin(), lines.begin() + 5);
	std::sort(temps.begin(), temps.end());
	EXPECT_EQ(
	    temps,
	    (std::vector<std::string>{
	        "aside " + copy(7) + " as " + dir / ".data_7.bin.k3j9x2qa.clean" +
	            ": a sample_clean that did not end; run sample_clean",
	        "aside " + copy(8) + " as " + dir / ".data_8.bin.k3j9x2qa.clean" +
	            ": a whole copy 8, and " + copy(8) +
	            " is taken again; remove this file by hand",
	        "part of " + copy(11) + " as " + dir / ".data_11.bin.livelive.fill" +
	            ": a sample_fill at work",
	        "part of " + copy(9) + " as " + dir / ".data_9.bin.k3j9x2qa.fill" +
	            ": a sample_fill that did not end; sample_fill or sample_clean removes it",
	        "stray " + dir / ".data_10.bin.k3j9x2qa.clean" +
	            ": not its whole copy (copy 10); move or remove it by hand"}));
	EXPECT_EQ(lines[5], "missing " + copy(7));
	EXPECT_EQ(lines[6], "size " + copy(8) + ": expected 301, found 11");
	EXPECT_EQ(lines[7], "checked 12 copies: 10 good, 1 missing, 1 damaged");
	// Alone, the summary.
	r = run_in_process(run_check, {"-q", sample}, SET_TOTAL);
	EXPECT_EQ(r.out, "checked 12 copies: 10 good, 1 missing, 1 damaged\n");
}

TEST(CopyIndex, IsReadOnlyFromTheNameACopyGets)
{
	const struct {
		const char *name;
		long long index;
	} cases[] = {
	    {"data_1.bin", 1},
	    {"data_49813150.bin", 49813150},
	    {"data_2147483648.bin", 2147483648LL},
	    {"data_01.bin", 0},
	    {"data_+1.bin", 0},
	    {"data_-1.bin", 0},
	    {"data_0.bin", 0},
	    {"data_.bin", 0},
	    {"data_1x.bin", 0},
	    {"data_1.bin.bak", 0},
	    {"data_1.bi", 0},
	    {"xdata_1.bin", 0},
	    {"data.bin", 0},
	    {"data_12345678901.bin", 0},
	};
	sample_name data;
	parse_sample_name("dir/data.bin", data);
	for (spelling_rule rule : {EXACT, FOLDED, ANY_CASE})
		for (const auto &c : cases)
			EXPECT_EQ(copy_index_of(c.name, data, rule), c.index) << c.name;
	sample_name notes;
	parse_sample_name("notes", notes);
	EXPECT_EQ(copy_index_of("notes_7", notes, EXACT), 7);
	EXPECT_EQ(copy_index_of("notes_7.txt", notes, EXACT), 0);
}

// Where names are caseless, a copy restored in other case is still the copy: in any case, or
// with the letters the directory was found to fold.
TEST(CopyIndex, OtherCaseCountsWhereTheDirectoryFoldsIt)
{
	const struct {
		const char *sample;
		const char32_t *folded;
		const char *name;
		long long exact, folded_index, any;
	} cases[] = {
	    {"data.bin", U"", "DATA_3.Bin", 0, 0, 3},
	    {"data.bin", U"datbin", "DATA_3.Bin", 0, 3, 3},
	    {"data.bin", U"dat", "DATA_3.Bin", 0, 0, 3}, // the B of .Bin is not folded
	    {"\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5", U"\u0434\u0430\u043d\u044b\u0435",
	     "\xd0\x94\xd0\x90\xd0\x9d\xd0\x9d\xd0\xab\xd0\x95_1", 0, 1, 1}, // данные, ДАННЫЕ_1
	    {"\xc3\xa9.bin", U"\u00e9", "\xc3\x89_999999999.bin", 0, 999999999, 999999999}, // é, É
	    {"\xce\xa3.txt", U"\u03c3", "\xcf\x83_2.txt", 0, 2, 2}, // Σ, σ
	    {"\xce\xa3.txt", U"\u03c3", "\xcf\x82_2.txt", 0, 0, 0}, // nor ς, one way only
	    {"s.bin", U"s", "\xc5\xbf_2.bin", 0, 0, 0},             // nor ſ
	    {"data.bin", U"datbin", "d\xc3\xa0ta_3.bin", 0, 0, 0},  // à is no a
	};
	for (const auto &c : cases) {
		sample_name n;
		parse_sample_name(c.sample, n);
		n.rules.folded = c.folded;
		EXPECT_EQ(copy_index_of(c.name, n, EXACT), c.exact) << c.name;
		EXPECT_EQ(copy_index_of(c.name, n, FOLDED), c.folded_index) << c.name;
		EXPECT_EQ(copy_index_of(c.name, n, ANY_CASE), c.any) << c.name;
	}
}

#ifndef _WIN32
// Where the directory tells case apart, a name in other case is another file's, even beside
// a hard link of the sample in capitals: that link is no sign that the directory folds case.
TEST_F(Check, NamesInOtherCaseAreForeignWhereCaseIsToldApart)
{
	std::error_code ec;
	std::filesystem::create_hard_link(sample, dir / "DATA.BIN", ec);
	ASSERT_FALSE(ec) << ec.message();
	ASSERT_TRUE(remove_path(copy(2)));
	write_file(dir / "DATA_2.BIN", pattern(300) + "2");
	write_file(dir / "DATA_13.BIN", pattern(300) + "13");
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out,
	          "missing " + copy(2) + "\nchecked 12 copies: 11 good, 1 missing, 0 damaged\n");
	r = run_in_process(run_clean, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "removed 11 copies, 1 absent, 0 kept\n");
	EXPECT_EQ(read_file(dir / "DATA_2.BIN"), pattern(300) + "2");
	EXPECT_EQ(read_file(dir / "DATA_13.BIN"), pattern(300) + "13");
}
#endif

// A dot in a directory's name is no place for the index: the copies are in the sample's
// directory, where the listing finds them.
TEST(CheckDotted, DirectoryHoldsTheSet)
{
	scratch_dir dir;
	ASSERT_TRUE(make_dir(dir / "set.d"));
	ASSERT_TRUE(make_dir(dir / "set_1.d"));
	std::string sample = dir / "set.d/s";
	write_file(sample, pattern(50));
	write_file(dir / "set.d/s_2", pattern(50) + "2");
	write_file(dir / "set_1.d/s", pattern(50) + "1");
	// 50 and four copies of 51 bytes.
	run_result r = run_in_process(run_check, {sample}, 254);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "missing " + dir / "set.d/s_1" + "\nmissing " + dir / "set.d/s_3" +
	                     " to " + dir / "set.d/s_4" +
	                     " (2 copies)\n"
	                     "checked 4 copies: 1 good, 3 missing, 0 damaged\n");
}

// run_check on a fixed number of workers, as a tool_entry.
template <int WORKERS>
int
check_on(int argc, char *const argv[], double want, std::FILE *out)
{
	return run_check_on(argc, argv, want, WORKERS, out);
}

// Faults spread over a set of several batches: however many threads read it, the report
// must come in the order of the copies, and the same.
TEST(CheckInOrder, SameReportOnOneWorkerAndOnMany)
{
	scratch_dir dir;
	const std::string sample = dir / "d.bin";
	write_file(sample, pattern(8));
	constexpr int COPIES = 10000;
	double total = 8;
	for (int i = 1; i <= COPIES; ++i)
		total += 8 + static_cast<double>(std::to_string(i).size());
	ASSERT_EQ(run_in_process(run_fill, {sample}, total).status, 0);
	auto name = [&](int i) { return dir / ("d_" + std::to_string(i) + ".bin"); };
	std::string want;
	int missing = 0;
	int damaged = 0;
	for (int i = 1; i <= COPIES; ++i) {
		if (i == 4090) { // a run across the end of the first batch of 4096
			for (; i < 4190; ++i)
				ASSERT_TRUE(remove_path(name(i)));
			ASSERT_TRUE(remove_path(name(4190)));
			want += "missing " + name(4090) + " to " + name(4190) + " (101 copies)\n";
			missing += 101;
		} else if (i % 997 == 1) {
			ASSERT_TRUE(remove_path(name(i)));
			want += "missing " + name(i) + "\n";
			++missing;
		} else if (i % 1231 == 0) {
			std::string bad = pattern(8) + std::to_string(i);
			bad[static_cast<std::size_t>(i % 8)] ^= 1;
			write_file(name(i), bad);
			want += "differs " + name(i) + " at byte " + std::to_string(i % 8) + "\n";
			++damaged;
		}
	}
	want += "checked 10000 copies: " + std::to_string(COPIES - missing - damaged) + " good, " +
	        std::to_string(missing) + " missing, " + std::to_string(damaged) + " damaged\n";
	for (tool_entry entry : {check_on<1>, check_on<3>, check_on<16>, run_check}) {
		run_result r = run_in_process(entry, {sample}, total);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, want);
	}
}

class CheckNotRegular : public Check, public testing::WithParamInterface<const char *>
{
};

// A FIFO would block an ordinary open until its test times out.
TEST_P(CheckNotRegular, CopyIsDamaged)
{
	ASSERT_TRUE(remove_path(dir / "data_5.bin"));
	if (std::string(GetParam()) == "directory") {
		ASSERT_TRUE(make_dir(dir / "data_5.bin"));
	} else {
#ifndef _WIN32
		ASSERT_EQ(mkfifo((dir / "data_5.bin").c_str(), 0666), 0);
#endif
	}
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "error : cannot use " + dir / "data_5.bin" +
	                     ": not a regular file\n"
	                     "checked 12 copies: 11 good, 0 missing, 1 damaged\n");
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Kinds, CheckNotRegular, testing::Values("directory"));
#else
INSTANTIATE_TEST_SUITE_P(Kinds, CheckNotRegular, testing::Values("directory", "fifo"));
#endif

#ifndef _WIN32
// A restore that brings links (git-annex, a tree of symbolic links) has no copy under the
// name, whatever the link leads to: a true copy elsewhere, nothing, or itself.
TEST_F(Check, LinkUnderACopysNameIsNeverFollowed)
{
	ASSERT_TRUE(make_dir(dir / "store"));
	ASSERT_EQ(rename(copy(2).c_str(), (dir / "store/data_2.bin").c_str()), 0);
	ASSERT_EQ(symlink("store/data_2.bin", copy(2).c_str()), 0);
	ASSERT_TRUE(remove_path(copy(5)));
	ASSERT_EQ(symlink("data_5.bin", copy(5).c_str()), 0); // a loop
	ASSERT_TRUE(remove_path(copy(9)));
	ASSERT_EQ(symlink("gone.bin", copy(9).c_str()), 0);
	// The sample itself may be given through a link.
	ASSERT_EQ(symlink("data.bin", (dir / "data_link").c_str()), 0);
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	std::string want;
	for (int i : {2, 5, 9})
		want += "link " + copy(i) + ": a symbolic link, not a copy\n";
	EXPECT_EQ(r.out, want + "checked 12 copies: 9 good, 0 missing, 3 damaged\n");
	ASSERT_EQ(symlink("data.bin", (dir / "via.bin").c_str()), 0);
	for (int i = 1; i <= 12; ++i)
		ASSERT_EQ(
		    rename(copy(i).c_str(), (dir / ("via_" + std::to_string(i) + ".bin")).c_str()),
		    0);
	EXPECT_EQ(run_in_process(run_check, {dir / "via.bin"}, SET_TOTAL).out,
	          "link " + dir / "via_2.bin" + ": a symbolic link, not a copy\nlink " +
	              dir / "via_5.bin" + ": a symbolic link, not a copy\nlink " +
	              dir / "via_9.bin" +
	              ": a symbolic link, not a copy\nchecked 12 copies: 9 good, 0 missing, 3 "
	              "damaged\n");
}
#endif

TEST_F(Check, ExpectsTheCopiesTheTotalNeeds)
{
	// One byte more wanted means one copy more, which was never written.
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL + 1);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "missing " + dir / "data_13.bin" +
	                     "\n"
	                     "checked 13 copies: 12 good, 1 missing, 0 damaged\n");
}

// Names of copies beyond the set: a rerun's leftovers of a smaller sample, or a stray copy
// that a sync which doesn't delete brought back.
TEST_F(Check, NamesBeyondTheSetAreExtra)
{
	for (int i = 13; i <= 17; ++i)
		write_file(copy(i), pattern(300) + std::to_string(i));
	write_file(copy(99999), "x");
	// Past the largest int too: no copy has such an index, but a name can.
	write_file(dir / "data_3000000000.bin", "x");
	write_file(dir / "data_013.bin", "not a copy's name");
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "extra " + copy(13) + " to " + copy(17) + " (5 names)\nextra " +
	                     copy(99999) + "\nextra " + dir / "data_3000000000.bin" +
	                     "\nchecked 12 copies: 12 good, 0 missing, 0 damaged, 7 extra\n");
}

// Damage in the sample alone, checked without an original, shows in every copy at once: the
// sample is to blame, not the copies.
TEST_F(Check, DamageSharedByEveryCopyPointsAtTheSample)
{
	std::string flipped = pattern(300);
	flipped[77] ^= 1;
	write_file(sample, flipped);
	run_result r = run_in_process(run_check, {"-q", sample}, SET_TOTAL);
	EXPECT_EQ(r.out, "checked 12 copies: 0 good, 0 missing, 12 damaged\n");
	r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("differs " + copy(12) +
	                     " at byte 77\nnote : every copy differs at "
	                     "byte 77: the sample " +
	                     sample +
	                     " is likely damaged itself; check against an original: "
	                     "sample_check " +
	                     sample + " ORIGINAL\nchecked 12 copies: 0 good"),
	          std::string::npos)
	    << r.out;
	// Cut short, it also makes more copies expected than were written.
	write_file(sample, pattern(298));
	r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_NE(r.out.find("note : every copy is 2 bytes longer than the sample and its index: "
	                     "the sample " +
	                     sample + " is likely damaged itself"),
	          std::string::npos)
	    << r.out;
	// One damaged copy among good ones is the copy's own fault.
	write_file(sample, pattern(300));
	write_file(copy(4), flipped + "4");
	write_file(copy(5), flipped + "5");
	r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.out.find("note"), std::string::npos) << r.out;
}

TEST_F(Check, SwappedCopiesNameTheIndexTheyHold)
{
	ASSERT_EQ(rename(copy(3).c_str(), (dir / "t").c_str()), 0);
	ASSERT_EQ(rename(copy(4).c_str(), copy(3).c_str()), 0);
	ASSERT_EQ(rename((dir / "t").c_str(), copy(4).c_str()), 0);
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "differs " + copy(3) + " at byte 300: holds copy 4's index\ndiffers " +
	                     copy(4) +
	                     " at byte 300: holds copy 3's index\nchecked 12 copies: 10 good, 0 "
	                     "missing, 2 damaged\n");
}

TEST_F(Check, MissingSampleIsCheckedAgainstTheOriginal)
{
	write_file(dir / "original.bin", pattern(300));
	ASSERT_TRUE(remove_path(sample));
	write_file(copy(6), pattern(300) + "x");
	run_result r = run_in_process(run_check, {sample, dir / "original.bin"}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "missing " + sample + "\ndiffers " + copy(6) +
	                     " at byte 300\nchecked 12 copies: 11 good, 0 missing, 1 damaged; "
	                     "the sample itself is missing\n");
}

// A set stopped early is checked as far as it goes.
TEST_F(Check, CountLimitsTheCopiesChecked)
{
	for (int i = 8; i <= 12; ++i)
		ASSERT_TRUE(remove_path(copy(i)));
	run_result r = run_in_process(run_check, {"-n", "7", sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "checked 7 copies: 7 good, 0 missing, 0 damaged\n");
	r = run_in_process(run_check, {"-q", "-n8", sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "checked 8 copies: 7 good, 1 missing, 0 damaged\n");
	r = run_in_process(run_check, {"-n", "13", sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "error : cannot check 13 copies of " + sample + ": its set has 12\n");
}

TEST(CheckLarge, FindsTheOffsetAcrossReadBlocks)
{
	scratch_dir dir;
	const std::string sample = pattern(3000000); // a copy spans three read blocks
	write_file(dir / "big.bin", sample);
	std::string copy = sample + "1";
	copy[2097153] ^= 0x40;
	write_file(dir / "big_1.bin", copy);
	run_result r = run_in_process(run_check, {dir / "big.bin"}, 6000001);
	EXPECT_EQ(r.status, 1);
	const std::string note = weak_note(dir / "big.bin", 563, 732);
	EXPECT_EQ(r.out, "differs " + dir / "big_1.bin" + " at byte 2097153\n" + note +
	                     "checked 1 copies: 0 good, 0 missing, 1 damaged\n");
	write_file(dir / "big_1.bin", sample + "7");
	r = run_in_process(run_check, {dir / "big.bin"}, 6000001);
	EXPECT_EQ(r.out, "differs " + dir / "big_1.bin" + " at byte 3000000\n" + note +
	                     "checked 1 copies: 0 good, 0 missing, 1 damaged\n");
}

// A large copy is read in byte ranges by several workers at once: its line must still name
// its first difference, whichever range holds it and whichever worker finishes first.
TEST(CheckLarge, FirstDifferenceAcrossRanges)
{
	scratch_dir dir;
	const std::string sample = pattern(9 << 20);
	write_file(dir / "big.bin", sample);
	std::string both = sample + "1";
	both[2000000] ^= 1;
	both[7000000] ^= 1;
	write_file(dir / "big_1.bin", both);
	std::string late = sample + "2";
	late[9000000] ^= 1;
	write_file(dir / "big_2.bin", late);
	write_file(dir / "big_3.bin", sample + "3");
	double total = 4.0 * (9 << 20) + 3;
	const std::string note = weak_note(dir / "big.bin", 2135, 2304);
	for (tool_entry entry : {check_on<1>, check_on<4>, check_on<16>}) {
		run_result r = run_in_process(entry, {dir / "big.bin"}, total);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "differs " + dir / "big_1.bin" + " at byte 2000000\n" +
		                     "differs " + dir / "big_2.bin" + " at byte 9000000\n" + note +
		                     "checked 3 copies: 1 good, 0 missing, 2 damaged\n");
		// Read from the storage, in ranges that a handle bypassing the cache must read
		// aligned.
		r = run_in_process(entry, {"-d", dir / "big.bin"}, total);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "differs " + dir / "big_1.bin" + " at byte 2000000\n" +
		                     "differs " + dir / "big_2.bin" + " at byte 9000000\n" + note +
		                     "checked 3 copies: 1 good, 0 missing, 2 damaged\n");
	}
}

// A large sample is read a stripe at a time as the copies are: with no copy to read, its
// note still weighs every block; a sample that shrinks while it is read is no reference,
// and nothing read against it has a verdict.
TEST(CheckLarge, SampleReadInStripes)
{
	scratch_dir dir;
	const std::string sample = pattern(9 << 20);
	write_file(dir / "big.bin", sample);
	double total = 4.0 * (9 << 20) + 3;
	const std::string note = weak_note(dir / "big.bin", 2135, 2304);
	run_result r = run_in_process(run_check, {dir / "big.bin"}, total);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "missing " + dir / "big_1.bin" + " to " + dir / "big_3.bin" +
	                     " (3 copies)\n" + note +
	                     "checked 3 copies: 0 good, 3 missing, 0 damaged\n");
	for (int i = 1; i <= 3; ++i)
		write_file(dir / ("big_" + std::to_string(i) + ".bin"), sample + std::to_string(i));
	step_hook shrink = [&](long long) { ASSERT_TRUE(resize(dir / "big.bin", 5 << 20)); };
	// One worker, that reads the stripes in order: it meets the end first in the second.
	r = run_in_process(with_hook(run_check_with, shrink), {"-j", "1", dir / "big.bin"}, total);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "error : expect read 9437184 bytes, but only read 5242880 bytes\n"
	                 "ferror = 0\n");
}

// Each wrong command line is named by its fault, the option and the value at fault, and
// points to the help.
TEST(CheckUsage, WrongUsageSaysWhatIsWrong)
{
	scratch_dir dir;
	write_file(dir / "s", "abc");
	const std::string s = dir / "s";
	const struct {
		std::vector<std::string> args;
		std::string line;
	} cases[] = {
	    {{}, "no SAMPLE given"},
	    {{"-q"}, "no SAMPLE given"},
	    {{"-j"}, "-j wants a count from 1 to 1024; none was given"},
	    {{"-qj"}, "-j wants a count from 1 to 1024; none was given"},
	    {{"-j", s}, "-j wants a count from 1 to 1024: " + s},
	    {{"-j", "0", s}, "-j wants a count from 1 to 1024: 0"},
	    {{"-j0", s}, "-j wants a count from 1 to 1024: 0"},
	    {{"-jx", s}, "-j wants a count from 1 to 1024: x"},
	    {{"-j", "-2", s}, "-j wants a count from 1 to 1024: -2"},
	    {{"-j", "1025", s}, "-j wants a count from 1 to 1024: 1025"},
	    {{"-j", "2x", s}, "-j wants a count from 1 to 1024: 2x"},
	    {{"-j", " 2", s}, "-j wants a count from 1 to 1024:  2"},
	    {{"-j", "+2", s}, "-j wants a count from 1 to 1024: +2"},
	    {{"-j", "", s}, "-j wants a count from 1 to 1024: "},
	    {{"-n", "0", s}, "-n wants a count from 1 to 2147483647: 0"},
	    {{"-n", "x", s}, "-n wants a count from 1 to 2147483647: x"},
	    {{"-n", "2147483648", s}, "-n wants a count from 1 to 2147483647: 2147483648"},
	    {{"-x", s}, "unknown option -x"},
	    {{"-qx", s}, "unknown option -x"},
	    {{s, "-x"}, "unknown option -x"},
	    {{"--jobs", "4", s}, "unknown option --jobs"},
	    {{"--jobs=4", s}, "unknown option --jobs=4"},
	    {{"--quiet", s}, "unknown option --quiet"},
	    {{"-j", "2", s, s, s}, "unexpected argument " + s},
	    {{s, s, "--", "-q"}, "unexpected argument -q"},
	};
	for (const auto &c : cases) {
		run_result r = run_in_process(run_check, c.args, SET_TOTAL);
		EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
		EXPECT_EQ(r.out, "error : " + c.line + "\nTry 'sample_check --help'.\n")
		    << testing::PrintToString(c.args);
	}
}

TEST(CheckUsage, UnreadableSampleOrOriginalGivesTwo)
{
	scratch_dir dir;
	write_file(dir / "s", "abc");
	const std::string s = dir / "s";
	run_result r = run_in_process(run_check, {dir / "none.bin"}, SET_TOTAL);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out,
	          "error : cannot open " + dir / "none.bin" + ": " + std::strerror(ENOENT) + "\n");
	r = run_in_process(run_check, {dir.path}, SET_TOTAL);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "error : cannot use " + dir.path + ": not a regular file\n");
	r = run_in_process(run_check, {s, dir / "none.bin"}, SET_TOTAL);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out,
	          "error : cannot open " + dir / "none.bin" + ": " + std::strerror(ENOENT) + "\n");
}

// Options grouped or apart, before the sample or after it, give the same check; "--" ends
// them, and --help ends the parse wherever it stands.
TEST_F(Check, OptionsMayBeGroupedAndStandAnywhereBeforeTheirEnd)
{
	ASSERT_TRUE(remove_path(copy(8)));
	const std::string quiet_seven = "checked 7 copies: 7 good, 0 missing, 0 damaged\n";
	const std::string full = "missing " + copy(8) +
	                         "\nchecked 12 copies: 11 good, 1 missing, "
	                         "0 damaged\n";
	const struct {
		std::vector<std::string> args;
		int status;
		std::string out;
	} cases[] = {
	    {{"-q", "-n", "7", sample}, 0, quiet_seven},
	    {{"-qn7", sample}, 0, quiet_seven},
	    {{"-qn", "7", sample}, 0, quiet_seven},
	    {{sample, "-n7", "-q"}, 0, quiet_seven},
	    {{"-d", "-qj2", "-n", "7", sample}, 0, quiet_seven},
	    {{"-j1", "--", sample}, 1, full},
	    {{"-j3", sample, "--", sample}, 1, full}, // the original: the sample itself
	};
	for (const auto &c : cases) {
		run_result r = run_in_process(run_check, c.args, SET_TOTAL);
		EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
		EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
	}
	// -h as --help, alone or in a group, before whatever follows it.
	for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
	         {sample, "-q", "--help", "-x"}, {"-h", sample}, {"-qh", "-x"}}) {
		run_result r = run_in_process(run_check, args, SET_TOTAL);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(
		    r.out.rfind("usage: sample_check [-dqv] [-j N] [-n N] [--] SAMPLE [ORIGINAL]\n",
		                0),
		    0u)
		    << r.out;
		EXPECT_NE(r.out.find("\n  -h, --help  print this help and exit\n"),
		          std::string::npos)
		    << r.out;
	}
}

// -v ends the report with the bytes read (the sample's, the good copies' whole, the damaged
// ones' up to their first difference) and the rate, after the summary, with -q too.
TEST_F(Check, VerboseEndsWithTheBytesReadAndTheRate)
{
	const std::regex whole("checked 12 copies: 12 good, 0 missing, 0 damaged\n"
	                       "read 3915 bytes in [0-9]+\\.[0-9]{2} s, [0-9.]+ MB/s\n");
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{{"-v", sample}, {"-qv", sample}}) {
		run_result r = run_in_process(run_check, args, SET_TOTAL);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(std::regex_match(r.out, whole)) << r.out;
	}
	ASSERT_TRUE(remove_path(copy(2)));
	std::string changed = pattern(300) + "4";
	changed[10] ^= 1;
	write_file(copy(4), changed);
	run_result r = run_in_process(run_check, {"-v", "-q", sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(
	    std::regex_match(r.out, std::regex("checked 12 copies: 10 good, 1 missing, 1 "
	                                       "damaged\nread 3323 bytes in [0-9]+\\.[0-9]{2} "
	                                       "s, [0-9.]+ MB/s\n")))
	    << r.out;
}

TEST_F(Check, WorkerCountFromTheCommandLineGivesTheSameReport)
{
	ASSERT_TRUE(remove_path(dir / "data_7.bin"));
	const std::string want = "missing " + dir / "data_7.bin" +
	                         "\nchecked 12 copies: 11 good, 1 missing, 0 damaged\n";
	for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
	         {sample}, {"-j", "1", sample}, {"-j3", sample}, {"-j", "64", sample}}) {
		run_result r = run_in_process(run_check, args, SET_TOTAL);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, want) << testing::PrintToString(args);
	}
}

// Damage that a deduplicating store shares among all its files hits the sample as well as
// the copies: only an original kept aside shows it.
struct original_case {
	const char *name;
	bool sample_damaged;
	bool copies_damaged;
	const char *sample_line; // empty when the sample is good
	int damaged_copies;
};

class CheckOriginal : public Check, public testing::WithParamInterface<original_case>
{
};

TEST_P(CheckOriginal, FindsDamageInTheSampleAndTheCopies)
{
	const original_case &c = GetParam();
	write_file(dir / "original.bin", pattern(300));
	auto spoil = [](const std::string &path) {
		std::string bytes = read_file(path);
		bytes[100] = 'X';
		write_file(path, bytes);
	};
	if (c.sample_damaged)
		spoil(sample);
	if (c.copies_damaged)
		for (int i = 1; i <= 12; ++i)
			spoil(dir / ("data_" + std::to_string(i) + ".bin"));
	run_result r = run_in_process(run_check, {sample, dir / "original.bin"}, SET_TOTAL);
	std::string want = c.sample_line[0] != '\0' ? "differs " + sample + " at byte 100\n" : "";
	for (int i = 1; i <= c.damaged_copies; ++i)
		want +=
		    "differs " + dir / ("data_" + std::to_string(i) + ".bin") + " at byte 100\n";
	want += "checked 12 copies: " + std::to_string(12 - c.damaged_copies) +
	        " good, 0 missing, " + std::to_string(c.damaged_copies) + " damaged" +
	        (c.sample_damaged ? "; the sample itself is damaged" : "") + "\n";
	EXPECT_EQ(r.out, want);
	EXPECT_EQ(r.status, c.sample_damaged || c.copies_damaged ? 1 : 0);
	// Without the original, damage shared by all is invisible, as it always was.
	if (c.sample_damaged && c.copies_damaged) {
		EXPECT_EQ(run_in_process(run_check, {sample}, SET_TOTAL).status, 0);
	}
}

INSTANTIATE_TEST_SUITE_P(Where, CheckOriginal,
                         testing::Values(original_case{"none", false, false, "", 0},
                                         original_case{"sample", true, false, "x", 0},
                                         original_case{"copies", false, true, "", 12},
                                         original_case{"both", true, true, "x", 12}),
                         [](const testing::TestParamInfo<original_case> &p) {
	                         return std::string(p.param.name);
                         });

TEST_F(Check, SampleOfAnotherSizeThanTheOriginalIsDamaged)
{
	write_file(dir / "original.bin", pattern(300));
	write_file(sample, pattern(299));
	run_result r = run_in_process(run_check, {sample, dir / "original.bin"}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "size " + sample +
	                     ": expected 300, found 299\n"
	                     "checked 12 copies: 12 good, 0 missing, 0 damaged; the sample itself "
	                     "is damaged\n");
}

// Below about 32 bytes a sample makes more copies than a listing of indices could answer
// for; the absent ones still cost no probe each.
// A sample most of whose blocks of 4 KiB are zeros or repeats gets one note, before the
// summary: its copies can't show a block in the wrong place.  More than half is too many;
// a part block at the end, and a sample under one block, are no sign.
TEST(CheckWeakSample, NoteWhereMostBlocksAreZerosOrRepeats)
{
	std::mt19937_64 random(36);
	auto noise = [&random](std::size_t n) {
		std::string s(n, '\0');
		for (char &c : s)
			c = static_cast<char>(random());
		return s;
	};
	auto times = [](const std::string &s, int n) {
		std::string all;
		for (int i = 0; i < n; ++i)
			all += s;
		return all;
	};
	const std::string zeros(4096, '\0');
	const struct {
		const char *what;
		std::string sample;
		long long repeats; // -1: no note
	} cases[] = {
	    {"zeros", times(zeros, 16), 16},
	    {"one block again and again", times(noise(4096), 16), 15},
	    {"half of its blocks repeats", times(noise(8 * 4096), 2), -1},
	    {"nine zero blocks of sixteen", noise(7 * 4096) + times(zeros, 9), 9},
	    {"one zero block of sixteen", noise(15 * 4096) + zeros, -1},
	    {"random, a part block of zeros at the end", noise(16 * 4096) + zeros.substr(100), -1},
	    {"zeros under one block", zeros.substr(1000), -1},
	};
	for (const auto &c : cases) {
		scratch_dir dir;
		const std::string sample = dir / "s.bin";
		write_file(sample, c.sample);
		double total = 2.0 * static_cast<double>(c.sample.size()) + 1;
		ASSERT_EQ(run_in_process(run_fill, {sample}, total).status, 0) << c.what;
		const std::string summary = "checked 1 copies: 1 good, 0 missing, 0 damaged\n";
		run_result r = run_in_process(run_check, {sample}, total);
		EXPECT_EQ(r.status, 0) << c.what;
		EXPECT_EQ(r.out, (c.repeats < 0
		                      ? ""
		                      : weak_note(sample, c.repeats,
		                                  static_cast<long long>(c.sample.size() / 4096))) +
		                     summary)
		    << c.what;
		// -q: the summary alone.
		EXPECT_EQ(run_in_process(run_check, {"-q", sample}, total).out, summary) << c.what;
	}
}

TEST(CheckTiny, EmptySetOfATinySampleIsOneLine)
{
	scratch_dir dir;
	write_file(dir / "t.bin", "abc");
	run_result r = run_in_process(run_check, {dir / "t.bin"}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "missing " + dir / "t_1.bin" + " to " + dir / "t_456651685.bin" +
	                     " (456651685 copies)\n"
	                     "checked 456651685 copies: 0 good, 456651685 missing, 0 damaged\n");
}

#ifndef _WIN32
// A stop signal ends the check between two copies: the lines of the copies read so far, the
// interruption line and their summary, and then the process, as killed by the signal.  One
// worker reads the groups of copies in order; the signal comes as one is about to be read.
TEST_F(Check, StopSignalEndsTheCheckWithTheReportSoFar)
{
	static_assert(GROUP_MAX == 8, "the second group is copies 10 to 12");
	ASSERT_TRUE(remove_path(copy(2)));
	ASSERT_TRUE(resize(copy(3), 300));
	write_file(dir / "data_13.bin", "x");
	const std::string lines = "missing " + copy(2) + "\nsize " + copy(3) +
	                          ": expected 301, found 300\nextra " + dir / "data_13.bin" + "\n";
	// Those not reached are of the set, or of the copies -n asks for.
	const struct {
		int sig;
		std::vector<std::string> options;
		long long at; // the first copy of the group the signal comes before
		std::string out;
	} cases[] = {
	    {SIGINT,
	     {"-j1"},
	     10,
	     lines + "error : interrupted by SIGINT\nchecked 9 copies: 7 good, 1 missing, 1 "
	             "damaged, 1 extra, 3 not reached\n"},
	    {SIGTERM,
	     {"-j1", "-q"},
	     1,
	     "error : interrupted by SIGTERM\nchecked 0 copies: 0 good, 0 missing, 0 damaged, 1 "
	     "extra, 12 not reached\n"},
	    {SIGHUP,
	     {"-j1", "-n", "11"},
	     10,
	     lines + "error : interrupted by SIGHUP\nchecked 9 copies: 7 good, 1 missing, 1 "
	             "damaged, 1 extra, 2 not reached\n"},
	};
	for (const auto &c : cases) {
		std::vector<std::string> args = {"sample_check"};
		args.insert(args.end(), c.options.begin(), c.options.end());
		args.push_back(sample);
		run_result r = run_forked([&] {
			std::vector<char *> argv;
			for (std::string &a : args)
				argv.push_back(a.data());
			argv.push_back(nullptr);
			return check_main_with(static_cast<int>(args.size()), argv.data(),
			                       SET_TOTAL, [&c](long long index) {
				                       if (index == c.at)
					                       (void)raise(c.sig);
			                       });
		});
		EXPECT_EQ(r.status, 128 + c.sig) << strsignal(c.sig);
		EXPECT_EQ(r.out, c.out) << strsignal(c.sig);
	}
}
#endif

} // namespace
