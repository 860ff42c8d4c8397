#include <unistd.h>

#include "bench_flush.h"

int
flush_file_system(int dir_fd)
{
	// Where the system has no flush of one file system, the flush of all of them.
	(void)dir_fd;
	sync();
	return 0;
}
