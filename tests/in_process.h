#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct run_result {
	int status;
	std::string out;
};

// A tool's run: arguments, wanted total and report stream in, exit status out.
using tool_entry = std::function<int(int, char *const[], double, std::FILE *)>;

// Runs entry in this process on args (the program name left out) with the wanted total
// want.  Returns its exit status and what it reported.
run_result run_in_process(tool_entry entry, std::vector<std::string> args, double want);

#ifndef _WIN32
// Runs main, a tool's whole process (its main called with stdout as the report), in a child
// process of its own, with standard output on a file.  Returns the child's exit status, or
// 128 + the signal that ended it, and what it wrote.
run_result run_forked(const std::function<int()> &main);
#endif
