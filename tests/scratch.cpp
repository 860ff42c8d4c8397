/*
 * Gives the tests a directory of their own, removed with the scratch_dir object, and small helpers
 * to fill, read and alter files by path. Most helpers report failure in their return value, while
 * write_file and the constructor fail the running test.
 */
#include "scratch.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

scratch_dir::scratch_dir()
{
	std::random_device random;
	std::error_code ec;
	// create_directory returns false for a name already taken as well as on an error, so either
	// way another random name is tried.
	for (int tries = 0; tries < 100; ++tries) {
		fs::path p =
		    fs::temp_directory_path(ec) / ("sample_fill_test_" + std::to_string(random()));
		if (fs::create_directory(p, ec)) {
			path = p.generic_string();
			return;
		}
	}
	ADD_FAILURE() << "cannot make a scratch directory: " << ec.message();
}

scratch_dir::~scratch_dir()
{
	std::error_code ec;
	fs::remove_all(path, ec);
}

std::string
scratch_dir::operator/(const std::string &name) const
{
	return path + "/" + name;
}

std::string
pattern(std::size_t n)
{
	// Depends on the position alone, so a shorter pattern is a prefix of a longer one. Each block
	// of 26 is shifted by one letter: index 0 gives 'a', index 26 gives (182 + 1) % 26 = 1, 'b'.
	std::string s(n, '\0');
	for (std::size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
	return s;
}

void
write_file(const std::string &path, const std::string &content)
{
	// Through a path, so that Windows opens it with the wide calls, which take long paths.
	std::ofstream f(fs::path(path), std::ios::binary | std::ios::trunc);
	f << content;
	// Closing first brings out errors in writing buffered bytes, which the check below then sees.
	f.close();
	ASSERT_TRUE(f) << "cannot write " << path;
}

std::string
read_file(const std::string &path)
{
	std::ifstream f(fs::path(path), std::ios::binary);
	if (!f)
		return "<missing>";
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

bool
exists(const std::string &path)
{
	std::error_code ec;
	// Doesn't follow links, so a dangling symbolic link counts as existing.
	return fs::exists(fs::symlink_status(path, ec));
}

bool
remove_path(const std::string &path)
{
	std::error_code ec;
	return fs::remove(path, ec);
}

bool
resize(const std::string &path, unsigned long long size)
{
	std::error_code ec;
	fs::resize_file(path, size, ec);
	return !ec;
}

bool
make_dir(const std::string &path)
{
	std::error_code ec;
	return fs::create_directory(path, ec);
}

namespace
{

#ifdef __linux__
constexpr int IMMUTABLE_FLAG = FS_IMMUTABLE_FL;
constexpr int APPEND_FLAG = FS_APPEND_FL;
#else
constexpr int IMMUTABLE_FLAG = 0;
constexpr int APPEND_FLAG = 0;
#endif

// Sets or clears the inode flag flag of path.  Returns false where that can't be done.
bool
set_flag(const std::string &path, int flag, bool on)
{
#ifndef __linux__
	(void)path;
	(void)flag;
	(void)on;
	return false;
#else
	// O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO.
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
	if (fd == -1)
		return false;
	int flags = 0;
	bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	if (ok) {
		// Starts from the flags just read, so the inode's other flags are kept.
		flags = on ? flags | flag : flags & ~flag;
		ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	}
	close(fd);
	return ok;
#endif
}

} // namespace

bool
set_immutable(const std::string &path, bool on)
{
	return set_flag(path, IMMUTABLE_FLAG, on);
}

bool
set_append_only(const std::string &path, bool on)
{
	return set_flag(path, APPEND_FLAG, on);
}
