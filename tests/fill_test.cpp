#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

#include "copy_sequence.h"
#include "fill.h"
#include "in_process.h"
#include "scratch.h"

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

TEST(Fill, OverwritesAnUnrelatedFileBearingACopyName)
{
	scratch_dir dir;
	const std::string sample = pattern(100);
	write_file(dir / "data.bin", sample);
	write_file(dir / "data_1.bin", std::string(5000, 'z'));
	write_file(dir / "other", "unrelated");
#ifndef _WIN32
	// Followed, as the stream would follow it (Windows' runtime makes no symbolic links).
	std::error_code ec;
	std::filesystem::create_symlink(dir / "other", dir / "data_2.bin", ec);
	ASSERT_FALSE(ec) << ec.message();
#endif
	run_result r = run({dir / "data.bin"}, 302);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dir / "data_1.bin"), sample + "1");
#ifndef _WIN32
	EXPECT_EQ(read_file(dir / "other"), sample + "2");
#else
	EXPECT_EQ(read_file(dir / "data_2.bin"), sample + "2");
#endif
	EXPECT_EQ(r.out, "sample file size = 100\n"
	                 "processing 1, size 201 / 302\n"
	                 "processing 2, size 302 / 302\n");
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

TEST(Fill, CopyInAMissingDirectoryStopsTheRun)
{
	scratch_dir dir;
	ASSERT_TRUE(make_dir(dir / "set.d"));
	ASSERT_TRUE(make_dir(dir / "set_1.d"));
	write_file(dir / "set.d/s", "abc");
	// The name splits at the directory's dot: copy 1 lands in set_1.d, copy 2 has no place.
	run_result r = run({dir / "set.d/s"}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 3\n"
	                 "processing 1, size 7 / 5368709120\n"
	                 "error wp\n"
	                 "error : cannot create " +
	                     dir / "set_2.d/s" + ": No such file or directory\n");
	EXPECT_EQ(read_file(dir / "set_1.d/s"), "abc1");
}

// Windows opens no path beyond 260 bytes through the calls that take UTF-8, so there the
// sample itself can't have such a name.
#ifndef _WIN32
TEST(Fill, NameTooLongForTheBufferStopsTheRun)
{
	scratch_dir dir;
	// Pad the sample's path to 997 bytes, so "_N" fits for one digit and not for two.
	std::string path = dir.path;
	while (path.size() + 1 + 200 + 4 < 997) {
		path += "/" + std::string(200, 'd');
		ASSERT_TRUE(make_dir(path));
	}
	path += "/" + std::string(997 - path.size() - 5, 'f') + ".bin";
	ASSERT_EQ(path.size(), 997u);
	write_file(path, "x");
	run_result r = run({path}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.out.find("processing 9, size 19 / 5368709120\n"
	                     "error : cannot name copy 10 of " +
	                     path + ": File name too long\n"),
	          std::string::npos);
}
#endif

TEST(Fill, MissingSampleReportsZeroSizeAndTheReason)
{
	scratch_dir dir;
	run_result r = run({dir / "none.bin", "ignored", "too"}, WANT_SIZE);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 0\n"
	                 "error : cannot open " +
	                     dir / "none.bin" + ": No such file or directory\n");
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
