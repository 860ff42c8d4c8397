#include "std_fds.h"

#include "os.h"

int
ensure_std_fds()
{
	// In order, so that each new descriptor lands on the lowest closed one.
	for (int fd = 0; fd <= 2; ++fd)
		if (!os_std_fd_open(fd) && os_open_null_as(fd) != 0)
			return -1;
	return 0;
}
