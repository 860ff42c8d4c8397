#include <cstdio>

#include "copy_sequence.h"
#include "fill.h"
#include "std_fds.h"

int
main(int argc, char *argv[])
{
	if (ensure_std_fds() != 0)
		return 1;
	// Line buffering on a terminal would cost a write per copy; the run paces the flushes.
	(void)std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
	int status = run_fill(argc, argv, WANT_SIZE, stdout);
	// The report must be out before the wait, and a report that could not be written
	// makes the run a failure.
	if (std::fflush(stdout) != 0 || std::ferror(stdout))
		status = 1;
	(void)std::getchar();
	return status;
}
