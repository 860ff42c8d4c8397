// Benchmark driver: sample_fill or sample_check with a smaller total than 5 GiB, so that
// small samples make a set of a size worth timing.  Not installed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_main.h"

int
main(int argc, char *argv[])
{
	if (argc < 4 || (std::strcmp(argv[1], "fill") != 0 && std::strcmp(argv[1], "check") != 0)) {
		std::fprintf(stderr, "usage: bench_driver fill|check TOTAL SAMPLE\n");
		return 2;
	}
	double total = std::strtod(argv[2], nullptr);
	// The tool sees "TOTAL SAMPLE" in place of "PROGRAM SAMPLE".
	argv[2] = argv[0];
	if (std::strcmp(argv[1], "fill") == 0)
		return fill_main(argc - 2, argv + 2, total);
	return check_main(argc - 2, argv + 2, total);
}
