#include "os.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

#include <bcrypt.h>

const char OS_SEPARATORS[] = "/\\:";
// _read and _write take an unsigned count.
const std::size_t OS_IO_MAX = std::size_t{1} << 30;

namespace
{

// Returns the errno value for the Windows error err, so that the lines name the reason as
// they do on POSIX.
int
errno_of(DWORD err)
{
	switch (err) {
	case ERROR_FILE_NOT_FOUND:
	case ERROR_PATH_NOT_FOUND:
	case ERROR_INVALID_DRIVE:
	case ERROR_BAD_NETPATH:
	case ERROR_BAD_NET_NAME:
		return ENOENT;
	case ERROR_ACCESS_DENIED:
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION:
	case ERROR_WRITE_PROTECT:
		return EACCES;
	case ERROR_FILE_EXISTS:
	case ERROR_ALREADY_EXISTS:
		return EEXIST;
	case ERROR_DISK_FULL:
	case ERROR_HANDLE_DISK_FULL:
		return ENOSPC;
	case ERROR_FILENAME_EXCED_RANGE:
		return ENAMETOOLONG;
	case ERROR_INVALID_NAME:
	case ERROR_BAD_PATHNAME:
	case ERROR_INVALID_PARAMETER:
		return EINVAL;
	case ERROR_NOT_ENOUGH_MEMORY:
	case ERROR_OUTOFMEMORY:
		return ENOMEM;
	case ERROR_TOO_MANY_OPEN_FILES:
		return EMFILE;
	case ERROR_DIRECTORY:
		return ENOTDIR;
	default:
		return EIO;
	}
}

// Sets errno from the calling thread's last Windows error.  Returns -1.
int
fail()
{
	errno = errno_of(GetLastError());
	return -1;
}

HANDLE
handle_of(int fd)
{
	return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Returns a C runtime descriptor with flags over the open handle h, or -1 after closing h.
int
descriptor_of(HANDLE h, int flags)
{
	// Binary unless _O_TEXT is among flags: copies keep "\r\n" and Ctrl-Z as they are.
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
	if (fd == -1) {
		CloseHandle(h);
		errno = EMFILE;
	}
	return fd;
}

// Opens path with access, disposition and the further open flags extra, shared as a POSIX
// file is, and returns a C runtime descriptor with flags over it, or -1.
int
open_as(const char *path, DWORD access, DWORD disposition, int flags, DWORD extra = 0)
{
	// Backup semantics open a directory too, so that it is refused as not a regular file.
	HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                       nullptr, disposition,
	                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | extra, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		DWORD err = GetLastError();
		DWORD attrs = GetFileAttributesA(path);
		// Writing to a directory is refused as on POSIX, rather than as access denied.
		errno = err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
		                (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0
		            ? EISDIR
		            : errno_of(err);
		return -1;
	}
	return descriptor_of(h, flags);
}

// Fills info from bh; a file with any of the attributes irregular is not regular.
void
info_of(const BY_HANDLE_FILE_INFORMATION &bh, DWORD irregular, os_file_info &info)
{
	info.regular = (bh.dwFileAttributes & irregular) == 0;
	info.link = (bh.dwFileAttributes & irregular & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
	info.directory = !info.link && (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
	info.size = static_cast<long long>(
	    (static_cast<unsigned long long>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
	info.links = bh.nNumberOfLinks;
	info.volume = bh.dwVolumeSerialNumber;
	// st_ino is 0 for every file here; the file index is what tells two files apart.
	info.id = (static_cast<unsigned long long>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
}

} // namespace

char *
os_alloc(std::size_t size)
{
	return static_cast<char *>(
	    VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void
os_free(char *p, std::size_t)
{
	(void)VirtualFree(p, 0, MEM_RELEASE);
}

int
os_open_read(const char *path)
{
	return open_as(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

namespace
{

// Returns the path of name in d.
std::string
path_in(const os_dir &d, const char *name)
{
	return d.path + name;
}

// Opens path with access and flags as open_as does, the reparse point itself rather than what
// it leads to.  Returns the descriptor, or -1 with errno set to ELOOP for a reparse point.
int
open_entry(const std::string &path, DWORD access, int flags)
{
	int fd = open_as(path.c_str(), access, OPEN_EXISTING, flags, FILE_FLAG_OPEN_REPARSE_POINT);
	if (fd == -1)
		return -1;
	FILE_ATTRIBUTE_TAG_INFO tag;
	if (!GetFileInformationByHandleEx(handle_of(fd), FileAttributeTagInfo, &tag, sizeof tag)) {
		int err = errno_of(GetLastError());
		_close(fd);
		errno = err;
		return -1;
	}
	if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
		_close(fd);
		errno = ELOOP;
		return -1;
	}
	return fd;
}

} // namespace

int
os_open_dir(const char *path, os_dir &d)
{
	// "." after the prefix names the directory whether it ends in a separator, a drive
	// ("C:") or is empty.  Shared for reading and writing, not deleting: while it is held,
	// the directory can't be renamed or removed.
	std::string dir = std::string(path) + ".";
	HANDLE h = CreateFileA(dir.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
	                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return fail();
	int fd = descriptor_of(h, _O_RDONLY);
	if (fd == -1)
		return -1;
	d.fd = fd;
	d.path = path;
	return 0;
}

int
os_open_at(const os_dir &d, const char *name, os_open_mode how)
{
	std::string path = path_in(d, name);
	switch (how) {
	case OS_READ_FOLLOW:
		return os_open_read(path.c_str());
	default:
		return open_entry(path, GENERIC_READ, _O_RDONLY);
	}
}

int
os_create_at(const os_dir &d, const char *name)
{
	// The C runtime ignores fopen's "x": only CREATE_NEW refuses a name that is taken.  The
	// right to delete is the right to rename through the handle.
	return open_as(path_in(d, name).c_str(), GENERIC_WRITE | DELETE, CREATE_NEW, _O_WRONLY);
}

int
os_write(int fd, const char *buf, std::size_t n)
{
	while (n > 0) {
		auto part = static_cast<unsigned>(std::min(n, OS_IO_MAX));
		int put = _write(fd, buf, part);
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

int
os_rename_at(const os_dir &d, int fd, const char *, const char *to, bool replace)
{
	// Through the handle: the file renamed is the one written, whatever its old name now
	// leads to.  FILE_RENAME_INFO takes the new name in UTF-16 only.
	std::string path = path_in(d, to);
	int units = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
	if (units <= 0)
		return fail();
	std::size_t size =
	    sizeof(FILE_RENAME_INFO) + static_cast<std::size_t>(units) * sizeof(WCHAR);
	std::string block(size, '\0');
	auto *info = reinterpret_cast<FILE_RENAME_INFO *>(block.data());
	info->ReplaceIfExists = replace ? TRUE : FALSE;
	info->RootDirectory = nullptr;
	info->FileNameLength =
	    static_cast<DWORD>(static_cast<std::size_t>(units - 1) * sizeof(WCHAR));
	if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, info->FileName, units) <= 0)
		return fail();
	if (SetFileInformationByHandle(handle_of(fd), FileRenameInfo, info,
	                               static_cast<DWORD>(size)))
		return 0;
	DWORD err = GetLastError();
	// A directory under the name refuses to be replaced as access denied.
	DWORD attrs = GetFileAttributesA(path.c_str());
	errno = err == ERROR_ACCESS_DENIED && attrs != INVALID_FILE_ATTRIBUTES &&
	                (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0
	            ? EISDIR
	            : errno_of(err);
	return -1;
}

int
os_random(unsigned char *buf, std::size_t n)
{
	while (n > 0) {
		auto part = static_cast<ULONG>(std::min(n, std::size_t{1} << 20));
		if (BCryptGenRandom(nullptr, buf, part, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
			errno = EIO;
			return -1;
		}
		buf += part;
		n -= part;
	}
	return 0;
}

int
os_flush_file(int fd)
{
	// The file's data and metadata, its new name among them, through the volume's log.
	return FlushFileBuffers(handle_of(fd)) ? 0 : fail();
}

int
os_flush_volume(const os_dir &d)
{
	// Each file went out with os_flush_file; what is left is the directory's own entries,
	// the names removed.  Flushing a directory needs a handle that may write.
	std::string dir = d.path + ".";
	HANDLE h = CreateFileA(dir.c_str(), GENERIC_WRITE,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return fail();
	bool flushed = FlushFileBuffers(h) != 0;
	DWORD err = GetLastError();
	CloseHandle(h);
	if (flushed)
		return 0;
	errno = errno_of(err);
	return -1;
}

int
os_bypass_cache(int fd, long long, long long)
{
	// A second handle to the file that bypasses the cache, put under fd: os_read_at then
	// reads through it, aligned as it requires.
	HANDLE h = ReOpenFile(handle_of(fd), GENERIC_READ,
	                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
	                      FILE_FLAG_NO_BUFFERING);
	if (h == INVALID_HANDLE_VALUE)
		return fail();
	int uncached = descriptor_of(h, _O_RDONLY);
	if (uncached == -1)
		return -1;
	int status = _dup2(uncached, fd);
	(void)_close(uncached);
	return status == 0 ? 0 : -1;
}

namespace
{

// Opens the entry path itself, a reparse point too, with access and the right to delete it.
// Returns the handle, or INVALID_HANDLE_VALUE.
HANDLE
open_for_delete(const std::string &path)
{
	return CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
	                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
	                   nullptr);
}

// Deletes the file open as h once h is closed.  Returns 0, or -1.
int
delete_on_close(HANDLE h)
{
	FILE_DISPOSITION_INFO del = {};
	del.DeleteFile = TRUE;
	return SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del) ? 0 : fail();
}

// Removes the entry path, never a directory; where proven is given, only while it is still
// that file (not a link), and the descriptor held, if any, is closed once the name is open.
// Returns 0 once removed, 1 where it is not that file, or -1.
int
remove_entry(const std::string &path, const os_file_info *proven, int *held)
{
	HANDLE h = open_for_delete(path);
	DWORD err = GetLastError();
	// The file under the name can't change while h is open; with the reader's descriptor
	// gone, h is its last handle, and the file goes as h closes.
	if (held != nullptr && *held != -1) {
		(void)_close(*held);
		*held = -1;
	}
	if (h == INVALID_HANDLE_VALUE) {
		errno = errno_of(err);
		return -1;
	}
	BY_HANDLE_FILE_INFORMATION bh;
	int status = -1;
	if (!GetFileInformationByHandle(h, &bh)) {
		(void)fail();
	} else {
		os_file_info now;
		info_of(bh, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, now);
		bool directory = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
		                 (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
		// The file compared is the file deleted: both go through this one handle.
		if (proven != nullptr && (!now.regular || !same_sized_file(now, *proven)))
			status = 1;
		else if (directory)
			errno = EISDIR;
		else
			status = delete_on_close(h);
	}
	CloseHandle(h);
	return status;
}

} // namespace

int
os_remove_at(const os_dir &d, const char *name)
{
	return remove_entry(path_in(d, name), nullptr, nullptr);
}

int
os_remove_proven(const os_dir &d, const char *name, const os_file_info &proven, int &held)
{
	return remove_entry(path_in(d, name), &proven, &held);
}

namespace
{

// Reads into info the status of path, opened for its attributes only with the further open
// flags extra (FILE_FLAG_OPEN_REPARSE_POINT: the entry itself), the attributes irregular
// making it not regular.  Opening the attributes opens no device and reads nothing.
// Returns 0, or -1.
int
attributes_of(const std::string &path, DWORD extra, DWORD irregular, os_file_info &info)
{
	info = os_file_info{};
	HANDLE h = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return fail();
	BY_HANDLE_FILE_INFORMATION bh;
	bool got = GetFileInformationByHandle(h, &bh) != 0;
	DWORD err = GetLastError();
	CloseHandle(h);
	if (!got) {
		errno = errno_of(err);
		return -1;
	}
	info_of(bh, irregular, info);
	return 0;
}

} // namespace

int
os_link_info_at(const os_dir &d, const char *name, os_file_info &info)
{
	return attributes_of(path_in(d, name), FILE_FLAG_OPEN_REPARSE_POINT,
	                     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, info);
}

int
os_stat_at(const os_dir &d, const char *name, os_file_info &info)
{
	return attributes_of(path_in(d, name), 0, FILE_ATTRIBUTE_DIRECTORY, info);
}

long
os_name_max(const os_dir &)
{
	return 255;
}

std::size_t
os_name_length(const char *name)
{
	// The limit counts UTF-16 units; the names arrive in UTF-8.
	int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
	return n > 0 ? static_cast<std::size_t>(n - 1) : std::strlen(name);
}

int
os_folds_case(const os_dir &)
{
	// NTFS folds case unless a directory is made case-sensitive: the tools try a name.
	return -1;
}

bool
os_input_would_stop()
{
	// A console has no background jobs.
	return false;
}

std::FILE *
os_stream(int fd, const char *mode)
{
	return _fdopen(fd, mode);
}

int
os_file_info_of(int fd, os_file_info &info)
{
	info = os_file_info{};
	HANDLE h = handle_of(fd);
	if (h == INVALID_HANDLE_VALUE) {
		errno = EBADF;
		return -1;
	}
	// NUL, a console or a pipe: nothing a copy can be made of or checked against.
	if (GetFileType(h) != FILE_TYPE_DISK)
		return 0;
	BY_HANDLE_FILE_INFORMATION bh;
	if (!GetFileInformationByHandle(h, &bh))
		return GetLastError() == ERROR_INVALID_PARAMETER ? 0 : fail();
	info_of(bh, FILE_ATTRIBUTE_DIRECTORY, info);
	return 0;
}

namespace
{

// The alignment a handle that bypasses the cache asks of offsets, sizes and buffers: a
// multiple of every sector size in use.
constexpr std::size_t SECTOR_ALIGN = 4096;

// Reads up to n bytes at offset of h into buf, once.  Returns the count, 0 at end of file, or
// -1 with the Windows error in *err.
long long
read_once(HANDLE h, char *buf, std::size_t n, unsigned long long offset, DWORD *err)
{
	OVERLAPPED ov = {};
	ov.Offset = static_cast<DWORD>(offset);
	ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
	DWORD got = 0;
	if (ReadFile(h, buf, static_cast<DWORD>(std::min(n, OS_IO_MAX)), &got, &ov))
		return got;
	*err = GetLastError();
	return *err == ERROR_HANDLE_EOF ? 0 : -1;
}

// read_once through an aligned buffer of its own, for a handle that bypasses the cache and
// refuses the caller's alignment.
long long
read_aligned(HANDLE h, char *buf, std::size_t n, unsigned long long offset, DWORD *err)
{
	unsigned long long start = offset - offset % SECTOR_ALIGN;
	std::size_t span =
	    std::min(n, std::size_t{1} << 20) + static_cast<std::size_t>(offset - start);
	span = (span + SECTOR_ALIGN - 1) / SECTOR_ALIGN * SECTOR_ALIGN;
	char *block = os_alloc(span);
	if (block == nullptr) {
		*err = ERROR_NOT_ENOUGH_MEMORY;
		return -1;
	}
	long long got = read_once(h, block, span, start, err);
	long long skip = static_cast<long long>(offset - start);
	long long kept =
	    got <= skip ? std::min(got, 0LL) : std::min(got - skip, static_cast<long long>(n));
	if (kept > 0)
		std::memcpy(buf, block + skip, static_cast<std::size_t>(kept));
	os_free(block, span);
	return kept;
}

} // namespace

long long
os_read_at(int fd, char *buf, std::size_t n, long long offset)
{
	HANDLE h = handle_of(fd);
	std::size_t done = 0;
	while (done < n) {
		auto at = static_cast<unsigned long long>(offset) + done;
		DWORD err = 0;
		long long got = read_once(h, buf + done, n - done, at, &err);
		if (got == -1 && err == ERROR_INVALID_PARAMETER)
			got = read_aligned(h, buf + done, n - done, at, &err);
		if (got == -1) {
			errno = errno_of(err);
			return -1;
		}
		if (got == 0)
			break;
		done += static_cast<std::size_t>(got);
	}
	return static_cast<long long>(done);
}

void
os_advise_sequential(int)
{
}

void
os_close(int fd)
{
	(void)_close(fd);
}

int
os_close_written(int fd)
{
	return _close(fd);
}

int
os_seek(std::FILE *stream, long long offset, int whence)
{
	return _fseeki64(stream, offset, whence);
}

long long
os_tell(std::FILE *stream)
{
	return _ftelli64(stream);
}

int
os_list_dir(const os_dir &d, const std::function<void(const char *)> &each)
{
	// The held handle keeps the directory where it is; its path still names it.
	std::string pattern = d.path + "*";
	WIN32_FIND_DATAA entry;
	HANDLE h = FindFirstFileA(pattern.c_str(), &entry);
	if (h == INVALID_HANDLE_VALUE)
		return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : fail();
	do
		each(entry.cFileName);
	while (FindNextFileA(h, &entry));
	DWORD err = GetLastError();
	(void)FindClose(h);
	if (err != ERROR_NO_MORE_FILES) {
		errno = errno_of(err);
		return -1;
	}
	return 0;
}

long
os_allow_open_files(long want)
{
	// The C runtime's table of descriptors has room for 8192, and no call makes it more.
	return std::min(want, 8192L);
}

int
os_usable_cores()
{
	DWORD_PTR process = 0;
	DWORD_PTR system = 0;
	if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
		return 1;
	int n = 0;
	for (; process != 0; process &= process - 1)
		++n;
	return n;
}

int
os_cpu_max(std::string &)
{
	return -1;
}

int
os_rotational(const os_dir &, std::string &)
{
	return -1;
}

bool
os_is_terminal(int fd)
{
	return _isatty(fd) != 0;
}

bool
os_std_fd_open(int fd)
{
	// -2: a standard stream the process was started without.
	intptr_t h = _get_osfhandle(fd);
	return h != -1 && h != -2;
}

int
os_open_null_as(int fd)
{
	int nul = _open("NUL", _O_RDONLY | _O_BINARY);
	if (nul == -1)
		return -1;
	if (nul == fd)
		return 0;
	int status = _dup2(nul, fd);
	(void)_close(nul);
	return status == 0 ? 0 : -1;
}

namespace
{

// Gives sig the action handler, unless sig is ignored.
void
set_unless_ignored(int sig, void (*handler)(int))
{
	if (std::signal(sig, handler) == SIG_IGN)
		(void)std::signal(sig, SIG_IGN);
}

} // namespace

void
os_catch_signal(int sig, void (*handler)(int))
{
	// The C runtime gives the default action back before it calls handler, which takes
	// sig again with os_keep_catching.
	set_unless_ignored(sig, handler);
}

void
os_keep_catching(int sig, void (*handler)(int))
{
	// The C runtime gave sig its default action back before calling handler.
	(void)std::signal(sig, handler);
}

void
os_default_signal(int sig)
{
	set_unless_ignored(sig, SIG_DFL);
}

void
os_die_by(int sig)
{
	// Uncaught, Ctrl-C and Ctrl-Break end a console program with this status; the C
	// runtime's own default for a raised SIGINT would exit with 3 instead.
	if (sig == SIGINT || sig == SIGBREAK)
		ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
	(void)std::signal(sig, SIG_DFL);
	(void)std::raise(sig);
}
