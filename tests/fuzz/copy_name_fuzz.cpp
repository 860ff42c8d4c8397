// Fuzzes naming a copy: any path, any index, any capacity.  The name must fit exactly the
// buffer it was given or be refused, and must be the path with "_N" put at the split point,
// so that the copy stays in the sample's directory.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "copy_name.h"
#include "os.h"

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size < 6)
		return 0;
	std::int32_t index;
	std::memcpy(&index, data, sizeof index);
	std::size_t capacity = data[4] | static_cast<std::size_t>(data[5]) << 8;
	std::string path(reinterpret_cast<const char *>(data + 6), size - 6);
	path = path.c_str(); // up to the first NUL, as a command line gives it
	// Exactly capacity bytes, so that the address sanitizer sees one byte too many.
	std::vector<char> dest(capacity);
	errno = 0;
	sample_name n;
	parse_sample_name(path.c_str(), n);
	int got = make_copy_name(n, dest.data(), capacity, index);
	std::string text = std::to_string(index);
	std::size_t at = index_position(path.c_str(), OS_SEPARATORS);
	std::string want = path.substr(0, at) + "_" + text + path.substr(at);
	if (want.size() + 1 > capacity) {
		if (got != -1 || errno != ENAMETOOLONG || (capacity > 0 && dest[0] != '\0'))
			std::abort();
		return 0;
	}
	if (got != 0 || want != dest.data())
		std::abort();
	// The directory part is the sample's own.
	std::size_t dir = name_position(path.c_str(), OS_SEPARATORS);
	if (at < dir || std::strncmp(dest.data(), path.c_str(), dir) != 0)
		std::abort();
	return 0;
}
