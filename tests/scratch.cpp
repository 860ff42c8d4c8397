#include "scratch.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

scratch_dir::scratch_dir()
{
	std::string tmpl = (fs::temp_directory_path() / "sample_fill_test_XXXXXX").string();
	if (mkdtemp(tmpl.data()) == nullptr)
		ADD_FAILURE() << "mkdtemp failed";
	path = tmpl;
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
	std::string s(n, '\0');
	for (std::size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
	return s;
}

void
write_file(const std::string &path, const std::string &content)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f << content;
	f.close();
	ASSERT_TRUE(f) << "cannot write " << path;
}

std::string
read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		return "<missing>";
	std::ostringstream s;
	s << f.rdbuf();
	return s.str();
}

bool
exists(const std::string &path)
{
	struct stat st = {};
	return lstat(path.c_str(), &st) == 0;
}

bool
set_immutable(const std::string &path, bool on)
{
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
	if (fd == -1)
		return false;
	int flags = 0;
	bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
	if (ok) {
		flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
		ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
	}
	close(fd);
	return ok;
}
