// A 1 GiB sample with the real 5 GiB total: four copies, the last one 4 bytes past the total,
// which sample_check then finds good, and finds every fault in once damaged.  Writes 5 GiB, so it
// carries the label "slow" and skips where the disk has no room.
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "scratch.h"
#include "tool_runner.h"

namespace
{

constexpr std::size_t GIB = std::size_t{1} << 30;
constexpr std::size_t CHUNK = std::size_t{1} << 20;

// Fills buf with the next bytes of a xorshift stream, so that no two chunks of the sample
// look alike and a copy shifted or spliced at any offset is caught.
void
fill_random(std::vector<char> &buf, std::uint64_t &state)
{
	for (std::size_t i = 0; i < buf.size(); i += 8) {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		for (std::size_t b = 0; b < 8; ++b)
			buf[i + b] = static_cast<char>(state >> (8 * b));
	}
}

// Returns whether path holds exactly the sample stream followed by tail.
bool
holds_sample_then(const std::string &path, const std::string &tail)
{
	std::FILE *f = std::fopen(path.c_str(), "rb");
	if (f == nullptr)
		return false;
	std::vector<char> want(CHUNK);
	std::vector<char> got(CHUNK);
	std::uint64_t state = 88172645463325252u;
	bool same = true;
	for (std::size_t done = 0; same && done < GIB; done += CHUNK) {
		fill_random(want, state);
		same = std::fread(got.data(), 1, CHUNK, f) == CHUNK && got == want;
	}
	std::string rest(tail.size() + 1, '\0');
	same = same && std::fread(rest.data(), 1, rest.size(), f) == tail.size() &&
	       rest.substr(0, tail.size()) == tail;
	std::fclose(f);
	return same;
}

TEST(WorkedExample, OneGiBSampleGivesFourCopies)
{
	scratch_dir dir;
	struct statvfs fs {
	};
	ASSERT_EQ(statvfs(dir.path.c_str(), &fs), 0);
	double free_gib = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize) /
	                  static_cast<double>(GIB);
	if (free_gib < 6)
		GTEST_SKIP() << "needs 6 GiB free in " << dir.path << ", has " << free_gib
		             << " GiB";

	std::FILE *f = std::fopen((dir / "data.bin").c_str(), "wb");
	ASSERT_NE(f, nullptr);
	std::vector<char> buf(CHUNK);
	std::uint64_t state = 88172645463325252u;
	for (std::size_t done = 0; done < GIB; done += CHUNK) {
		fill_random(buf, state);
		ASSERT_EQ(std::fwrite(buf.data(), 1, CHUNK, f), CHUNK);
	}
	ASSERT_EQ(std::fclose(f), 0);

	tool_result r = run_tool({"data.bin"}, dir.path, "\n", {}, 0);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "sample file size = 1073741824\n"
	                 "processing 1, size 2147483649 / 5368709120\n"
	                 "processing 2, size 3221225474 / 5368709120\n"
	                 "processing 3, size 4294967299 / 5368709120\n"
	                 "processing 4, size 5368709124 / 5368709120\n");
	for (int i = 1; i <= 4; ++i) {
		std::string name = "data_" + std::to_string(i) + ".bin";
		EXPECT_TRUE(holds_sample_then(dir / name, std::to_string(i))) << name;
	}
	EXPECT_FALSE(exists(dir / "data_5.bin"));
	EXPECT_TRUE(holds_sample_then(dir / "data.bin", ""));

	tool_result good = run_tool({"data.bin"}, dir.path, "", {}, 0, SAMPLE_CHECK_BIN);
	EXPECT_EQ(good.status, 0);
	EXPECT_EQ(good.out, "checked 4 copies: 4 good, 0 missing, 0 damaged\n");

	// One fault of each kind, the changed byte deep inside a copy.
	std::FILE *grow = std::fopen((dir / "data_1.bin").c_str(), "ab");
	ASSERT_NE(grow, nullptr);
	ASSERT_EQ(std::fputc('x', grow), 'x');
	ASSERT_EQ(std::fclose(grow), 0);
	ASSERT_EQ(std::remove((dir / "data_2.bin").c_str()), 0);
	ASSERT_EQ(truncate((dir / "data_3.bin").c_str(), GIB), 0);
	std::FILE *flip = std::fopen((dir / "data_4.bin").c_str(), "r+b");
	ASSERT_NE(flip, nullptr);
	ASSERT_EQ(std::fseek(flip, 700000001, SEEK_SET), 0);
	int byte = std::fgetc(flip);
	ASSERT_EQ(std::fseek(flip, 700000001, SEEK_SET), 0);
	ASSERT_EQ(std::fputc(byte ^ 1, flip), byte ^ 1);
	ASSERT_EQ(std::fclose(flip), 0);

	tool_result bad = run_tool({"data.bin"}, dir.path, "", {}, 0, SAMPLE_CHECK_BIN);
	EXPECT_EQ(bad.status, 1);
	EXPECT_EQ(bad.out, "size data_1.bin: expected 1073741825, found 1073741826\n"
	                   "missing data_2.bin\n"
	                   "size data_3.bin: expected 1073741825, found 1073741824\n"
	                   "differs data_4.bin at byte 700000001\n"
	                   "checked 4 copies: 0 good, 1 missing, 3 damaged\n");
}

} // namespace
