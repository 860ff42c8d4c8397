#include "copy_name.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

int
make_copy_name(const char *source, char *dest, std::size_t capacity, int index)
{
	const char *dot = std::strrchr(source, '.');
	std::size_t base =
	    dot != nullptr ? static_cast<std::size_t>(dot - source) : std::strlen(source);
	const char *ext = source + base;
	if (base > static_cast<std::size_t>(INT_MAX)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	int n =
	    std::snprintf(dest, capacity, "%.*s_%d%s", static_cast<int>(base), source, index, ext);
	if (n < 0 || static_cast<std::size_t>(n) >= capacity) {
		if (capacity > 0)
			dest[0] = '\0';
		errno = ENAMETOOLONG;
		return -1;
	}
	return 0;
}
