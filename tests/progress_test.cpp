#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "progress.h"
#include "scratch.h"

namespace
{

using namespace std::chrono_literals;

// Returns what the status line wrote into a file standing for standard error, after
// showing done copies of 10 twice, the second time with the line that came first made old.
std::string
shown(bool terminal)
{
	scratch_dir dir;
	std::FILE *err = std::fopen((dir / "err").c_str(), "w+b");
	EXPECT_NE(err, nullptr);
	if (err == nullptr)
		return "";
	progress p;
	progress_start(p, 10, terminal);
	progress_show(p, 1, 1 << 20, err); // too soon after the start: nothing yet
	p.start -= 2s;
	p.shown -= 1s;
	progress_show(p, 3, 4 << 20, err);
	progress_end(p, err);
	std::rewind(err);
	std::string text;
	for (int c; (c = std::fgetc(err)) != EOF;)
		text += static_cast<char>(c);
	std::fclose(err);
	return text;
}

TEST(Progress, OnATerminalShowsTheCountAndRateAndErasesTheLine)
{
	std::string line = "\r3 of 10 copies, 4 MiB, 2 MiB/s";
	EXPECT_EQ(shown(true), line + "\r" + std::string(line.size() - 1, ' ') + "\r");
}

TEST(Progress, ElsewhereShowsNothing)
{
	EXPECT_EQ(shown(false), "");
}

} // namespace
