#include "os.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char OS_SEPARATORS[] = "/";

int
os_open_read(const char *path)
{
	return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int
os_file_info_of(int fd, os_file_info &info)
{
	struct stat st = {};
	if (fstat(fd, &st) == -1)
		return -1;
	info.regular = S_ISREG(st.st_mode);
	info.size = st.st_size;
	info.volume = st.st_dev;
	info.id = st.st_ino;
	return 0;
}

long long
os_read_at(int fd, char *buf, std::size_t n, long long offset)
{
	std::size_t done = 0;
	while (done < n) {
		ssize_t got = pread(fd, buf + done, n - done,
		                    static_cast<off_t>(offset + static_cast<long long>(done)));
		if (got == 0)
			break;
		if (got < 0) {
			if (errno == EINTR)
				continue;
			return -1;
		}
		done += static_cast<std::size_t>(got);
	}
	return static_cast<long long>(done);
}

void
os_advise_sequential(int fd)
{
	(void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void
os_close(int fd)
{
	(void)close(fd);
}

int
os_list_dir(const char *dir, const std::function<void(const char *)> &each)
{
	DIR *d = opendir(dir);
	if (d == nullptr)
		return -1;
	int status = 0;
	for (;;) {
		// Only a failed read sets errno; the end of the listing leaves it as it was.
		errno = 0;
		const dirent *e = readdir(d);
		if (e == nullptr) {
			status = errno != 0 ? -1 : 0;
			break;
		}
		each(e->d_name);
	}
	int err = errno;
	(void)closedir(d);
	errno = err;
	return status;
}

void
os_catch_signal(int sig, void (*handler)(int))
{
	struct sigaction old = {};
	if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
		return;
	struct sigaction sa = {};
	sa.sa_handler = handler;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	(void)sigaction(sig, &sa, nullptr);
}

void
os_default_signal(int sig)
{
	struct sigaction old = {};
	if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
		return;
	(void)std::signal(sig, SIG_DFL);
}
