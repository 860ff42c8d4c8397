#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "progress.h"
#include "scratch.h"

namespace
{

using namespace std::chrono_literals;

// Returns what the progress, started with terminal and log, wrote into a file standing for
// standard error, after showing 1 copy of 10 at once, then 3 copies with the start made 2 s
// old and the last line made ago old, then 4 copies at once after that.
std::string
shown(bool terminal, std::chrono::milliseconds ago, bool log = true)
{
	scratch_dir dir;
	std::FILE *err = std::fopen((dir / "err").c_str(), "w+b");
	EXPECT_NE(err, nullptr);
	if (err == nullptr)
		return "";
	progress p;
	progress_start(p, 10, terminal, log);
	progress_show(p, 1, 1 << 20, err); // too soon after the start: nothing yet
	p.start -= 2s;
	p.shown -= ago;
	progress_show(p, 3, 4 << 20, err);
	progress_show(p, 4, 5 << 20, err); // too soon after the last
	progress_end(p, err);
	std::rewind(err);
	std::string text;
	for (int c; (c = std::fgetc(err)) != EOF;)
		text += static_cast<char>(c);
	std::fclose(err);
	return text;
}

// 4194304 bytes in 2 s: 4.2 MB, 2.1 MB/s; 3 copies of 10 in 2 s leave 7 for 4.7 s.
const std::string LINE = "3 of 10 copies, 4.2 MB, 2.1 MB/s, 5 s left";

TEST(Progress, OnATerminalShowsTheCountAndRateAndErasesTheLine)
{
	std::string line = "\r" + LINE;
	EXPECT_EQ(shown(true, 1s), line + "\r" + std::string(line.size() - 1, ' ') + "\r");
	EXPECT_EQ(shown(true, 1s, false), line + "\r" + std::string(line.size() - 1, ' ') + "\r");
}

// A log (a file, a pipe) that asked for it gets a line of its own every 5 s, left there at
// the end; one that did not gets nothing.
TEST(Progress, ElsewhereALineEveryFiveSecondsWhereAskedFor)
{
	EXPECT_EQ(shown(false, 1s), "");
	EXPECT_EQ(shown(false, 4900ms), "");
	EXPECT_EQ(shown(false, 5s), LINE + "\n");
	EXPECT_EQ(shown(false, 5s, false), "");
}

// The time left as the copies done took: in seconds, minutes, then hours.
TEST(Progress, TimeLeftInItsUnit)
{
	const struct {
		std::chrono::seconds taken;
		long long done;
		long long copies;
		std::string left;
	} cases[] = {
	    {10s, 5, 10, "10 s"},      {99s, 50, 100, "99 s"},  {60s, 20, 60, "2 min"},
	    {600s, 10, 100, "90 min"}, {1000s, 1, 10, "2.5 h"},
	};
	for (const auto &c : cases) {
		scratch_dir dir;
		std::FILE *err = std::fopen((dir / "err").c_str(), "w+b");
		ASSERT_NE(err, nullptr);
		progress p;
		progress_start(p, c.copies, false, true);
		p.start -= c.taken;
		p.shown -= 5s;
		progress_show(p, c.done, 0, err);
		std::rewind(err);
		char text[200] = {};
		(void)!std::fread(text, 1, sizeof text - 1, err);
		std::fclose(err);
		std::string line = text;
		EXPECT_NE(line.find(", " + c.left + " left\n"), std::string::npos) << line;
	}
}

// Before any copy is done, no time left is told.
TEST(Progress, NoTimeLeftBeforeTheFirstCopy)
{
	scratch_dir dir;
	std::FILE *err = std::fopen((dir / "err").c_str(), "w+b");
	ASSERT_NE(err, nullptr);
	progress p;
	progress_start(p, 10, false, true, "copies removed");
	p.start -= 10s;
	p.shown -= 5s;
	progress_show(p, 0, 500000000, err);
	std::rewind(err);
	char text[200] = {};
	(void)!std::fread(text, 1, sizeof text - 1, err);
	std::fclose(err);
	EXPECT_EQ(std::string(text), "0 of 10 copies removed, 500 MB, 50 MB/s\n");
}

} // namespace
