#include "tool_runner.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

running_tool::running_tool(const std::vector<std::string> &args, const std::string &dir,
                           const child_setup &setup, unsigned timeout_s, const std::string &bin)
{
	int in_pipe[2];
	int out_pipe[2];
	if (pipe(in_pipe) != 0)
		return;
	if (pipe(out_pipe) != 0) {
		close(in_pipe[0]);
		close(in_pipe[1]);
		return;
	}
	std::vector<char *> argv;
	std::vector<std::string> copy = args;
	copy.insert(copy.begin(), bin);
	// Under emulation (a cross build), the emulator starts the tool: the kernel here can't.
	std::string launcher = SAMPLE_TOOL_LAUNCHER;
	std::vector<std::string> words;
	for (std::size_t at = 0; at < launcher.size();) {
		std::size_t end = std::min(launcher.find('|', at), launcher.size());
		words.push_back(launcher.substr(at, end - at));
		at = end + 1;
	}
	copy.insert(copy.begin(), words.begin(), words.end());
	for (auto &a : copy)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	pid = fork();
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0)
			_exit(126);
		dup2(in_pipe[0], 0);
		dup2(out_pipe[1], 1);
		close(in_pipe[0]);
		close(in_pipe[1]);
		close(out_pipe[0]);
		close(out_pipe[1]);
		// As a shell leaves it, whatever this test process has done with it.
		signal(SIGPIPE, SIG_DFL);
		if (setup)
			setup();
		if (timeout_s > 0)
			alarm(timeout_s);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(in_pipe[0]);
	close(out_pipe[1]);
	in = in_pipe[1];
	out = out_pipe[0];
}

running_tool::~running_tool()
{
	close_in();
	close_out();
	if (pid > 0) {
		(void)kill(pid, SIGKILL);
		(void)wait();
	}
}

void
running_tool::close_in()
{
	if (in != -1)
		close(in);
	in = -1;
}

void
running_tool::close_out()
{
	if (out != -1)
		close(out);
	out = -1;
}

int
running_tool::wait()
{
	if (pid <= 0)
		return -1; // never started, or already waited for
	int st = 0;
	pid_t waited = waitpid(pid, &st, 0);
	pid = -1;
	if (waited <= 0)
		return -1;
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string
read_all(int fd)
{
	std::string s;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, static_cast<std::size_t>(n));
	return s;
}

std::string
read_until_line(int fd, const std::string &prefix)
{
	std::string s;
	std::size_t line = 0;
	char c;
	// A byte at a time, so that nothing after the line is taken from the pipe.
	while (read(fd, &c, 1) == 1) {
		s += c;
		if (c != '\n')
			continue;
		if (s.compare(line, prefix.size(), prefix) == 0)
			break;
		line = s.size();
	}
	return s;
}

tool_result
run_tool(const std::vector<std::string> &args, const std::string &dir, const std::string &input,
         const child_setup &setup, unsigned timeout_s, const std::string &bin)
{
	running_tool t(args, dir, setup, timeout_s, bin);
	if (t.pid < 0)
		return {-1, ""};
	// The input is small enough for the pipe, and the child may not read it at all.
	signal(SIGPIPE, SIG_IGN);
	(void)!write(t.in, input.data(), input.size());
	t.close_in();
	std::string text = read_all(t.out);
	t.close_out();
	return {t.wait(), text};
}
