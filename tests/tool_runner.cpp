#include "tool_runner.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

pid_t
spawn_tool(const std::vector<std::string> &args, const std::string &dir, int *in_fd, int *out_fd,
           const child_setup &setup, unsigned timeout_s, const std::string &bin)
{
	int in[2];
	int out[2];
	if (pipe(in) != 0 || pipe(out) != 0)
		return -1;
	std::vector<char *> argv;
	std::vector<std::string> copy = args;
	copy.insert(copy.begin(), bin);
	for (auto &a : copy)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	pid_t pid = fork();
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0)
			_exit(126);
		dup2(in[0], 0);
		dup2(out[1], 1);
		close(in[0]);
		close(in[1]);
		close(out[0]);
		close(out[1]);
		// As a shell leaves it, whatever this test process has done with it.
		signal(SIGPIPE, SIG_DFL);
		if (setup)
			setup();
		if (timeout_s > 0)
			alarm(timeout_s);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	*in_fd = in[1];
	*out_fd = out[0];
	return pid;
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

int
wait_status(pid_t pid)
{
	int st = 0;
	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

tool_result
run_tool(const std::vector<std::string> &args, const std::string &dir, const std::string &input,
         const child_setup &setup, unsigned timeout_s, const std::string &bin)
{
	int in = -1;
	int out = -1;
	pid_t pid = spawn_tool(args, dir, &in, &out, setup, timeout_s, bin);
	if (pid < 0)
		return {-1, ""};
	// The input is small enough for the pipe, and the child may not read it at all.
	signal(SIGPIPE, SIG_IGN);
	(void)!write(in, input.data(), input.size());
	close(in);
	std::string text = read_all(out);
	close(out);
	return {wait_status(pid), text};
}
