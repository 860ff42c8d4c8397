/*
 * Pins down what get_file_size returns for a null stream, an empty file, a partly read one, a 3
 * GiB one and a pipe, and where it leaves the read position.
 */
#include <cerrno>
#include <cstdio>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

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
	// The next read would have given 'f' at offset 5, so 'a' shows a rewind, not a restored
	// position.
	EXPECT_EQ(std::fgetc(f), 'a');
	std::fclose(f);
}

TEST(FileSize, ShowsLengthsBeyondTheSampleLimit)
{
	scratch_dir dir;
	write_file(dir / "big", "");
	// 3221225472, past the 2147483647 a signed 32-bit length can hold; LL keeps the shift itself
	// from overflowing int.
	const long long three_gib = 3LL << 30;
	ASSERT_TRUE(resize(dir / "big", three_gib)); // sparse: takes no space
	std::FILE *f = std::fopen((dir / "big").c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(get_file_size(f), three_gib);
	std::fclose(f);
}

#ifndef _WIN32
TEST(FileSize, StreamThatCantSeekGivesMinusOne)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	ASSERT_EQ(write(fds[1], "abc", 3), 3);
	std::FILE *f = fdopen(fds[0], "rb");
	ASSERT_NE(f, nullptr);
	errno = 0;
	EXPECT_EQ(get_file_size(f), -1);
	EXPECT_EQ(errno, ESPIPE);
	// Closes fds[0] too, which the stream owns since fdopen, so only the write end remains.
	std::fclose(f);
	close(fds[1]);
}
#endif

} // namespace
