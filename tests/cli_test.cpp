// The sample_fill binary end to end, with the real 5 GiB total: every case here stops early
// or ends on a failure, so none writes much.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "scratch.h"
#include "tool_runner.h"

namespace
{

TEST(Cli, NoArgumentPrintsOneLineAndCreatesNothing)
{
	scratch_dir dir;
	tool_result r = run_tool({}, dir.path);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "want size = 5368709120\n");
	EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(Cli, WaitsForOneCharacterWithTheReportAlreadyOut)
{
	scratch_dir dir;
	running_tool t({}, dir.path);
	ASSERT_GT(t.pid, 0);
	// The line arrives while the tool still waits: it was flushed before the read.
	EXPECT_EQ(read_until_line(t.out, "want size"), "want size = 5368709120\n");
	// A tool that did not wait would have closed its output by now.
	pollfd p{t.out, POLLIN, 0};
	EXPECT_EQ(poll(&p, 1, 300), 0) << "the tool did not wait for its input";
	ASSERT_EQ(write(t.in, "x", 1), 1);
	t.close_in();
	EXPECT_EQ(read_all(t.out), "");
	EXPECT_EQ(t.wait(), 0);
}

TEST(Cli, EndOfInputEndsTheWaitAtOnce)
{
	scratch_dir dir;
	tool_result r = run_tool({}, dir.path, "");
	EXPECT_EQ(r.status, 0);
}

TEST(Cli, MissingSampleFails)
{
	scratch_dir dir;
	tool_result r = run_tool({"none.bin"}, dir.path);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, std::string("sample file size = 0\n"
	                             "error : cannot open none.bin: ") +
	                     std::strerror(ENOENT) + "\n");
}

TEST(Cli, ExtraArgumentsChangeNothing)
{
	scratch_dir dir;
	// A directory in the first copy's place stops the run there.
	ASSERT_EQ(mkdir((dir / "s_1.bin").c_str(), 0777), 0);
	write_file(dir / "s.bin", "abc");
	tool_result plain = run_tool({"s.bin"}, dir.path);
	tool_result extra = run_tool({"s.bin", "--help", "--total", "1", "b.bin"}, dir.path);
	EXPECT_EQ(plain.status, 1);
	EXPECT_EQ(plain.out, std::string("sample file size = 3\n"
	                                 "error wp\n"
	                                 "error : cannot create s_1.bin: ") +
	                         std::strerror(EISDIR) + "\n");
	EXPECT_EQ(extra.status, plain.status);
	EXPECT_EQ(extra.out, plain.out);
}

// --help and --version (and -h, for check and clean), on each tool: the text at once on
// standard output, status 0, no wait for input (standard input stays open), and nothing
// opened or written, even where a file bears the option's name.  A help ends with the
// manual page to read.
TEST(Cli, HelpAndVersionAnswerAtOnceAndTouchNothing)
{
	const std::string version = SAMPLE_FILL_VERSION;
	const struct {
		const char *bin;
		std::vector<std::string> args;
		std::string first_line;
	} cases[] = {
	    {SAMPLE_FILL_BIN, {"--help"}, "usage: sample_fill SAMPLE"},
	    {SAMPLE_FILL_BIN, {"--help", "s.bin"}, "usage: sample_fill SAMPLE"},
	    {SAMPLE_FILL_BIN, {"--version"}, "sample_fill " + version},
	    {SAMPLE_CHECK_BIN,
	     {"--help"},
	     "usage: sample_check [-dqv] [-j N] [-n N] [--] SAMPLE [ORIGINAL]"},
	    {SAMPLE_CHECK_BIN,
	     {"s.bin", "-h"},
	     "usage: sample_check [-dqv] [-j N] [-n N] [--] SAMPLE [ORIGINAL]"},
	    {SAMPLE_CHECK_BIN, {"-q", "s.bin", "--version"}, "sample_check " + version},
	    {SAMPLE_CLEAN_BIN, {"--help"}, "usage: sample_clean [--] SAMPLE"},
	    {SAMPLE_CLEAN_BIN, {"-h", "s.bin"}, "usage: sample_clean [--] SAMPLE"},
	    {SAMPLE_CLEAN_BIN, {"s.bin", "--version"}, "sample_clean " + version},
	};
	for (const auto &c : cases) {
		scratch_dir dir;
		write_file(dir / "--help", "abc");
		write_file(dir / "--version", "abc");
		write_file(dir / "s.bin", "abc");
		running_tool t(c.args, dir.path, {}, 10, c.bin);
		ASSERT_GT(t.pid, 0);
		std::string out = read_all(t.out);
		EXPECT_EQ(t.wait(), 0) << c.bin << " " << testing::PrintToString(c.args);
		EXPECT_EQ(out.substr(0, out.find('\n')), c.first_line) << out;
		EXPECT_EQ(out.back(), '\n');
		std::string tool = std::filesystem::path(c.bin).stem().string();
		if (c.first_line.rfind("usage: ", 0) == 0) {
			EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1),
			          "See " + tool + "(1).\n")
			    << out;
		}
		std::size_t files = 0;
		for (const auto &e : std::filesystem::directory_iterator(dir.path)) {
			(void)e;
			++files;
		}
		EXPECT_EQ(files, 3u) << c.bin << " " << testing::PrintToString(c.args);
	}
}

// A sample whose name begins with "-" is named with "./", or, for check and clean, after
// "--"; sample_fill takes its first argument as the sample, "-h" too: a FIFO there shows
// that the tool took it for the sample.
TEST(Cli, SampleNamedLikeAnOptionIsReachedAsTheSample)
{
	scratch_dir dir;
	ASSERT_EQ(mkfifo((dir / "--help").c_str(), 0666), 0);
	ASSERT_EQ(mkfifo((dir / "-h").c_str(), 0666), 0);
	ASSERT_EQ(mkfifo((dir / "-s.bin").c_str(), 0666), 0);
	const struct {
		const char *bin;
		std::vector<std::string> args;
		int status;
		std::string sample;
	} cases[] = {
	    {SAMPLE_FILL_BIN, {"./--help"}, 1, "./--help"},
	    {SAMPLE_FILL_BIN, {"-h"}, 1, "-h"},
	    {SAMPLE_CHECK_BIN, {"-q", "--", "-s.bin"}, 2, "-s.bin"},
	    {SAMPLE_CLEAN_BIN, {"--", "--help"}, 2, "--help"},
	};
	for (const auto &c : cases) {
		tool_result r = run_tool(c.args, dir.path, "\n", {}, 10, c.bin);
		EXPECT_EQ(r.status, c.status) << c.bin;
		EXPECT_EQ(r.out, "error : cannot use " + c.sample + ": not a regular file\n")
		    << c.bin;
	}
}

class NotRegular : public testing::TestWithParam<const char *>
{
};

// A FIFO with no writer would block an ordinary open for ever: the alarm turns that into a
// failure of its own.
TEST_P(NotRegular, IsRefusedAtOnce)
{
	scratch_dir dir;
	std::string kind = GetParam();
	if (kind == "directory")
		ASSERT_EQ(mkdir((dir / "s.bin").c_str(), 0777), 0);
	else
		ASSERT_EQ(mkfifo((dir / "s.bin").c_str(), 0666), 0);
	tool_result r = run_tool({"s.bin"}, dir.path, "\n", {}, 10);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "error : cannot use s.bin: not a regular file\n");
	EXPECT_FALSE(exists(dir / "s_1.bin"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotRegular, testing::Values("directory", "fifo"));

TEST(Cli, ShortWriteIsReportedAndThePartialCopyRemoved)
{
	scratch_dir dir;
	write_file(dir / "s.bin", pattern(4096));
	tool_result r = run_tool({"s.bin"}, dir.path, "\n", [] {
		signal(SIGXFSZ, SIG_IGN);
		rlimit lim{1000, 1000};
		setrlimit(RLIMIT_FSIZE, &lim);
	});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, std::string("sample file size = 4096\n"
	                             "error : cannot write s_1.bin: ") +
	                     std::strerror(EFBIG) + "\n");
	EXPECT_FALSE(exists(dir / "s_1.bin"));
	EXPECT_EQ(read_file(dir / "s.bin"), pattern(4096));
}

class LinkToSample : public testing::TestWithParam<bool>
{
};

TEST_P(LinkToSample, IsRefusedAndTheSampleKept)
{
	scratch_dir dir;
	write_file(dir / "s.bin", pattern(100));
	bool hard = GetParam();
	int made = hard ? link((dir / "s.bin").c_str(), (dir / "s_1.bin").c_str())
	                : symlink("s.bin", (dir / "s_1.bin").c_str());
	ASSERT_EQ(made, 0);
	tool_result r = run_tool({"s.bin"}, dir.path);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "sample file size = 100\n"
	                 "error wp\n"
	                 "error : cannot create s_1.bin: it is the sample itself\n");
	EXPECT_EQ(read_file(dir / "s.bin"), pattern(100));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkToSample, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &p) {
	                         return p.param ? "hard" : "symbolic";
                         });

TEST(Cli, ClosedStandardDescriptorsLeaveCopiesExact)
{
	scratch_dir dir;
	write_file(dir / "s", "abc");
	// With 0-2 closed, the sample and the copies could take their place and receive the
	// report or a read meant for standard input.  The report then can't be written, which
	// stops the run before its first copy.
	tool_result r = run_tool({"s"}, dir.path, "", [] {
		close(0);
		close(1);
		close(2);
	});
	EXPECT_EQ(r.status, 1);
	EXPECT_FALSE(exists(dir / "s_1"));
	EXPECT_EQ(read_file(dir / "s"), "abc");
}

class LostReport : public testing::TestWithParam<const char *>
{
};

TEST_P(LostReport, FailsTheRun)
{
	scratch_dir dir;
	std::string how = GetParam();
	tool_result r = run_tool({}, dir.path, "\n", [how] {
		if (how == "closed") {
			close(1);
		} else {
			int fd = open("/dev/full", O_WRONLY);
			dup2(fd, 1);
		}
	});
	EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Outputs, LostReport, testing::Values("closed", "full"));

// Returns the number of copies s_1.bin, s_2.bin ... in dir, failing the test unless each holds
// sample and its index: a set that stopped cleanly.
int
whole_copies(const scratch_dir &dir, const std::string &sample)
{
	int n = 0;
	while (exists(dir / ("s_" + std::to_string(n + 1) + ".bin"))) {
		++n;
		EXPECT_EQ(read_file(dir / ("s_" + std::to_string(n) + ".bin")),
		          sample + std::to_string(n))
		    << "copy " << n;
	}
	return n;
}

// A report that can't be written stops the run at the next copy, rather than writing a set
// that no line accounts for.
TEST(Cli, ReportToAFullDeviceStopsTheRunBeforeAnyCopy)
{
	scratch_dir dir;
	write_file(dir / "s.bin", pattern(1 << 20));
	tool_result r = run_tool({"s.bin"}, dir.path, "\n", [] {
		int fd = open("/dev/full", O_WRONLY);
		dup2(fd, 1);
	});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(whole_copies(dir, pattern(1 << 20)), 0);
}

TEST(Cli, ReaderThatGoesAwayWithSigpipeIgnoredStopsTheRun)
{
	// As some supervisors and language runtimes start their children.
	scratch_dir dir;
	const std::string sample = pattern(1 << 20);
	write_file(dir / "s.bin", sample);
	running_tool t({"s.bin"}, dir.path, [] { signal(SIGPIPE, SIG_IGN); });
	ASSERT_GT(t.pid, 0);
	read_until_line(t.out, "processing 1,");
	t.close_out();
	t.close_in();
	EXPECT_EQ(t.wait(), 1);
	int n = whole_copies(dir, sample);
	EXPECT_GE(n, 1);
	EXPECT_LT(n, 5119) << "the run went on to the end without its reader";
}

// sample_fill > log & in an interactive shell: standard input is the terminal, and the job is
// not in its foreground.  The tool must end by itself rather than stop at its final read.
TEST(Cli, BackgroundJobOnATerminalSkipsTheFinalRead)
{
	scratch_dir dir;
	tool_result r = run_tool({}, dir.path, "", [] {
		// A session of our own with a new terminal, held by this process, as a shell
		// would hold it; the tool runs in a second process group, in the background.
		if (setsid() == -1)
			_exit(120);
		int master = posix_openpt(O_RDWR | O_NOCTTY);
		if (master == -1 || grantpt(master) != 0 || unlockpt(master) != 0)
			_exit(121);
		int slave = open(ptsname(master), O_RDWR);
		if (slave == -1)
			_exit(122);
		pid_t child = fork();
		if (child > 0) {
			alarm(20); // a job stopped at the read would never end
			int status = 0;
			if (waitpid(child, &status, 0) != child)
				_exit(123);
			_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
		}
		if (child == -1 || setpgid(0, 0) != 0)
			_exit(124);
		dup2(slave, 0);
		close(slave);
		close(master);
	});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "want size = 5368709120\n");
}

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#else
#define SANITIZED 0
#endif

// Returns whether an address-space limit makes a larger mapping fail here; macOS accepts
// RLIMIT_AS and enforces nothing.  Lowers the soft limit only, and for a moment.
bool
address_limit_binds()
{
	rlimit old{};
	if (getrlimit(RLIMIT_AS, &old) != 0 || old.rlim_max < (256UL << 20))
		return false;
	rlimit low{256UL << 20, old.rlim_max};
	if (setrlimit(RLIMIT_AS, &low) != 0)
		return false;
	void *p = mmap(nullptr, 512UL << 20, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	setrlimit(RLIMIT_AS, &old);
	if (p == MAP_FAILED)
		return true;
	munmap(p, 512UL << 20);
	return false;
}

TEST(Cli, SampleThatCantBeHeldInMemoryIsReported)
{
	if (SANITIZED)
		GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
	if (!address_limit_binds())
		GTEST_SKIP() << "this system does not enforce RLIMIT_AS";
	if (std::string(SAMPLE_TOOL_LAUNCHER) != "")
		GTEST_SKIP() << "under emulation the limit binds the emulator, which holds the "
		                "tool's memory its own way";
	scratch_dir dir;
	write_file(dir / "s.bin", "");
	ASSERT_EQ(truncate((dir / "s.bin").c_str(), 1L << 30), 0); // sparse
	tool_result r = run_tool({"s.bin"}, dir.path, "\n", [] {
		rlimit lim{256L << 20, 256L << 20};
		setrlimit(RLIMIT_AS, &lim);
	});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, std::string("sample file size = 1073741824\n"
	                             "error : cannot load s.bin: ") +
	                     std::strerror(ENOMEM) + "\n");
	EXPECT_FALSE(exists(dir / "s_1.bin"));
}

TEST(CheckCli, ReadsNoInputAndRefusesAFifoSample)
{
	scratch_dir dir;
	ASSERT_EQ(mkfifo((dir / "s.bin").c_str(), 0666), 0);
	// Standard input stays open: a tool that read it would wait until the alarm.
	running_tool t({"s.bin"}, dir.path, {}, 10, SAMPLE_CHECK_BIN);
	ASSERT_GT(t.pid, 0);
	EXPECT_EQ(read_all(t.out), "error : cannot use s.bin: not a regular file\n");
	EXPECT_EQ(t.wait(), 2);
}

} // namespace

namespace
{

// Ctrl-C and friends: the run stops at a copy boundary, says so, and ends as killed by the
// signal.  The mid-copy cases run on a real file system in fs_test.cpp.

// A check whose reads are slowed (strace delays each pread64 150 ms, the copies' reads
// taking some 8 s) writes its progress with -v on standard error, not a terminal here, as
// lines of a log, at most one per 5 s; standard output stays the report, and -v ends it
// with the bytes read and the rate they came at.  Without -v, the log stays empty.
TEST(CheckCli, SlowReadShowsItsProgressInALogAndTheRate)
{
	if (std::string(SAMPLE_TOOL_LAUNCHER) != "")
		GTEST_SKIP() << "strace would trace the emulator";
	if (std::system("/usr/bin/strace -o /dev/null true >/dev/null 2>&1") != 0)
		GTEST_SKIP() << "no strace, or ptrace not allowed here";
	scratch_dir dir;
	const std::string sample = pattern(1 << 20);
	write_file(dir / "s.bin", sample);
	for (int i = 1; i <= 3; ++i)
		write_file(dir / ("s_" + std::to_string(i) + ".bin"), sample + std::to_string(i));
	const std::string err_path = dir / "err";
	const char *err = err_path.c_str();
	auto err_to_file = [err] {
		int fd = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd == -1 || dup2(fd, 2) == -1)
			_exit(98);
	};
	// The leak sanitizer can't run under ptrace: it would end the run with lines of its own.
	std::vector<std::string> args = {
	    "-f", "-qq",           "-o", "/dev/null",
	    "-e", "trace=pread64", "-e", "inject=pread64:delay_enter=150000"};
	if (SANITIZED)
		args.insert(args.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
	args.insert(args.end(), {SAMPLE_CHECK_BIN, "-v", "-j1", "s.bin"});
	tool_result r = run_tool(args, dir.path, "", err_to_file, 120, "/usr/bin/strace");
	EXPECT_EQ(r.status, 1) << r.out;
	std::smatch m;
	ASSERT_TRUE(std::regex_match(
	    r.out, m,
	    std::regex("missing s_4\\.bin to s_([0-9]+)\\.bin \\([0-9]+ copies\\)\n"
	               "checked ([0-9]+) copies: 3 good, [0-9]+ missing, 0 damaged\n"
	               "read 4194307 bytes in ([0-9]+\\.[0-9]{2}) s, ([0-9.]+) MB/s\n")))
	    << r.out;
	EXPECT_EQ(m[1], m[2]);
	double seconds = std::stod(m[3]);
	EXPECT_GE(seconds, 5.0);
	EXPECT_NEAR(std::stod(m[4]), 4.194307 / seconds, 0.051);
	std::string log = read_file(err_path);
	const std::regex line("[0-9]+ of " + std::string(m[1]) +
	                      " copies, [0-9.]+ MB, [0-9.]+ MB/s(, [0-9.]+ (s|min|h) left)?");
	std::size_t lines = 0;
	for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos;
	     at = end + 1, ++lines)
		EXPECT_TRUE(std::regex_match(log.substr(at, end - at), line)) << log;
	EXPECT_GE(lines, 1u) << log;
	EXPECT_LE(static_cast<double>(lines), seconds / 5) << log;
	EXPECT_EQ(log.empty() ? '\n' : log.back(), '\n') << log;

	// Without -v the same slow check leaves a log as empty as it always was.
	args.erase(std::find(args.begin(), args.end(), std::string("-v")));
	r = run_tool(args, dir.path, "", err_to_file, 120, "/usr/bin/strace");
	EXPECT_EQ(r.status, 1) << r.out;
	EXPECT_EQ(r.out.find("read "), std::string::npos) << r.out;
	EXPECT_EQ(read_file(err_path), "");
}

// A directory that may be searched (and written) but not listed: each name is tried in turn,
// and the check and the removal say so at once rather than go silent for as long as that
// takes, and end as they would with names beyond the set unseen.
TEST(CheckCli, DirectoryThatCantBeListedIsSaidSoAndEachNameTried)
{
	scratch_dir dir;
	ASSERT_TRUE(make_dir(dir / "set"));
	ASSERT_EQ(chmod(dir.path.c_str(), 0711), 0);
	// Root lists any directory: the tools run as nobody, from copies that nobody may run
	// wherever the build tree lies.
	std::error_code ec;
	for (const char *tool : {SAMPLE_CHECK_BIN, SAMPLE_CLEAN_BIN}) {
		std::string copy = dir / std::filesystem::path(tool).filename().string();
		std::filesystem::copy_file(tool, copy, ec);
		ASSERT_FALSE(ec) << ec.message();
		ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
	}
	child_setup as_nobody = [] {
		if (geteuid() == 0 && setuid(65534) != 0)
			_exit(97);
	};
	std::string note = "note : cannot list " + dir / "set/" + ": " + std::strerror(EACCES) +
	                   "; trying each name\n";
	const struct {
		const char *tool;
		std::string out;
		int status;
	} cases[] = {
	    {"sample_check",
	     note + "missing " + dir / "set/s_1.bin" + "\nmissing " + dir / "set/s_3.bin" + " to " +
	         dir / "set/s_79.bin" +
	         " (77 copies)\nnote : 16215 of the 16384 blocks of 4 KiB in " + dir / "set/s.bin" +
	         " are zeros or repeats: its copies can't show a block written in the wrong "
	         "place; a sample of random bytes can (head -c 64M /dev/urandom >random.bin)\n"
	         "checked 79 copies: 1 good, 78 missing, 0 damaged\n",
	     1},
	    // The name beyond the set stays, unseen, as for the check.
	    {"sample_clean", note + "removed 1 copies, 78 absent, 0 kept\n", 0},
	};
	for (const auto &c : cases) {
		write_file(dir / "set/s.bin", pattern(64 << 20)); // 79 copies
		write_file(dir / "set/s_2.bin", pattern(64 << 20) + "2");
		write_file(dir / "set/s_9999.bin", "beyond");
		for (const char *f : {"set/s.bin", "set/s_2.bin", "set/s_9999.bin"})
			ASSERT_EQ(chmod((dir / f).c_str(), 0644), 0);
		ASSERT_EQ(chmod((dir / "set").c_str(), 0333), 0);
		tool_result r =
		    run_tool({dir / "set/s.bin"}, dir.path, "", as_nobody, 60, dir / c.tool);
		(void)chmod((dir / "set").c_str(), 0755);
		if (r.status == 127)
			GTEST_SKIP() << "nobody can't run programs in " << dir.path << " here";
		EXPECT_EQ(r.status, c.status) << c.tool;
		EXPECT_EQ(r.out, c.out) << c.tool;
		EXPECT_EQ(read_file(dir / "set/s_9999.bin"), "beyond");
	}
	EXPECT_FALSE(exists(dir / "set/s_2.bin"));
}

// A set of a 1 KiB sample with copies 1 to n written, the others absent, in dir.
void
write_copies(const scratch_dir &dir, int n)
{
	write_file(dir / "s.bin", pattern(1024));
	for (int i = 1; i <= n; ++i)
		write_file(dir / ("s_" + std::to_string(i) + ".bin"),
		           pattern(1024) + std::to_string(i));
}

// Returns the names in dir that begin with a dot: temporaries left behind.
std::vector<std::string>
dot_names(const scratch_dir &dir)
{
	std::vector<std::string> found;
	for (const auto &e : std::filesystem::directory_iterator(dir.path))
		if (e.path().filename().string()[0] == '.')
			found.push_back(e.path().filename().string());
	return found;
}

class LostCleanReport : public testing::TestWithParam<const char *>
{
};

// A report that can't be written stops the removals before the first: what would no line
// account for is not removed, and the status is the one of work left undone.
TEST_P(LostCleanReport, RemovesNothing)
{
	scratch_dir dir;
	write_copies(dir, 3);
	std::string how = GetParam();
	tool_result r = run_tool(
	    {"s.bin"}, dir.path, "",
	    [how] {
		    if (how == "closed") {
			    close(1);
		    } else if (how == "full") {
			    int fd = open("/dev/full", O_WRONLY);
			    dup2(fd, 1);
		    } else {
			    signal(SIGPIPE, SIG_IGN);
			    int p[2];
			    if (pipe(p) != 0)
				    _exit(97);
			    close(p[0]);
			    dup2(p[1], 1);
		    }
	    },
	    60, SAMPLE_CLEAN_BIN);
	EXPECT_EQ(r.status, 1);
	for (int i = 1; i <= 3; ++i)
		EXPECT_EQ(read_file(dir / ("s_" + std::to_string(i) + ".bin")),
		          pattern(1024) + std::to_string(i));
	EXPECT_TRUE(dot_names(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Outputs, LostCleanReport,
                         testing::Values("closed", "full", "a reader gone, SIGPIPE ignored"));

// sample_clean data.bin | head -1 over a set with damaged copies: SIGPIPE does not end the
// tool with copies aside; the report that can't be written halts the removals, and every
// copy moved aside gets its name back.
TEST(CleanCli, ReaderThatGoesAwayHaltsTheRemovalsAndLeavesNothingAside)
{
	scratch_dir dir;
	write_copies(dir, 400);
	for (int i = 2; i <= 400; i += 2)
		write_file(dir / ("s_" + std::to_string(i) + ".bin"), "damaged");
	running_tool t({"s.bin"}, dir.path, {}, 60, SAMPLE_CLEAN_BIN);
	ASSERT_GT(t.pid, 0);
	std::string first = read_until_line(t.out, "kept ");
	EXPECT_NE(first.find("kept s_2.bin: 7 bytes"), std::string::npos) << first;
	t.close_out();
	EXPECT_EQ(t.wait(), 1);
	EXPECT_EQ(dot_names(dir), std::vector<std::string>{});
	for (int i = 2; i <= 400; i += 2)
		EXPECT_EQ(read_file(dir / ("s_" + std::to_string(i) + ".bin")), "damaged") << i;
	for (int i = 1; i <= 400; i += 2) {
		std::string copy = read_file(dir / ("s_" + std::to_string(i) + ".bin"));
		EXPECT_TRUE(copy == "<missing>" || copy == pattern(1024) + std::to_string(i)) << i;
	}
}

// Few descriptors: a soft limit far under the hard one is raised, and the groups read side by
// side fit what is got; a hard limit that leaves none for a copy stops the check with one
// line, whatever the number of copies.
TEST(CheckCli, DescriptorLimitsGiveVerdictsOrOneLine)
{
	scratch_dir dir;
	write_copies(dir, 200);
	tool_result r = run_tool(
	    {"s.bin"}, dir.path, "",
	    [] {
		    struct rlimit lim = {64, 20000};
		    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
			    _exit(97);
	    },
	    60, SAMPLE_CHECK_BIN);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out.rfind("missing s_201.bin to ", 0), 0u) << r.out;
	EXPECT_NE(r.out.find(": 200 good, "), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(" missing, 0 damaged\n"), std::string::npos) << r.out;
#ifdef __SANITIZE_ADDRESS__
	// The sanitizers' runtime needs descriptors of its own to look up a type.
	GTEST_SKIP() << "five descriptors leave none to the sanitizers' runtime";
#endif
	r = run_tool(
	    {"s.bin"}, dir.path, "",
	    [] {
		    // Five descriptors: the standard ones, the directory and the sample; none
		    // left, whatever the test's runner passed on.
		    for (int fd = 3; fd < 1024; ++fd)
			    (void)close(fd);
		    struct rlimit lim = {5, 5};
		    if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
			    _exit(97);
	    },
	    60, SAMPLE_CHECK_BIN);
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.out, std::string("error : cannot list .: ") + std::strerror(EMFILE) + "\n");
}

TEST(Interrupt, EndsTheFinalWaitAtOnceAsKilled)
{
	scratch_dir dir;
	running_tool t({}, dir.path);
	ASSERT_GT(t.pid, 0);
	std::string text = read_until_line(t.out, "want size");
	ASSERT_EQ(kill(t.pid, SIGINT), 0);
	text += read_all(t.out);
	EXPECT_EQ(text, "want size = 5368709120\n");
	EXPECT_EQ(t.wait(), 128 + SIGINT);
}

// Reading a 1 GiB sample takes a good part of a second: the signals land while it loads.
class InterruptWhileLoading : public scratch_dir, public testing::Test
{
      protected:
	void SetUp() override
	{
		write_file(*this / "s.bin", "");
		ASSERT_EQ(truncate((*this / "s.bin").c_str(), 1L << 30), 0); // sparse
	}

	// Starts the tool, sends sigs once the size line is out.  Returns the report and status.
	tool_result run_with(std::initializer_list<int> sigs)
	{
		running_tool t({"s.bin"}, path);
		if (t.pid < 0)
			return {-1, ""};
		std::string text = read_until_line(t.out, "sample file size");
		for (int sig : sigs)
			(void)kill(t.pid, sig);
		text += read_all(t.out);
		t.close_in();
		return {t.wait(), text};
	}
};

TEST_F(InterruptWhileLoading, StopsBeforeAnyCopy)
{
	tool_result r = run_with({SIGTERM});
	EXPECT_EQ(r.status, 128 + SIGTERM);
	EXPECT_EQ(r.out, "sample file size = 1073741824\n"
	                 "error : interrupted by SIGTERM\n");
	EXPECT_FALSE(exists(*this / "s_1.bin"));
}

TEST_F(InterruptWhileLoading, SecondSignalStillLeavesTheWholeReport)
{
	// Two different signals, since two of one kind may arrive as one.  Either may be the
	// one that is handled first, if both are pending together: that one ends the tool.
	tool_result r = run_with({SIGINT, SIGTERM});
	const char *first = r.status == 128 + SIGINT ? "SIGINT" : "SIGTERM";
	EXPECT_TRUE(r.status == 128 + SIGINT || r.status == 128 + SIGTERM) << r.status;
	EXPECT_EQ(r.out, std::string("sample file size = 1073741824\n"
	                             "error : interrupted by ") +
	                     first + "\n");
	EXPECT_FALSE(exists(*this / "s_1.bin"));
}

TEST(Interrupt, IgnoredSignalStaysIgnored)
{
	// As for a job started in the background by a script: SIGINT is not the tool's to take.
	scratch_dir dir;
	running_tool t({}, dir.path, [] { signal(SIGINT, SIG_IGN); });
	ASSERT_GT(t.pid, 0);
	std::string text = read_until_line(t.out, "want size");
	ASSERT_EQ(kill(t.pid, SIGINT), 0);
	ASSERT_EQ(write(t.in, "\n", 1), 1);
	text += read_all(t.out);
	EXPECT_EQ(text, "want size = 5368709120\n");
	EXPECT_EQ(t.wait(), 0);
}

TEST(Interrupt, ReaderThatGoesAwayLeavesNoIncompleteCopy)
{
	// sample_fill data.bin | head: SIGPIPE keeps its default action, and can only come at a
	// flush of the report, which happens between copies.
	scratch_dir dir;
	const std::string sample = pattern(1 << 20);
	write_file(dir / "s.bin", sample);
	running_tool t({"s.bin"}, dir.path);
	ASSERT_GT(t.pid, 0);
	EXPECT_EQ(read_until_line(t.out, "processing 1,"),
	          "sample file size = 1048576\n"
	          "processing 1, size 2097153 / 5368709120\n");
	t.close_out();
	EXPECT_EQ(t.wait(), 128 + SIGPIPE);
	int n = whole_copies(dir, sample);
	EXPECT_GE(n, 1);
	EXPECT_LT(n, 5119) << "the run went on to the end without its reader";
}

} // namespace
