/*
 * Flushes only the file system that holds dir_fd, passing on syncfs's result and errno.
 */
#include <unistd.h>

#include "bench_flush.h"

int
flush_file_system(int dir_fd)
{
	return syncfs(dir_fd);
}
