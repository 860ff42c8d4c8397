#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "copy_name.h"

namespace
{

struct name_case {
	const char *source;
	int index;
	const char *name;
};

void
PrintTo(const name_case &c, std::ostream *os)
{
	*os << c.source << " #" << c.index;
}

class CopyName : public testing::TestWithParam<name_case>
{
};

TEST_P(CopyName, PutsTheIndexBeforeTheLastDot)
{
	const name_case &c = GetParam();
	char dest[NAME_BUFFER_SIZE];
	ASSERT_EQ(make_copy_name(c.source, dest, sizeof dest, c.index), 0);
	EXPECT_STREQ(dest, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyName,
    testing::Values(
        name_case{"data.bin", 1, "data_1.bin"}, name_case{"data.bin", 10, "data_10.bin"},
        name_case{"archive.tar.gz", 3, "archive.tar_3.gz"}, name_case{"sample", 1, "sample_1"},
        name_case{".profile", 2, "_2.profile"}, name_case{"file.", 1, "file_1."},
        name_case{"tests.old/sample", 1, "tests.old/sample_1"}, name_case{"./data", 1, "./data_1"},
        name_case{"../data", 1, "../data_1"}, name_case{"a.b/c", 4, "a.b/c_4"},
        name_case{"/home/first.last/.x.y", 5, "/home/first.last/.x_5.y"},
        name_case{"dir/data.bin", 2147483647, "dir/data_2147483647.bin"},
        name_case{"data.bin", -3, "data_-3.bin"}, name_case{"x", INT_MIN, "x_-2147483648"}));

// The split point with each system's separators, so that both are tried on either.
TEST(IndexPosition, OnlyTheFileNamesDotCounts)
{
	const struct {
		const char *path;
		const char *separators;
		std::size_t at;
	} cases[] = {
	    {"data.bin", "/", 4},
	    {"dir.d/data", "/", 10},
	    {"dir.d/", "/", 6},
	    {"C:\\set.old\\data", "/\\:", 15},
	    {"C:\\set.old\\data.bin", "/\\:", 15},
	    {"C:data.bin", "/\\:", 6},
	    {"C:.x", "/\\:", 2},
	    {"a.b\\c", "/\\:", 5},
	    // A backslash is no separator on POSIX: it is part of the file name.
	    {"a.b\\c", "/", 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(index_position(c.path, c.separators), c.at)
		    << c.path << " " << c.separators;
}

TEST(CopyNameCapacity, FitsExactlyOrFailsWithoutCutting)
{
	char dest[16];
	std::memset(dest, 'x', sizeof dest);
	// "data_1.bin" is 10 bytes, 11 with its terminator.
	ASSERT_EQ(make_copy_name("data.bin", dest, 11, 1), 0);
	EXPECT_STREQ(dest, "data_1.bin");

	std::memset(dest, 'x', sizeof dest);
	errno = 0;
	EXPECT_EQ(make_copy_name("data.bin", dest, 10, 1), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);
	EXPECT_STREQ(dest, "") << "a cut name could be another file's";
}

TEST(CopyNameCapacity, CountsEveryDigitOfTheIndex)
{
	std::string source(NAME_BUFFER_SIZE - 3, 'a'); // plus "_N" and the terminator: full
	char dest[NAME_BUFFER_SIZE];
	EXPECT_EQ(make_copy_name(source.c_str(), dest, sizeof dest, 9), 0);
	EXPECT_EQ(std::strlen(dest), NAME_BUFFER_SIZE - 1);
	EXPECT_EQ(make_copy_name(source.c_str(), dest, sizeof dest, 10), -1);
}

// The temporaries' names: made from random bytes as [0-9a-z], and read back to their copy's
// name and tag; nothing else reads as one.
TEST(TempName, IsMadeAndReadBack)
{
	const unsigned char random[TEMP_RANDOM_LEN] = {0, 9, 10, 35, 36, 255, 100, 200};
	char name[NAME_BUFFER_SIZE];
	ASSERT_EQ(make_temp_name("data_7.bin", random, FILL_TAG, name, sizeof name), 0);
	EXPECT_STREQ(name, ".data_7.bin.09az03sk.fill");
	const char *tag = nullptr;
	EXPECT_EQ(temp_name_of(name, &tag), std::strlen("data_7.bin"));
	EXPECT_EQ(tag, FILL_TAG);
	ASSERT_EQ(make_temp_name("d_1", random, CLEAN_TAG, name, sizeof name), 0);
	EXPECT_EQ(std::strlen(name), 3 + TEMP_NAME_EXTRA);
	EXPECT_EQ(temp_name_of(name, &tag), 3u);
	EXPECT_EQ(tag, CLEAN_TAG);
	// Exactly as long as the capacity allows, terminator included, or refused whole.
	EXPECT_EQ(make_temp_name("d_1", random, CLEAN_TAG, name, 3 + TEMP_NAME_EXTRA + 1), 0);
	EXPECT_EQ(make_temp_name("d_1", random, CLEAN_TAG, name, 3 + TEMP_NAME_EXTRA), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);
	EXPECT_STREQ(name, "");
	for (const char *other :
	     {"data_7.bin", ".data_7.bin", ".data_7.bin.k3j9x2qa", ".data_7.bin.K3J9X2QA.fill",
	      ".data_7.bin.k3j9x2q.fill", ".data_7.bin-k3j9x2qa.fill", ".data_7.bin.k3j9x2qa.fills",
	      "..k3j9x2qa.fill", ".x.k3j9x2qa.clean", ".data_7.bin.k3j9x2qa.Fill"})
		EXPECT_EQ(temp_name_of(other, &tag), 0u) << other;
}

} // namespace
