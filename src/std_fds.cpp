#include "std_fds.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int
ensure_std_fds()
{
	for (int fd = 0; fd <= 2; ++fd) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// open() takes the lowest free descriptor, which is fd itself.
		int got = open("/dev/null", O_RDONLY);
		if (got == -1)
			return -1;
		if (got != fd) {
			close(got);
			errno = EBADF;
			return -1;
		}
	}
	return 0;
}
