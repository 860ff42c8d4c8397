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
