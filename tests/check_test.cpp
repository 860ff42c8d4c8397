#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "copy_sequence.h"
#include "fill.h"
#include "in_process.h"
#include "scratch.h"

namespace
{

// A set of twelve copies of a 300-byte sample: 300 + 9 * 301 + 3 * 302 = 3915 bytes.
constexpr double SET_TOTAL = 3915;

class Check : public testing::Test
{
      protected:
	void SetUp() override
	{
		write_file(dir / "data.bin", pattern(300));
		ASSERT_EQ(run_in_process(run_fill, {sample}, SET_TOTAL).status, 0);
	}

	scratch_dir dir;
	std::string sample = dir / "data.bin";
};

TEST_F(Check, CompleteSetIsGood)
{
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "checked 12 copies: 12 good, 0 missing, 0 damaged\n");
}

TEST_F(Check, ReportsEachFaultOnItsLine)
{
	ASSERT_EQ(unlink((dir / "data_2.bin").c_str()), 0);
	ASSERT_EQ(truncate((dir / "data_3.bin").c_str(), 300), 0); // index text cut off
	std::string changed = pattern(300) + "4";
	changed[123] ^= 1;
	write_file(dir / "data_4.bin", changed);
	write_file(dir / "data_11.bin", pattern(300) + "11" + "x");
	std::string tail = pattern(300) + "12";
	tail[301] = '3'; // the last digit of the index
	write_file(dir / "data_12.bin", tail);
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "missing " + dir / "data_2.bin" + "\n" + "size " + dir / "data_3.bin" +
	                     ": expected 301, found 300\n" + "differs " + dir / "data_4.bin" +
	                     " at byte 123\n" + "size " + dir / "data_11.bin" +
	                     ": expected 302, found 303\n" + "differs " + dir / "data_12.bin" +
	                     " at byte 301\n" +
	                     "checked 12 copies: 7 good, 1 missing, 4 damaged\n");
}

class CheckNotRegular : public Check, public testing::WithParamInterface<const char *>
{
};

// A FIFO would block an ordinary open until its test times out.
TEST_P(CheckNotRegular, CopyIsDamaged)
{
	ASSERT_EQ(unlink((dir / "data_5.bin").c_str()), 0);
	if (std::string(GetParam()) == "directory")
		ASSERT_EQ(mkdir((dir / "data_5.bin").c_str(), 0777), 0);
	else
		ASSERT_EQ(mkfifo((dir / "data_5.bin").c_str(), 0666), 0);
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "error : cannot use " + dir / "data_5.bin" +
	                     ": not a regular file\n"
	                     "checked 12 copies: 11 good, 0 missing, 1 damaged\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, CheckNotRegular, testing::Values("directory", "fifo"));

TEST_F(Check, ExpectsTheCopiesTheTotalNeeds)
{
	// One byte more wanted means one copy more, which was never written.
	run_result r = run_in_process(run_check, {sample}, SET_TOTAL + 1);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "missing " + dir / "data_13.bin" +
	                     "\n"
	                     "checked 13 copies: 12 good, 1 missing, 0 damaged\n");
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
	EXPECT_EQ(r.out, "differs " + dir / "big_1.bin" +
	                     " at byte 2097153\n"
	                     "checked 1 copies: 0 good, 0 missing, 1 damaged\n");
	write_file(dir / "big_1.bin", sample + "7");
	r = run_in_process(run_check, {dir / "big.bin"}, 6000001);
	EXPECT_EQ(r.out, "differs " + dir / "big_1.bin" +
	                     " at byte 3000000\n"
	                     "checked 1 copies: 0 good, 0 missing, 1 damaged\n");
}

TEST(CheckUsage, WrongUsageAndUnreadableSampleGiveTwo)
{
	scratch_dir dir;
	EXPECT_EQ(run_in_process(run_check, {}, SET_TOTAL).out, "usage: sample_check SAMPLE\n");
	EXPECT_EQ(run_in_process(run_check, {}, SET_TOTAL).status, 2);
	EXPECT_EQ(run_in_process(run_check, {"a", "b"}, SET_TOTAL).status, 2);
	run_result r = run_in_process(run_check, {dir / "none.bin"}, SET_TOTAL);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out,
	          "error : cannot open " + dir / "none.bin" + ": No such file or directory\n");
	r = run_in_process(run_check, {dir.path}, SET_TOTAL);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, "error : cannot use " + dir.path + ": not a regular file\n");
}

} // namespace
