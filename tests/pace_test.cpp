/*
 * Checks when paced_flush pushes a buffered report line out to the file. Each case back-dates the
 * two times in report_pace instead of sleeping, then reads the file's size to see whether the line
 * has arrived.
 */
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>

#include "pace.h"
#include "scratch.h"

namespace
{

using namespace std::chrono_literals;

struct pace_case {
	std::chrono::milliseconds since_flush;
	std::chrono::milliseconds since_line;
	bool flushes;
};

void
PrintTo(const pace_case &c, std::ostream *os)
{
	*os << c.since_flush.count() << " ms since the flush, " << c.since_line.count()
	    << " ms since the line";
}

class Pace : public testing::TestWithParam<pace_case>
{
};

TEST_P(Pace, FlushesOnlyWhenALineWouldWaitTooLong)
{
	const pace_case &c = GetParam();
	scratch_dir dir;
	std::FILE *out = std::fopen((dir / "report").c_str(), "wb");
	ASSERT_NE(out, nullptr);
	std::fputs("processing 1\n", out);
	// The file shows the line only once the stream is flushed.
	auto now = std::chrono::steady_clock::now();
	report_pace pace{now - c.since_flush, now - c.since_line};
	paced_flush(out, pace);
	// The line is 13 bytes long. The size must be read before fclose, which flushes too.
	EXPECT_EQ(std::filesystem::file_size(dir / "report"), c.flushes ? 13u : 0u);
	std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(Timing, Pace,
                         testing::Values(pace_case{0ms, 0ms, false}, pace_case{40ms, 1ms, false},
                                         pace_case{100ms, 1ms, true}, pace_case{10ms, 50ms, true},
                                         pace_case{300ms, 300ms, true}));

} // namespace
