#include "os.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#endif
#include <unistd.h>
#include <vector>

// CMakeLists.txt asks for 64-bit offsets: a 32-bit system's own 32-bit ones can't write or
// open a copy past 2 GiB, nor list a directory whose entries' numbers pass 32 bits.
static_assert(sizeof(off_t) == 8, "off_t must be 64 bits: build with -D_FILE_OFFSET_BITS=64");

const char OS_SEPARATORS[] = "/";
const std::size_t OS_IO_MAX = SIZE_MAX;
const char OS_NAME_UNIT[] = "bytes";

char *
os_alloc(std::size_t size)
{
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
#ifdef MADV_HUGEPAGE
	// Only advice: without huge pages the block works the same, just slower to fill.
	(void)madvise(p, size, MADV_HUGEPAGE);
#endif
	return static_cast<char *>(p);
}

void
os_free(char *p, std::size_t size)
{
	(void)munmap(p, size);
}

std::string
os_stored_path(const char *path)
{
	return path;
}

int
os_open_read(const char *path)
{
	return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int
os_open_dir(const char *path, os_dir &d)
{
	const char *dir = *path != '\0' ? path : ".";
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
	// A directory that may be searched but not read still names its files.
	if (fd == -1 && errno == EACCES)
		fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
	if (fd == -1)
		return -1;
	d.fd = fd;
	d.path = path;
	return 0;
}

int
os_open_at(const os_dir &d, const char *name, os_open_mode how)
{
	int flags = O_NONBLOCK | O_CLOEXEC;
	if (how != OS_READ_FOLLOW)
		flags |= O_NOFOLLOW;
	flags |= O_RDONLY;
	int fd = openat(d.fd, name, flags);
	// FreeBSD says EMLINK for a link that O_NOFOLLOW refuses.
	if (fd == -1 && errno == EMLINK)
		errno = ELOOP;
	return fd;
}

bool
os_input_would_stop()
{
	if (!isatty(0))
		return false;
	pid_t fg = tcgetpgrp(0);
	return fg != -1 && fg != getpgrp();
}

int
os_create_at(const os_dir &d, const char *name)
{
	// O_EXCL refuses any entry, a dangling link among them.
	return openat(d.fd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int
os_write(int fd, const char *buf, std::size_t n)
{
	while (n > 0) {
		ssize_t put = write(fd, buf, n);
		if (put < 0 && errno == EINTR)
			continue;
		if (put <= 0) {
			if (put == 0)
				errno = EIO;
			return -1;
		}
		buf += put;
		n -= static_cast<std::size_t>(put);
	}
	return 0;
}

namespace
{

// Renames from to to in d with the system's rename that refuses to replace a name that is
// taken (EEXIST).  Returns 0, or -1, with errno EINVAL, ENOSYS or ENOTSUP where the system or
// the file system has none (see no_excl_rename).
int
rename_excl(const os_dir &d, const char *from, const char *to)
{
	if (d.no_excl_rename.load(std::memory_order_relaxed)) {
		errno = ENOSYS;
		return -1;
	}
#if defined(__linux__) && defined(RENAME_NOREPLACE)
	int status = renameat2(d.fd, from, d.fd, to, RENAME_NOREPLACE);
#elif defined(RENAME_EXCL)
	int status = renameatx_np(d.fd, from, d.fd, to, RENAME_EXCL);
#else
	(void)from;
	(void)to;
	errno = ENOSYS;
	int status = -1;
#endif
	// An older kernel, or a file system that does not take the flag (FUSE: EINVAL).
	if (status == -1 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
		d.no_excl_rename.store(true, std::memory_order_relaxed);
		errno = ENOSYS;
	}
	return status;
}

// Returns whether err, from rename_excl, says that no such rename is to be had here.
bool
no_excl_rename(int err)
{
	return err == ENOSYS;
}

// Renames from to to in d where to is free: looked up just before a plain rename, which
// nothing else can have made in between but a racing program.  Returns 0, or -1.
int
rename_if_free(const os_dir &d, const char *from, const char *to)
{
	struct stat st = {};
	if (fstatat(d.fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
		errno = EEXIST;
		return -1;
	}
	if (errno != ENOENT)
		return -1;
	return renameat(d.fd, from, d.fd, to);
}

// Renames from to to in d unless to is taken (EEXIST), on a system or file system that has
// no rename that refuses to replace.  Returns 0, or -1.
int
rename_new(const os_dir &d, const char *from, const char *to)
{
	// A second name made atomically, where the file system takes hard links.
	if (linkat(d.fd, from, d.fd, to, 0) == 0)
		return unlinkat(d.fd, from, 0) == 0 || errno == ENOENT ? 0 : -1;
	if (errno == EEXIST)
		return -1;
	// FAT and some network file systems make no links.
	return rename_if_free(d, from, to);
}

} // namespace

int
os_rename_at(const os_dir &d, int fd, const char *from, const char *to, bool replace)
{
	(void)fd;
	if (replace)
		return renameat(d.fd, from, d.fd, to);
	if (rename_excl(d, from, to) == 0)
		return 0;
	return no_excl_rename(errno) ? rename_new(d, from, to) : -1;
}

int
os_random(unsigned char *buf, std::size_t n)
{
#ifdef __linux__
	while (n > 0) {
		ssize_t got = getrandom(buf, n, 0);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0 && errno != ENOSYS)
			return -1;
		if (got < 0)
			break; // a kernel before 3.17: its device still serves
		buf += got;
		n -= static_cast<std::size_t>(got);
	}
	if (n == 0)
		return 0;
	int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return -1;
	long long got = os_read_at(fd, reinterpret_cast<char *>(buf), n, 0);
	int err = errno;
	(void)close(fd);
	if (got == static_cast<long long>(n))
		return 0;
	errno = got < 0 ? err : EIO;
	return -1;
#else
	arc4random_buf(buf, n);
	return 0;
#endif
}

int
os_flush_file(int fd)
{
#ifdef __linux__
	// syncfs flushes the file system once for a run of copies.
	(void)fd;
	return 0;
#else
	// No flush of a whole file system here: each file goes out itself, and the drive's
	// cache once for the run, in os_flush_volume.
	return fsync(fd);
#endif
}

bool
os_flushes_each_file()
{
#ifdef __linux__
	return false;
#else
	return true;
#endif
}

void
os_hold_for_flush(const os_dir &d, const char *name)
{
#ifdef O_PATH
	int flags = fcntl(d.fd, F_GETFL);
	if (d.flush_fd != -1 || flags == -1 || (flags & O_PATH) == 0)
		return;
	int fd = openat(d.fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	struct stat dir, file;
	if (fd != -1 && fstat(d.fd, &dir) == 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode) &&
	    file.st_dev == dir.st_dev) {
		d.flush_fd = fd;
		return;
	}
	if (fd != -1)
		(void)close(fd);
#else
	(void)d;
	(void)name;
#endif
}

int
os_flush_volume(const os_dir &d)
{
#ifdef __linux__
	// syncfs reports a write back that failed anywhere on the file system since the last
	// flush through this descriptor (Linux 5.8 and later): the run's own copies among them.
	// A directory held only to search it (O_PATH) can't be flushed itself; sync() would
	// flush the volume but report nothing.
	if (syncfs(d.fd) == 0)
		return 0;
	if (errno != EBADF || d.flush_fd == -1)
		return -1;
	return syncfs(d.flush_fd);
#else
#ifdef F_FULLFSYNC
	// The drive's own cache, which fsync leaves alone on macOS, once for every file.
	if (fcntl(d.fd, F_FULLFSYNC) == 0)
		return 0;
#endif
	// The directory's entries: the names made, renamed and removed.
	if (fsync(d.fd) == 0 || errno == EBADF || errno == EINVAL)
		return 0;
	return -1;
#endif
}

int
os_bypass_cache(int fd, long long offset, long long n)
{
#if defined(POSIX_FADV_DONTNEED)
	// Pages still to be written stay in the cache; those already written go, and a read
	// then comes from the storage.
	int err = posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(n),
	                        POSIX_FADV_DONTNEED);
	if (err == 0)
		return 0;
	errno = err;
	return -1;
#elif defined(F_NOCACHE) && defined(MS_INVALIDATE)
	// F_NOCACHE keeps what is read now out of the cache, but leaves the pages already
	// there (a set just written reads back at memory speed): those go by a mapping of the
	// range invalidated, as fio does, once what is still to be written is written.
	if (fcntl(fd, F_NOCACHE, 1) == -1)
		return -1;
	struct stat st;
	if (fstat(fd, &st) != 0)
		return -1;
	long long end = n == 0 ? static_cast<long long>(st.st_size)
	                       : std::min(offset + n, static_cast<long long>(st.st_size));
	long long page = sysconf(_SC_PAGESIZE);
	long long at = page > 0 ? offset / page * page : offset;
	if (at >= end)
		return 0;
	if (fsync(fd) != 0)
		return -1;
	// A GiB at a time, as fio maps it: a copy of 2 GiB asks for no more address space.
	constexpr long long CHUNK = 1LL << 30;
	for (; at < end; at += CHUNK) {
		auto len = static_cast<std::size_t>(std::min(CHUNK, end - at));
		void *p = mmap(nullptr, len, PROT_NONE, MAP_SHARED, fd, static_cast<off_t>(at));
		if (p == MAP_FAILED)
			return -1;
		int rc = msync(p, len, MS_INVALIDATE);
		int err = errno;
		(void)munmap(p, len);
		if (rc != 0) {
			errno = err;
			return -1;
		}
	}
	return 0;
#else
	(void)fd;
	(void)offset;
	(void)n;
	errno = ENOTSUP;
	return -1;
#endif
}

int
os_remove_at(const os_dir &d, const char *name)
{
	return unlinkat(d.fd, name, 0);
}

int
os_remove_proven(const os_dir &d, const char *name, const os_file_info &proven, int &held)
{
	os_file_info now;
	int found = os_link_info_at(d, name, now);
	int err = errno;
	if (held != -1)
		(void)close(held);
	held = -1;
	if (found == -1) {
		errno = err;
		return -1;
	}
	if (!now.regular || !same_sized_file(now, proven))
		return 1;
	return unlinkat(d.fd, name, 0);
}

int
os_remove_temp(const os_dir &d, const char *name, const os_file_info &, int &held)
{
	if (held != -1)
		(void)close(held);
	held = -1;
	return unlinkat(d.fd, name, 0);
}

int
os_rename_aside(const os_dir &d, const char *from, const char *to)
{
	if (rename_excl(d, from, to) == 0)
		return 0;
	// A mount point can't be renamed: another file system's file bears the name.
	if (errno == EBUSY) {
		errno = EXDEV;
		return -1;
	}
	// Not through a link: the name unlinked after it could lead elsewhere by then.
	return no_excl_rename(errno) ? rename_if_free(d, from, to) : -1;
}

int
os_rename_back(const os_dir &d, const char *from, const char *to)
{
	// from is this run's own name: whatever bears it is what was moved aside, and a link
	// that is refused where to is taken is the safer way.
	return os_rename_at(d, -1, from, to, false);
}

int
os_lock_file(int fd)
{
	int status;
	while ((status = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
	}
	if (status == 0)
		return 0;
	return errno == EWOULDBLOCK ? 1 : -1;
}

void
os_lock_dir(const os_dir &d, os_dir_lock how)
{
	int err = errno;
	if (how == OS_DIR_UNLOCK) {
		(void)flock(d.fd, LOCK_UN);
		errno = err;
		return;
	}
	int op = (how == OS_DIR_SHARED ? LOCK_SH : LOCK_EX) | LOCK_NB;
	// The tools hold it for two calls at most: one that waits longer is someone else's, and
	// the run goes on without it rather than hang.
	for (int waited = 0; waited < 2000; ++waited) {
		if (flock(d.fd, op) == 0 || (errno != EWOULDBLOCK && errno != EINTR))
			break;
		struct timespec ms = {0, 1'000'000};
		(void)nanosleep(&ms, nullptr);
	}
	errno = err;
}

int
os_stream_descriptor(std::FILE *stream)
{
	return fileno(stream);
}

bool
os_takes_writes(int fd)
{
	if (fd < 0)
		return true;
	int flags = fcntl(fd, F_GETFL);
	if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY)
		return false;
	if (write(fd, "", 0) == -1 && errno != EAGAIN && errno != EINTR)
		return false;
	struct pollfd p = {fd, POLLOUT, 0};
	return poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

namespace
{

int read_text(const std::string &path, std::string &text);

#ifdef __linux__
// Returns whether the mount of the file open as fd is a FUSE file system on a block device
// (exfat-fuse, ntfs-3g on a disk), as /proc/self/mountinfo names its type.
bool
on_fuse_block_device(int fd)
{
	struct stat st = {};
	std::string mounts;
	if (fstat(fd, &st) == -1 || read_text("/proc/self/mountinfo", mounts) != 0)
		return false;
	std::string dev = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
	std::istringstream in(mounts);
	// "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER"
	for (std::string line; std::getline(in, line);) {
		std::istringstream fields(line);
		std::string id, parent, at, word;
		if (!(fields >> id >> parent >> at) || at != dev)
			continue;
		while (fields >> word && word != "-") {
		}
		return fields >> word && word == "fuseblk";
	}
	return false;
}
#endif

// Returns the most UTF-16 units a file name on the file system of fd may have, where it
// counts names so, else 0.  Linux's statfs gives such a limit in bytes, up to six per unit.
long
utf16_name_max(int fd)
{
#ifdef __linux__
	struct statfs fs = {};
	if (fstatfs(fd, &fs) == -1)
		return 0;
	switch (static_cast<unsigned long>(fs.f_type)) {
	case 0x4d44:     // FAT
	case 0x2011BAB0: // exFAT
	case 0x5346544e: // NTFS
	case 0x7366746e: // ntfs3
		break;
	case 0x65735546: // FUSE
		if (!on_fuse_block_device(fd))
			return 0;
		break;
	default:
		return 0;
	}
	long n = static_cast<long>(fs.f_namelen);
	return n > 255 && n % 6 == 0 ? n / 6 : n;
#else
	(void)fd;
	return 0;
#endif
}

} // namespace

long
os_name_max(const os_dir &d, bool &utf16)
{
	long units = utf16_name_max(d.fd);
	utf16 = units > 0;
	if (utf16)
		return units;
	errno = 0;
	long n = fpathconf(d.fd, _PC_NAME_MAX);
	return n > 0 ? n : -1;
}

int
os_folds_case(const os_dir &d)
{
#ifdef _PC_CASE_SENSITIVE
	// macOS tells per volume; elsewhere the tools try a name.
	long sensitive = fpathconf(d.fd, _PC_CASE_SENSITIVE);
	if (sensitive >= 0)
		return sensitive == 0 ? 1 : 0;
#else
	(void)d;
#endif
	return -1;
}

std::FILE *
os_stream(int fd, const char *mode)
{
	return fdopen(fd, mode);
}

namespace
{

#ifdef STATX_MNT_ID
// Reads the status of name in dir (or of dir itself, for an empty name) into info, with the
// mount it lies on.  Returns 0, or -1.
int
stat_at(int dir, const char *name, int flags, os_file_info &info)
{
	struct statx st = {};
	if (*name == '\0')
		flags |= AT_EMPTY_PATH;
	if (statx(dir, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &st) == -1)
		return -1;
	info.regular = S_ISREG(st.stx_mode);
	info.directory = S_ISDIR(st.stx_mode);
	info.link = S_ISLNK(st.stx_mode);
	info.size = static_cast<long long>(st.stx_size);
	info.links = st.stx_nlink;
	info.volume = makedev(st.stx_dev_major, st.stx_dev_minor);
	info.id = st.stx_ino;
	info.mount = (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0;
	return 0;
}
#else
int
stat_at(int dir, const char *name, int flags, os_file_info &info)
{
	struct stat st = {};
	if ((*name == '\0' ? fstat(dir, &st) : fstatat(dir, name, &st, flags)) == -1)
		return -1;
	info.regular = S_ISREG(st.st_mode);
	info.directory = S_ISDIR(st.st_mode);
	info.link = S_ISLNK(st.st_mode);
	info.size = st.st_size;
	info.links = static_cast<unsigned long>(st.st_nlink);
	// dev_t is signed on some systems; its bits are what names the volume.
	info.volume = static_cast<unsigned long long>(st.st_dev);
	info.id = st.st_ino;
	info.mount = 0;
	return 0;
}
#endif

} // namespace

int
os_file_info_of(int fd, os_file_info &info)
{
	return stat_at(fd, "", 0, info);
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
#ifdef POSIX_FADV_SEQUENTIAL
	// Only advice.
	(void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#else
	// macOS has no posix_fadvise.  Its F_RDADVISE reads a span ahead from a given offset,
	// which from each byte range's descriptor would fetch the whole file again; its own
	// read-ahead, on by default, serves a sequential read.
	(void)fd;
#endif
}

void
os_close(int fd)
{
	(void)close(fd);
}

int
os_close_written(int fd)
{
	// Linux closes fd even where close fails: no second try.
	return close(fd);
}

int
os_seek(std::FILE *stream, long long offset, int whence)
{
	return fseeko(stream, static_cast<off_t>(offset), whence);
}

long long
os_tell(std::FILE *stream)
{
	return static_cast<long long>(ftello(stream));
}

int
os_list_dir(const os_dir &dir, const std::function<void(const char *)> &each)
{
	// A descriptor of its own, read from the start, so that the held one keeps no position;
	// it needs the right to read, which the held one may lack.
	int fd = openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd == -1)
		return -1;
	DIR *d = fdopendir(fd);
	if (d == nullptr) {
		int err = errno;
		(void)close(fd);
		errno = err;
		return -1;
	}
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

long
os_allow_open_files(long want)
{
	struct rlimit lim = {};
	if (getrlimit(RLIMIT_NOFILE, &lim) == -1)
		return 256; // the least any of these systems allows
	auto fits = [](rlim_t n) {
		return n == RLIM_INFINITY || n > LONG_MAX ? LONG_MAX : static_cast<long>(n);
	};
	if (fits(lim.rlim_cur) < want) {
		struct rlimit more = lim;
		more.rlim_cur = std::min(static_cast<rlim_t>(want), lim.rlim_max);
		// macOS refuses a soft limit above OPEN_MAX, though the hard one is unlimited.
		if (setrlimit(RLIMIT_NOFILE, &more) == 0)
			lim = more;
	}
	long allowed = fits(lim.rlim_cur);
	// Linux grows a table of descriptors that threads share only after an RCU grace period,
	// and every thread that opens a file meanwhile waits for it: grown here, before the
	// threads that will need it start, it is grown once and at no cost.
	long top = std::min(want, allowed) - 1;
	if (top > STDERR_FILENO && top <= INT_MAX) {
		int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(top));
		if (fd != -1)
			(void)close(fd);
	}
	return allowed;
}

int
os_usable_cores()
{
#ifdef __linux__
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		return std::max(CPU_COUNT(&set), 1);
#endif
	return static_cast<int>(std::max(sysconf(_SC_NPROCESSORS_ONLN), 1L));
}

namespace
{

// Reads the small file path whole into text.  Returns 0, or -1.
int
read_text(const std::string &path, std::string &text)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return -1;
	text.clear();
	char buf[4096];
	ssize_t got;
	while ((got = read(fd, buf, sizeof buf)) > 0 || (got == -1 && errno == EINTR))
		if (got > 0)
			text.append(buf, static_cast<std::size_t>(got));
	(void)close(fd);
	return got == 0 ? 0 : -1;
}

} // namespace

int
os_cpu_max(std::string &text)
{
	// cgroup v2: the line "0::PATH" names this process's group under /sys/fs/cgroup; a
	// quota on any group above it binds too.
	std::string groups;
	if (read_text("/proc/self/cgroup", groups) != 0)
		return -1;
	groups.insert(groups.begin(), '\n');
	std::size_t at = groups.find("\n0::/");
	if (at == std::string::npos)
		return -1;
	at += 4;
	std::string group = groups.substr(at, groups.find('\n', at) - at);
	text.clear();
	// The group, then each one above it: the path up to each of its slashes.
	for (std::size_t end = group.size();; end = group.rfind('/', end - 1)) {
		std::string line;
		if (read_text("/sys/fs/cgroup" + group.substr(0, end) + "/cpu.max", line) == 0)
			text += line;
		if (end <= 1)
			break;
	}
	return text.empty() ? -1 : 0;
}

#ifdef __linux__
namespace
{

// The most block devices a walk to the bottom disk goes through: a loop device over a file
// on another is a stack, and a loop device can be made over a file on itself.
constexpr int STACK_MAX = 8;

// Reads into text the queue/rotational of the disk at the bottom of the block device dev,
// depth devices down a stack.  Returns 0, or -1 where the system does not tell.
int
bottom_rotational(dev_t dev, std::string &text, int depth)
{
	std::string link =
	    "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
	char real[PATH_MAX];
	if (depth > STACK_MAX || realpath(link.c_str(), real) == nullptr)
		return -1;
	std::string at = real;
	// A virtio disk says it spins whatever lies behind it, and what a host lends its
	// virtual machines is seldom a disk of its own.
	if (at.find("/virtio") != std::string::npos) {
		text = "0\n";
		return 0;
	}
	// A partition has no queue of its own: its disk's is the one above it.
	struct stat st = {};
	if (stat((at + "/partition").c_str(), &st) == 0)
		at.erase(at.rfind('/'));
	std::string backing;
	if (read_text(at + "/loop/backing_file", backing) == 0) {
		if (!backing.empty() && backing.back() == '\n')
			backing.pop_back();
		if (stat(backing.c_str(), &st) != 0)
			return -1;
		return bottom_rotational(st.st_dev, text, depth + 1);
	}
	// A device-mapper or RAID volume: what its devices say, spinning where one spins.
	if (DIR *d = opendir((at + "/slaves").c_str())) {
		bool told = false;
		bool spins = false;
		while (struct dirent *e = readdir(d)) {
			std::string number;
			std::string below;
			unsigned maj = 0;
			unsigned min = 0;
			if (e->d_name[0] != '.' &&
			    read_text(at + "/slaves/" + e->d_name + "/dev", number) == 0 &&
			    std::sscanf(number.c_str(), "%u:%u", &maj, &min) == 2 &&
			    bottom_rotational(makedev(maj, min), below, depth + 1) == 0) {
				told = true;
				spins = spins || below == "1\n" || below == "1";
			}
		}
		(void)closedir(d);
		if (told) {
			text = spins ? "1\n" : "0\n";
			return 0;
		}
	}
	return read_text(at + "/queue/rotational", text);
}

} // namespace
#endif

int
os_rotational(const os_dir &dir, std::string &text)
{
#ifndef __linux__
	// Only Linux tells through sysfs.
	(void)dir;
	(void)text;
	return -1;
#else
	struct stat st = {};
	if (fstat(dir.fd, &st) == -1)
		return -1;
	return bottom_rotational(st.st_dev, text, 0);
#endif
}

int
os_cached_pages(int fd, long long &cached, long long &pages)
{
	struct stat st = {};
	if (fstat(fd, &st) == -1 || !S_ISREG(st.st_mode))
		return -1;
	const long page = sysconf(_SC_PAGESIZE);
	// Mapped a piece at a time, so that a 32-bit system finds room for each.
	constexpr off_t PIECE = 64 << 20;
	cached = 0;
	pages = (st.st_size + page - 1) / page;
#ifdef __linux__
	std::vector<unsigned char> resident;
#else
	std::vector<char> resident;
#endif
	for (off_t at = 0; at < st.st_size; at += PIECE) {
		auto n = static_cast<std::size_t>(std::min(PIECE, st.st_size - at));
		void *p = mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, at);
		if (p == MAP_FAILED)
			return -1;
		resident.resize((n + static_cast<std::size_t>(page) - 1) /
		                static_cast<std::size_t>(page));
		int got = mincore(p, n, resident.data());
		(void)munmap(p, n);
		if (got == -1)
			return -1;
		for (auto r : resident)
			cached += r & 1;
	}
	return 0;
}

bool
os_is_terminal(int fd)
{
	return isatty(fd) == 1;
}

const char *
os_error_text(int err)
{
	return std::strerror(err);
}

os_console_output *
os_show_output()
{
	// A terminal here takes the tool's UTF-8 as it is.
	return nullptr;
}

void
os_end_output(os_console_output *)
{
}

int
os_link_info_at(const os_dir &d, const char *name, os_file_info &info)
{
	return stat_at(d.fd, name, AT_SYMLINK_NOFOLLOW, info);
}

int
os_stat_at(const os_dir &d, const char *name, os_file_info &info)
{
	return stat_at(d.fd, name, 0, info);
}

bool
os_std_fd_open(int fd)
{
	return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int
os_open_null_as(int fd)
{
	// open() takes the lowest free descriptor, which is fd itself when the ones below it
	// are open.
	int got = open("/dev/null", O_RDONLY);
	if (got == -1)
		return -1;
	if (got != fd) {
		close(got);
		errno = EBADF;
		return -1;
	}
	return 0;
}

namespace
{

// Returns whether sig is ignored, as under nohup or in a background job, or can't be asked.
bool
ignored(int sig)
{
	struct sigaction old = {};
	return sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN;
}

} // namespace

void
os_ignore_broken_pipe()
{
	(void)std::signal(SIGPIPE, SIG_IGN);
}

void
os_catch_signal(int sig, void (*handler)(int))
{
	if (ignored(sig))
		return;
	struct sigaction sa = {};
	sa.sa_handler = handler;
	sa.sa_flags = SA_RESTART;
	sigemptyset(&sa.sa_mask);
	(void)sigaction(sig, &sa, nullptr);
}

void
os_keep_catching(int sig, void (*handler)(int))
{
	// sigaction keeps the handler.
	(void)sig;
	(void)handler;
}

void
os_default_signal(int sig)
{
	if (!ignored(sig))
		(void)std::signal(sig, SIG_DFL);
}

void
os_die_by(int sig)
{
	(void)std::signal(sig, SIG_DFL);
	(void)std::raise(sig);
}
