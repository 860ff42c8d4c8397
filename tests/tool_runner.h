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

// Starts the binary bin (sample_fill unless named) with args in dir, standard output on a pipe
// whose read end goes to *out_fd and standard input on a pipe whose write end goes to *in_fd.  The
// child is killed by SIGALRM after timeout_s seconds (0: never).  Returns the child's pid.
pid_t spawn_tool(const std::vector<std::string> &args, const std::string &dir, int *in_fd,
                 int *out_fd, const child_setup &setup = {}, unsigned timeout_s = 60,
                 const std::string &bin = SAMPLE_FILL_BIN);

// Reads fd until text holds a line starting with prefix, or until end of file.  Returns what was
// read.
std::string read_until_line(int fd, const std::string &prefix);

// Reads fd until end of file.  Returns what was read.
std::string read_all(int fd);

// Waits for pid.  Returns its exit status, or 128 + the signal that ended it.
int wait_status(pid_t pid);

// Runs the tool to its end with input on standard input, as spawn_tool does.
tool_result run_tool(const std::vector<std::string> &args, const std::string &dir,
                     const std::string &input = "\n", const child_setup &setup = {},
                     unsigned timeout_s = 60, const std::string &bin = SAMPLE_FILL_BIN);
