#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#ifndef _WIN32
#include <unistd.h>
#endif
#include <vector>

#include "clean.h"
#include "fill.h"
#include "in_process.h"
#include "scratch.h"
#include "small_set.h"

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
	kept += "kept " + copy(6) + ": not a regular file\n" + "kept " + copy(7) +
	        ": not a regular file\n";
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
		EXPECT_EQ(r.out, failed + "removed 2 copies, 0 absent, 0 kept\n");
	else
		EXPECT_NE(r.out.find("removed 0 copies, 0 absent, 0 kept\n"), std::string::npos);
	EXPECT_TRUE(exists(sub + "/d_2.bin"));
}

TEST(CleanUsage, WrongUsageAndUnreadableSampleGiveTwo)
{
	scratch_dir dir;
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{{}, {"a", "b"}}) {
		run_result r = run_in_process(run_clean, args, SET_TOTAL);
		EXPECT_EQ(r.status, 2);
		EXPECT_EQ(r.out, "usage: sample_clean SAMPLE\n");
	}
	run_result r = run_in_process(run_clean, {dir / "none.bin"}, SET_TOTAL);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out,
	          "error : cannot open " + dir / "none.bin" + ": " + std::strerror(ENOENT) + "\n");
}

} // namespace
