#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "std_fds.h"

namespace
{

// Returns whether, in a child with descriptors 0-2 closed, ensure_std_fds fills all three,
// read-only, so that the next file opened lands above them.
bool
fills_closed_descriptors()
{
	pid_t pid = fork();
	if (pid == 0) {
		close(0);
		close(1);
		close(2);
		bool ok = ensure_std_fds() == 0;
		for (int fd = 0; fd <= 2; ++fd)
			ok = ok && (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY;
		ok = ok && open("/dev/null", O_RDONLY) > 2;
		_exit(ok ? 0 : 1);
	}
	int st = 0;
	return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

TEST(StdFds, FillsClosedDescriptorsReadOnly)
{
	EXPECT_TRUE(fills_closed_descriptors());
}

TEST(StdFds, LeavesOpenDescriptorsAlone)
{
	int before = fcntl(1, F_GETFL);
	ASSERT_EQ(ensure_std_fds(), 0);
	EXPECT_EQ(fcntl(1, F_GETFL), before);
}

} // namespace
