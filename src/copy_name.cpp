#include "copy_name.h"

#include <cerrno>
#include <charconv>
#include <cstring>

int
make_copy_name(const char *source, char *dest, std::size_t capacity, int index)
{
	const char *dot = std::strrchr(source, '.');
	std::size_t base =
	    dot != nullptr ? static_cast<std::size_t>(dot - source) : std::strlen(source);
	const char *ext = source + base;
	std::size_t ext_len = std::strlen(ext);

	// Built by hand rather than with snprintf: this runs once per copy, and snprintf here
	// and for the index text took a third of the tool's user-space work per copy.
	char digits[16];
	std::size_t digits_len = static_cast<std::size_t>(
	    std::to_chars(digits, digits + sizeof digits, index).ptr - digits);
	if (base + 1 + digits_len + ext_len >= capacity) {
		if (capacity > 0)
			dest[0] = '\0';
		errno = ENAMETOOLONG;
		return -1;
	}
	char *p = dest;
	std::memcpy(p, source, base);
	p += base;
	*p++ = '_';
	std::memcpy(p, digits, digits_len);
	p += digits_len;
	std::memcpy(p, ext, ext_len + 1);
	return 0;
}
