#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct tool_result {
	int status; // exit status, or 128 + signal number
	std::string out;
};

// What a child does after its descriptors are set and before it runs the tool.
using child_setup = std::function<void()>;

// The binary bin (sample_fill unless named), started with args in dir: standard input on a
// pipe whose write end is in, standard output on a pipe whose read end is out.  The child is
// killed by SIGALRM after timeout_s seconds (0: never).  What is still open or running when
// this goes is closed, killed and reaped, so that a failed assertion leaves nothing behind.
struct running_tool {
	running_tool(const std::vector<std::string> &args, const std::string &dir,
	             const child_setup &setup = {}, unsigned timeout_s = 60,
	             const std::string &bin = SAMPLE_FILL_BIN);
	~running_tool();
	running_tool(const running_tool &) = delete;
	running_tool &operator=(const running_tool &) = delete;

	// Closes the tool's standard input.
	void close_in();

	// Closes the tool's standard output.
	void close_out();

	// Waits for the tool.  Returns its exit status, or 128 + the signal that ended it.
	int wait();

	pid_t pid = -1; // -1 when the tool could not be started
	int in = -1;
	int out = -1;
};

// Reads fd until text holds a line starting with prefix, or until end of file.  Returns what was
// read.
std::string read_until_line(int fd, const std::string &prefix);

// Reads fd until end of file.  Returns what was read.
std::string read_all(int fd);

// Runs the tool to its end with input on standard input, as running_tool starts it.
tool_result run_tool(const std::vector<std::string> &args, const std::string &dir,
                     const std::string &input = "\n", const child_setup &setup = {},
                     unsigned timeout_s = 60, const std::string &bin = SAMPLE_FILL_BIN);
