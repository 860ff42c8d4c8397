#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "copy_name.h"

namespace
{

// make_copy_name for the sample at source, taken apart here.
int
name_of(const char *source, char *dest, std::size_t capacity, long long index)
{
	sample_name n;
	parse_sample_name(source, n);
	return make_copy_name(n, dest, capacity, index);
}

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
	ASSERT_EQ(name_of(c.source, dest, sizeof dest, c.index), 0);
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
	ASSERT_EQ(name_of("data.bin", dest, 11, 1), 0);
	EXPECT_STREQ(dest, "data_1.bin");

	std::memset(dest, 'x', sizeof dest);
	errno = 0;
	EXPECT_EQ(name_of("data.bin", dest, 10, 1), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);
	EXPECT_STREQ(dest, "") << "a cut name could be another file's";
}

TEST(CopyNameCapacity, CountsEveryDigitOfTheIndex)
{
	std::string source(NAME_BUFFER_SIZE - 3, 'a'); // plus "_N" and the terminator: full
	char dest[NAME_BUFFER_SIZE];
	EXPECT_EQ(name_of(source.c_str(), dest, sizeof dest, 9), 0);
	EXPECT_EQ(std::strlen(dest), NAME_BUFFER_SIZE - 1);
	EXPECT_EQ(name_of(source.c_str(), dest, sizeof dest, 10), -1);
}

} // namespace
