// Benchmark driver: sample_fill, sample_check or sample_clean with a smaller total than 5 GiB, so
// that small samples make a set of a size worth timing.  Not installed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_main.h"

int
main(int argc, char *argv[])
{
	const char *tool = argc >= 4 ? argv[1] : "";
	int (*run)(int, char *[], double) = std::strcmp(tool, "fill") == 0    ? fill_main
	                                    : std::strcmp(tool, "check") == 0 ? check_main
	                                    : std::strcmp(tool, "clean") == 0 ? clean_main
	                                                                      : nullptr;
	if (run == nullptr) {
		std::fprintf(stderr, "usage: bench_driver fill|check|clean TOTAL ARGUMENTS\n");
		return 2;
	}
	double total = std::strtod(argv[2], nullptr);
	// The tool sees "TOTAL ARGUMENTS" in place of "PROGRAM ARGUMENTS".
	argv[2] = argv[0];
	return run(argc - 2, argv + 2, total);
}
