#include "os.h"

#include <algorithm>
#include <atomic>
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
const char OS_NAME_UNIT[] = "characters";

namespace
{

// FileDispositionInfoEx and FileRenameInfoEx, which MinGW-w64 10's minwinbase.h declares
// only behind a version test that no _WIN32_WINNT passes.
constexpr auto FILE_DISPOSITION_INFO_EX_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto FILE_RENAME_INFO_EX_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// The longest path the wide calls take in their \\?\ form, in UTF-16 units.
constexpr std::size_t PATH_UNITS_MAX = 32767;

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
	case ERROR_SHARING_VIOLATION:
	case ERROR_LOCK_VIOLATION:
		return EBUSY; // os_error_text words it
	case ERROR_ACCESS_DENIED:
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

// Returns the UTF-16 form of the UTF-8 text s.
std::wstring
wide(const std::string &s)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
	std::wstring w(static_cast<std::size_t>(std::max(n, 0)), L'\0');
	if (n > 0)
		(void)MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
		                          w.data(), n);
	return w;
}

// Returns the UTF-8 form of the n UTF-16 units at w.
std::string
utf8(const wchar_t *w, std::size_t n)
{
	auto len = static_cast<int>(n);
	int size = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
	std::string s(static_cast<std::size_t>(std::max(size, 0)), '\0');
	if (size > 0)
		(void)WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), size, nullptr, nullptr);
	return s;
}

// Returns whether path begins with \\?\, which the wide calls take as it is: no "." or ".."
// resolved, no trailing dot or space dropped, no device name, no length limit.
bool
literal(const std::string &path)
{
	return path.rfind("\\\\?\\", 0) == 0;
}

// Returns the full path that Win32 makes of path, against the current directory: "." and
// ".." resolved, "/" turned into "\", trailing dots and spaces dropped, and a device name
// (con.bin on Windows 10) as \\.\CON.  Returns 0, or -1.
int
full_path(const std::string &path, std::wstring &full)
{
	std::wstring w = wide(path.empty() ? std::string(".") : path);
	for (DWORD size = MAX_PATH;;) {
		full.assign(size, L'\0');
		DWORD n = GetFullPathNameW(w.c_str(), size, full.data(), nullptr);
		if (n == 0)
			return fail();
		if (n < size) {
			full.resize(n);
			return 0;
		}
		size = n; // the room needed, with the terminator
	}
}

// Returns whether full, from full_path, names a device rather than a file on a volume.
bool
is_device(const std::wstring &full)
{
	return full.rfind(L"\\\\.\\", 0) == 0;
}

// Returns the \\?\ form of full, from full_path, which lifts the limit of 260 characters:
// \\server\share as \\?\UNC\server\share.  A path in the device namespace is left as it is.
std::wstring
long_form(const std::wstring &full)
{
	if (full.rfind(L"\\\\?\\", 0) == 0 || is_device(full))
		return full;
	if (full.rfind(L"\\\\", 0) == 0)
		return L"\\\\?\\UNC\\" + full.substr(2);
	return L"\\\\?\\" + full;
}

// Returns the path, in its \\?\ form, of name in d.
std::wstring
path_in(const os_dir &d, const char *name)
{
	std::wstring dir = wide(d.path);
	return (literal(d.path) ? dir : long_form(dir)) + wide(name);
}

// Returns 0 where path, a name in d or d's own, needs no device opened.  Returns -1 with errno
// ENODEV where Win32 takes the name for a device, as it takes con.bin on Windows 10, aux.bin
// and NUL everywhere: the device is not opened (a serial port may act on an open), and the
// name is no file to copy.  A \\?\ path names no device.
int
refuse_device(const std::string &path)
{
	std::wstring full;
	if (literal(path) || full_path(path, full) != 0 || !is_device(full))
		return 0;
	errno = ENODEV;
	return -1;
}

// Opens path with access, disposition and the further open flags extra, shared as a POSIX
// file is, and returns a C runtime descriptor with flags over it, or -1.
int
open_as(const std::wstring &path, DWORD access, DWORD disposition, int flags, DWORD extra = 0)
{
	// Backup semantics open a directory too, so that it is refused as not a regular file.
	HANDLE h = CreateFileW(
	    path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	    disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | extra, nullptr);
	if (h == INVALID_HANDLE_VALUE) {
		DWORD err = GetLastError();
		DWORD attrs = GetFileAttributesW(path.c_str());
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

std::string
os_stored_path(const char *path)
{
	std::string p(path);
	if (literal(p))
		return p;
	std::size_t name = p.find_last_of(OS_SEPARATORS);
	name = name == std::string::npos ? 0 : name + 1;
	std::size_t end = p.find_last_not_of(". ");
	// Win32 drops these from the last name of a path, as GetFullPathNameW shows; "." and
	// ".." are directories, and stay as they are.
	if (end == std::string::npos || end < name)
		return p;
	return p.substr(0, end + 1);
}

int
os_open_read(const char *path)
{
	std::wstring full;
	if (refuse_device(path) != 0)
		return -1;
	if (literal(path))
		full = wide(path);
	else if (full_path(path, full) != 0)
		return -1;
	return open_as(long_form(full), GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

namespace
{

// Opens path for reading, the reparse point itself rather than what it leads to.  Returns
// the descriptor, or -1 with errno set to ELOOP for a reparse point.
int
open_entry(const std::wstring &path)
{
	int fd =
	    open_as(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY, FILE_FLAG_OPEN_REPARSE_POINT);
	if (fd == -1)
		return -1;
	FILE_ATTRIBUTE_TAG_INFO tag;
	int err = 0;
	if (!GetFileInformationByHandleEx(handle_of(fd), FileAttributeTagInfo, &tag, sizeof tag))
		err = errno_of(GetLastError());
	else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
		err = ELOOP;
	if (err == 0)
		return fd;
	_close(fd);
	errno = err;
	return -1;
}

// Returns the path that opens the directory d itself: a directory opens without the
// separator at its end, a volume's root (C:\) only with it.
std::wstring
dir_itself(const os_dir &d)
{
	std::wstring dir = path_in(d, "");
	if (dir.size() > 1 && dir[dir.size() - 2] != L':')
		dir.pop_back();
	return dir;
}

} // namespace

int
os_open_dir(const char *path, os_dir &d)
{
	// The full path, which no later change of the current directory moves; a \\?\ path
	// as it is, since its "." would be a name.
	std::string dir = path;
	if (!literal(dir)) {
		std::wstring full;
		if (full_path(dir, full) != 0)
			return -1;
		dir = utf8(full.data(), full.size());
	}
	if (dir.empty() || dir.back() != '\\')
		dir += '\\';
	d.path = dir;
	// Shared for reading and writing, not deleting: while it is held, the directory can't be
	// renamed or removed.
	HANDLE h = CreateFileW(dir_itself(d).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
	                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
	                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return fail();
	int fd = descriptor_of(h, _O_RDONLY);
	if (fd == -1)
		return -1;
	d.fd = fd;
	return 0;
}

int
os_open_at(const os_dir &d, const char *name, os_open_mode how)
{
	if (!literal(d.path) && refuse_device(name) != 0)
		return -1;
	std::wstring path = path_in(d, name);
	return how == OS_READ_FOLLOW ? open_as(path, GENERIC_READ, OPEN_EXISTING, _O_RDONLY)
	                             : open_entry(path);
}

namespace
{

// Opens the entry path itself, a reparse point too, with the right to delete it.  Returns
// the handle, or INVALID_HANDLE_VALUE.
HANDLE
open_for_delete(const std::wstring &path)
{
	return CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
	                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
	                   nullptr);
}

// Deletes the file open as h, with the right to delete, at path, and closes h.  With POSIX
// semantics the name goes at once, whoever else holds the file open.  Where the system
// refuses those (before Windows 10 1709, FAT, many shares, Wine), a deleted file's name
// stays until its last handle is closed: a file that another process holds open is left
// then, and a name still there after the close is not counted removed.  Returns 0 once the
// name is gone, or -1 (EBUSY where another process holds the file).
int
delete_and_close(HANDLE h, const std::wstring &path)
{
	FILE_DISPOSITION_INFO_EX posix = {FILE_DISPOSITION_FLAG_DELETE |
	                                  FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
	if (SetFileInformationByHandle(h, FILE_DISPOSITION_INFO_EX_CLASS, &posix, sizeof posix)) {
		CloseHandle(h);
		return 0;
	}
	// Shared for deleting alone: refused while any other handle may read or write the file.
	HANDLE probe =
	    CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
	                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
	if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
		CloseHandle(h);
		errno = EBUSY;
		return -1;
	}
	if (probe != INVALID_HANDLE_VALUE)
		CloseHandle(probe);
	FILE_DISPOSITION_INFO del = {};
	del.DeleteFile = TRUE;
	bool set = SetFileInformationByHandle(h, FileDispositionInfo, &del, sizeof del) != 0;
	DWORD err = GetLastError();
	CloseHandle(h);
	if (!set) {
		errno = errno_of(err);
		return -1;
	}
	// A handle opened since the probe keeps the name; the file goes when that one closes.
	if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES ||
	    GetLastError() != ERROR_FILE_NOT_FOUND) {
		errno = EBUSY;
		return -1;
	}
	return 0;
}

// Removes the entry path, never a directory; where proven is given, only while it is still
// that file (not a link), and the descriptor held, if any, is closed once the name is open.
// Returns 0 once removed, 1 where it is not that file, or -1.
int
remove_entry(const std::wstring &path, const os_file_info *proven, int *held)
{
	HANDLE h = open_for_delete(path);
	DWORD err = GetLastError();
	// The file under the name can't change while h is open; with the reader's descriptor
	// gone, h is this process's last handle to it.
	if (held != nullptr && *held != -1) {
		(void)_close(*held);
		*held = -1;
	}
	if (h == INVALID_HANDLE_VALUE) {
		errno = errno_of(err);
		return -1;
	}
	BY_HANDLE_FILE_INFORMATION bh;
	if (!GetFileInformationByHandle(h, &bh)) {
		(void)fail();
		CloseHandle(h);
		return -1;
	}
	os_file_info now;
	info_of(bh, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, now);
	bool directory = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
	                 (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
	// The file compared is the file deleted: both go through this one handle.
	int status = 0;
	if (proven != nullptr && (!now.regular || !same_sized_file(now, *proven))) {
		status = 1;
	} else if (directory) {
		errno = EISDIR;
		status = -1;
	} else {
		return delete_and_close(h, path);
	}
	CloseHandle(h);
	return status;
}

} // namespace

int
os_create_at(const os_dir &d, const char *name)
{
	// The C runtime ignores fopen's "x": only CREATE_NEW refuses a name that is taken.  The
	// right to delete is the right to rename through the handle.
	return open_as(path_in(d, name), GENERIC_WRITE | DELETE, CREATE_NEW, _O_WRONLY);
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
	// leads to.  The new name is a full path: kernelbase takes a bare one against the
	// current directory, not the file's own (under Wine, measured, a copy went there).
	std::wstring name = path_in(d, to);
	std::string block(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(WCHAR), '\0');
	auto *info = reinterpret_cast<FILE_RENAME_INFO *>(block.data());
	info->RootDirectory = nullptr;
	info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(WCHAR));
	std::memcpy(info->FileName, name.data(), info->FileNameLength);
	auto size = static_cast<DWORD>(block.size());
	HANDLE h = handle_of(fd);
	// With POSIX semantics (Windows 10 1709 and later) a file replaced goes at once, even
	// where another process holds it open, as rename(2) replaces one.
	info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
	if (replace && SetFileInformationByHandle(h, FILE_RENAME_INFO_EX_CLASS, info, size))
		return 0;
	info->Flags = 0;
	info->ReplaceIfExists = replace ? TRUE : FALSE;
	if (SetFileInformationByHandle(h, FileRenameInfo, info, size))
		return 0;
	DWORD err = GetLastError();
	// A directory under the name refuses to be replaced as access denied, and so does a
	// file that another process holds open without sharing its deletion: in use, as the
	// open that check and clean try tells.
	DWORD attrs = GetFileAttributesW(name.c_str());
	bool directory =
	    attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
	errno = errno_of(err);
	if (err == ERROR_ACCESS_DENIED && directory) {
		errno = EISDIR;
	} else if (err == ERROR_ACCESS_DENIED && replace && attrs != INVALID_FILE_ATTRIBUTES) {
		HANDLE probe = CreateFileW(
		    name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
		    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
		if (probe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
			errno = EBUSY;
		else if (probe != INVALID_HANDLE_VALUE)
			CloseHandle(probe);
	}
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

bool
os_flushes_each_file()
{
	return true;
}

void
os_hold_for_flush(const os_dir &, const char *)
{
	// A directory's handle is opened here for each flush, with the right to write.
}

int
os_flush_volume(const os_dir &d)
{
	// Each file went out with os_flush_file; what is left is the directory's own entries,
	// the names removed.  Flushing a directory needs a handle that may write.
	HANDLE h = CreateFileW(dir_itself(d).c_str(), GENERIC_WRITE,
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

int
os_remove_temp(const os_dir &d, const char *name, const os_file_info &proven, int &held)
{
	return os_remove_proven(d, name, proven, held);
}

int
os_rename_aside(const os_dir &d, const char *from, const char *to)
{
	// Without MOVEFILE_REPLACE_EXISTING, a name that is taken is refused.
	return MoveFileExW(path_in(d, from).c_str(), path_in(d, to).c_str(), 0) ? 0 : fail();
}

int
os_rename_back(const os_dir &d, const char *from, const char *to)
{
	return os_rename_aside(d, from, to);
}

int
os_lock_file(int fd)
{
	// The last byte an offset can name: Windows' locks are mandatory, and this one is never
	// read.
	OVERLAPPED at = {};
	at.Offset = 0xFFFFFFFE;
	at.OffsetHigh = 0x7FFFFFFF;
	if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
	               &at))
		return 0;
	DWORD err = GetLastError();
	if (err == ERROR_LOCK_VIOLATION)
		return 1;
	errno = errno_of(err);
	return -1;
}

void
os_lock_dir(const os_dir &, os_dir_lock)
{
}

int
os_stream_descriptor(std::FILE *stream)
{
	return _fileno(stream);
}

bool
os_takes_writes(int fd)
{
	HANDLE h = fd < 0 ? INVALID_HANDLE_VALUE : handle_of(fd);
	if (h == INVALID_HANDLE_VALUE)
		return true;
	// A write of nothing fails on a pipe whose reader is gone.
	DWORD written = 0;
	return WriteFile(h, "", 0, &written, nullptr) != 0;
}

namespace
{

// Reads the status of path, opened with the further flags extra, into info, where a file with
// any of the attributes irregular is not regular.  Returns 0, or -1.
int
info_at(const std::wstring &path, DWORD extra, DWORD irregular, os_file_info &info)
{
	info = os_file_info{};
	HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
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
	return info_at(path_in(d, name), FILE_FLAG_OPEN_REPARSE_POINT,
	               FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, info);
}

int
os_stat_at(const os_dir &d, const char *name, os_file_info &info)
{
	// The attributes only: opening them opens no device and reads nothing.
	return info_at(path_in(d, name), 0, FILE_ATTRIBUTE_DIRECTORY, info);
}

long
os_name_max(const os_dir &d, bool &utf16)
{
	utf16 = true;
	DWORD longest = 0;
	if (!GetVolumeInformationByHandleW(handle_of(d.fd), nullptr, 0, nullptr, &longest, nullptr,
	                                   nullptr, 0) ||
	    longest == 0)
		longest = 255;
	// A name must also fit in what the longest path leaves beside the directory's own.
	std::size_t dir = path_in(d, "").size();
	std::size_t room = dir < PATH_UNITS_MAX ? PATH_UNITS_MAX - dir : 0;
	return static_cast<long>(std::min<std::size_t>(longest, room));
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
	// The held handle keeps the directory where it is; its path still names it.  The basic
	// level spares the short names; large fetches, the calls per entry.
	WIN32_FIND_DATAW entry;
	HANDLE h = FindFirstFileExW(path_in(d, "*").c_str(), FindExInfoBasic, &entry,
	                            FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
	if (h == INVALID_HANDLE_VALUE)
		return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : fail();
	do
		each(utf8(entry.cFileName, wcslen(entry.cFileName)).c_str());
	while (FindNextFileW(h, &entry));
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

int
os_cached_pages(int, long long &, long long &)
{
	return -1;
}

bool
os_is_terminal(int fd)
{
	return _isatty(fd) != 0;
}

const char *
os_error_text(int err)
{
	// The C runtime's words for EBUSY, "Resource device", say nothing of the cause.
	return err == EBUSY ? "in use by another process" : std::strerror(err);
}

struct os_console_output {
	int from = -1;  // what the thread reads: standard output as the tool wrote it
	int saved = -1; // descriptor 1 as it was, the console
	HANDLE thread = nullptr;
};

namespace
{

// Returns how many of the n bytes at s end before a UTF-8 sequence cut short at their end.
std::size_t
whole_utf8(const char *s, std::size_t n)
{
	for (std::size_t back = 1; back <= std::min<std::size_t>(n, 3); ++back) {
		auto c = static_cast<unsigned char>(s[n - back]);
		if ((c & 0xC0) == 0x80)
			continue; // a continuation byte: its lead is further back
		std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
		return len > back ? n - back : n;
	}
	return n;
}

// Shows the n bytes of UTF-8 at s on console, as UTF-16; where it is no console after all,
// writes the bytes.
void
show(HANDLE console, const char *s, std::size_t n)
{
	std::wstring w = wide(std::string(s, n));
	DWORD done = 0;
	if (!w.empty() &&
	    !WriteConsoleW(console, w.data(), static_cast<DWORD>(w.size()), &done, nullptr))
		(void)WriteFile(console, s, static_cast<DWORD>(n), &done, nullptr);
}

// Reads the pipe of the os_console_output at arg to its end, and shows what comes on its
// console, whole characters at a time.
DWORD WINAPI
show_all(void *arg)
{
	const auto *route = static_cast<const os_console_output *>(arg);
	HANDLE from = handle_of(route->from);
	HANDLE console = handle_of(route->saved);
	char buf[4096];
	std::size_t kept = 0;
	DWORD got = 0;
	while (ReadFile(from, buf + kept, static_cast<DWORD>(sizeof buf - kept), &got, nullptr) &&
	       got > 0) {
		std::size_t n = kept + got;
		std::size_t whole = whole_utf8(buf, n);
		show(console, buf, whole);
		kept = n - whole;
		std::memmove(buf, buf + whole, kept);
	}
	if (kept > 0)
		show(console, buf, kept);
	return 0;
}

} // namespace

os_console_output *
os_show_output()
{
	// Neither the C runtime nor WriteFile shows UTF-8 right on a console in another code
	// page, and a code page set on the console would outlast a process that is killed.
	DWORD mode = 0;
	if (!GetConsoleMode(handle_of(1), &mode))
		return nullptr;
	int ends[2];
	// Text mode on the tool's end, as the console had: lines end in CRLF there too.
	if (_pipe(ends, 64 << 10, _O_TEXT | _O_NOINHERIT) != 0)
		return nullptr;
	auto *route = new os_console_output;
	route->from = ends[0];
	route->saved = _dup(1);
	if (route->saved != -1 && _dup2(ends[1], 1) == 0) {
		route->thread = CreateThread(nullptr, 0, show_all, route, 0, nullptr);
		if (route->thread == nullptr)
			(void)_dup2(route->saved, 1);
	}
	_close(ends[1]);
	if (route->thread == nullptr) {
		if (route->saved != -1)
			_close(route->saved);
		_close(ends[0]);
		delete route;
		return nullptr;
	}
	// On a pipe the C runtime would hold lines back in blocks of 4 KiB: written at once, a
	// line shows as it did on the console itself.
	(void)std::setvbuf(stdout, nullptr, _IONBF, 0);
	return route;
}

void
os_end_output(os_console_output *route)
{
	if (route == nullptr)
		return;
	// Descriptor 1 back on the console closes the pipe's last writing end: the thread reads
	// to the end of what was written, shows it, and stops.
	(void)_dup2(route->saved, 1);
	(void)WaitForSingleObject(route->thread, INFINITE);
	CloseHandle(route->thread);
	_close(route->saved);
	_close(route->from);
	delete route;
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

// What Ctrl-C and Ctrl-Break call, as the system keeps a POSIX process's actions: null for
// the default.  Set on the main thread, read on the console's.
std::atomic<void (*)(int)> on_ctrl_c{nullptr};
std::atomic<void (*)(int)> on_ctrl_break{nullptr};

// Returns where the handler of sig, a console's signal, is kept, or null for another sig.
std::atomic<void (*)(int)> *
console_handler(int sig)
{
	return sig == SIGINT ? &on_ctrl_c : sig == SIGBREAK ? &on_ctrl_break : nullptr;
}

// Takes the console's event, on a thread the system starts for it, to the handler of its
// signal.  Returns whether one took it; else the next handler does, or the default, which
// ends the process.
BOOL WINAPI
on_console_event(DWORD event)
{
	auto *slot = console_handler(event == CTRL_C_EVENT       ? SIGINT
	                             : event == CTRL_BREAK_EVENT ? SIGBREAK
	                                                         : 0);
	void (*handler)(int) = slot != nullptr ? slot->load() : nullptr;
	if (handler == nullptr)
		return FALSE;
	handler(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
	return TRUE;
}

} // namespace

void
os_ignore_broken_pipe()
{
}

void
os_catch_signal(int sig, void (*handler)(int))
{
	// Ctrl-C and Ctrl-Break are console events, taken here rather than through the C
	// runtime, which gives the default action back before each call, so that a second one
	// would end the process there and then.  A process started with Ctrl-C ignored (a
	// background job) gets no such event.
	if (auto *slot = console_handler(sig)) {
		if (on_ctrl_c.load() == nullptr && on_ctrl_break.load() == nullptr)
			(void)SetConsoleCtrlHandler(on_console_event, TRUE);
		slot->store(handler);
		return;
	}
	set_unless_ignored(sig, handler);
}

void
os_keep_catching(int sig, void (*handler)(int))
{
	// The C runtime gave sig its default action back before calling handler; the console's
	// events keep theirs.
	if (console_handler(sig) == nullptr)
		(void)std::signal(sig, handler);
}

void
os_default_signal(int sig)
{
	if (auto *slot = console_handler(sig)) {
		slot->store(nullptr);
		return;
	}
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
