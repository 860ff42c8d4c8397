#include "in_process.h"

#include "scratch.h"

#include <cstdio>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

run_result
run_in_process(tool_entry entry, std::vector<std::string> args, double want)
{
	args.insert(args.begin(), "tool");
	std::vector<char *> argv;
	for (auto &a : args)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	// A file rather than a memory stream, which Windows lacks, and in a directory of our
	// own: msvcrt's tmpfile() puts every process's file in one place, and fails now and
	// then when test processes run side by side.
	scratch_dir dir;
	std::string report = dir / "report";
	std::FILE *out = std::fopen(report.c_str(), "w+b");
	if (out == nullptr)
		return {-1, "cannot open " + report};
	int status = entry(static_cast<int>(args.size()), argv.data(), want, out);
	std::string text;
	std::rewind(out);
	char buf[4096];
	for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;)
		text.append(buf, n);
	std::fclose(out);
	return {status, text};
}

#ifndef _WIN32
run_result
run_forked(const std::function<int()> &main)
{
	scratch_dir dir;
	std::string report = dir / "report";
	std::fflush(stdout);
	pid_t child = fork();
	if (child == -1)
		return {-1, "cannot fork"};
	if (child == 0) {
		if (!std::freopen(report.c_str(), "w", stdout))
			_exit(99);
		_exit(main());
	}
	int status = 0;
	if (waitpid(child, &status, 0) != child)
		return {-1, "cannot wait"};
	std::string text;
	if (std::FILE *f = std::fopen(report.c_str(), "rb")) {
		char buf[4096];
		for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
			text.append(buf, n);
		std::fclose(f);
	}
	return {WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status), text};
}
#endif
