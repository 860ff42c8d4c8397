#include <cstdio>

#include "check.h"
#include "copy_sequence.h"
#include "std_fds.h"

int
main(int argc, char *argv[])
{
	if (ensure_std_fds() != 0)
		return 2;
	int status = run_check(argc, argv, WANT_SIZE, stdout);
	// A verdict that could not be written is no verdict.
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		status = 2;
	return status;
}
