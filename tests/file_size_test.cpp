#include <cstdio>
#include <gtest/gtest.h>

#include "file_size.h"
#include "scratch.h"

namespace
{

TEST(FileSize, NoStreamAndEmptyFileGiveZero)
{
	EXPECT_EQ(get_file_size(nullptr), 0);
	scratch_dir dir;
	write_file(dir / "empty", "");
	std::FILE *f = std::fopen((dir / "empty").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(get_file_size(f), 0);
	std::fclose(f);
}

TEST(FileSize, ComesBackAtTheStartFromMidFile)
{
	scratch_dir dir;
	write_file(dir / "f", "abcdefghij");
	std::FILE *f = std::fopen((dir / "f").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	ASSERT_EQ(std::fseek(f, 4, SEEK_SET), 0);
	ASSERT_EQ(std::fgetc(f), 'e');
	EXPECT_EQ(get_file_size(f), 10);
	EXPECT_EQ(std::fgetc(f), 'a');
	std::fclose(f);
}

TEST(FileSize, ShowsLengthsBeyondTheSampleLimit)
{
	scratch_dir dir;
	write_file(dir / "big", "");
	const long long three_gib = 3LL << 30;
	ASSERT_TRUE(resize(dir / "big", three_gib)); // sparse: takes no space
	std::FILE *f = std::fopen((dir / "big").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(get_file_size(f), three_gib);
	std::fclose(f);
}

} // namespace
