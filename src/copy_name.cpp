#include "copy_name.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "os.h"

std::size_t
format_index(long long index, char *text)
{
	// Built by hand rather than with snprintf: this runs once per copy, and snprintf for the
	// name and the index text took a third of the tool's user-space work per copy.
	auto len =
	    static_cast<std::size_t>(std::to_chars(text, text + INDEX_TEXT_MAX, index).ptr - text);
	text[len] = '\0';
	return len;
}

long long
parse_index(const char *digits, const char *end)
{
	if (digits == end || digits[0] < '1' || digits[0] > '9' || end - digits > 10)
		return 0;
	long long index = 0;
	auto [stop, ec] = std::from_chars(digits, end, index);
	return ec == std::errc() && stop == end ? index : 0;
}

std::size_t
name_position(const char *path, const char *separators)
{
	std::size_t at = 0;
	for (std::size_t i = 0; path[i] != '\0'; ++i)
		if (std::strchr(separators, path[i]) != nullptr)
			at = i + 1;
	return at;
}

std::size_t
index_position(const char *source, const char *separators)
{
	const char *name = source + name_position(source, separators);
	const char *dot = std::strrchr(name, '.');
	return static_cast<std::size_t>((dot != nullptr ? dot : name + std::strlen(name)) - source);
}

void
parse_sample_name(const char *path, sample_name &n)
{
	n.path = path;
	n.leaf = name_position(path, OS_SEPARATORS);
	n.base = index_position(path, OS_SEPARATORS);
	n.len = std::strlen(path);
}

int
make_copy_name_from_text(const sample_name &n, char *dest, std::size_t capacity, const char *text,
                         std::size_t text_len)
{
	std::size_t base = n.base;
	const char *ext = n.path + base;
	std::size_t ext_len = n.len - base;
	if (base + 1 + text_len + ext_len >= capacity) {
		if (capacity > 0)
			dest[0] = '\0';
		errno = ENAMETOOLONG;
		return -1;
	}
	char *p = dest;
	std::memcpy(p, n.path, base);
	p += base;
	*p++ = '_';
	std::memcpy(p, text, text_len);
	p += text_len;
	std::memcpy(p, ext, ext_len + 1);
	return 0;
}

int
make_copy_name(const sample_name &n, char *dest, std::size_t capacity, long long index)
{
	char text[INDEX_TEXT_MAX + 1];
	std::size_t len = format_index(index, text);
	return make_copy_name_from_text(n, dest, capacity, text, len);
}
