/*
 * Decodes file names from UTF-8 one character at a time and pairs letters of either case through a
 * constant table, so that names can be compared, recased and measured. The loops over a name all
 * step by the length next_char returns, which is at least 1 even on a malformed byte, so they
 * always reach the end. Recasing and comparing both rest on one rule of the table: the two letters
 * of a pair take equally many bytes.
 */
#include "name_text.h"

#include <cstring>

namespace
{

// A run of case pairs: the upper-case letters first to last, every step-th, each with its
// lower-case letter delta above it.  Made with Python 3.11's str.lower and str.upper
// (Unicode 14), keeping the letters that map to each other and to nothing else.
struct case_run {
	// Both ends are included, and a lone pair has first equal to last. A negative delta puts the
	// lower-case letter below: 0x0178 with -121 gives 0x00FF.
	char32_t first;
	char32_t last;
	int step;
	int delta;
};

// A pair added here must encode to one length in both cases, or turn_case would write a broken
// character.
constexpr case_run CASE_RUNS[] = {
    {0x0041, 0x005A, 1, 32},   {0x00C0, 0x00D6, 1, 32},   {0x00D8, 0x00DE, 1, 32},
    {0x0100, 0x012E, 2, 1},    {0x0132, 0x0136, 2, 1},    {0x0139, 0x0147, 2, 1},
    {0x014A, 0x0176, 2, 1},    {0x0178, 0x0178, 1, -121}, {0x0179, 0x017D, 2, 1},
    {0x0181, 0x0181, 1, 210},  {0x0182, 0x0184, 2, 1},    {0x0186, 0x0186, 1, 206},
    {0x0187, 0x0187, 1, 1},    {0x0189, 0x018A, 1, 205},  {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 1, 79},   {0x018F, 0x018F, 1, 202},  {0x0190, 0x0190, 1, 203},
    {0x0191, 0x0191, 1, 1},    {0x0193, 0x0193, 1, 205},  {0x0194, 0x0194, 1, 207},
    {0x0196, 0x0196, 1, 211},  {0x0197, 0x0197, 1, 209},  {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 1, 211},  {0x019D, 0x019D, 1, 213},  {0x019F, 0x019F, 1, 214},
    {0x01A0, 0x01A4, 2, 1},    {0x01A6, 0x01A6, 1, 218},  {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 1, 218},  {0x01AC, 0x01AC, 1, 1},    {0x01AE, 0x01AE, 1, 218},
    {0x01AF, 0x01AF, 1, 1},    {0x01B1, 0x01B2, 1, 217},  {0x01B3, 0x01B5, 2, 1},
    {0x01B7, 0x01B7, 1, 219},  {0x01B8, 0x01B8, 1, 1},    {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 1, 2},    {0x01C7, 0x01C7, 1, 2},    {0x01CA, 0x01CA, 1, 2},
    {0x01CD, 0x01DB, 2, 1},    {0x01DE, 0x01EE, 2, 1},    {0x01F1, 0x01F1, 1, 2},
    {0x01F4, 0x01F4, 1, 1},    {0x01F6, 0x01F6, 1, -97},  {0x01F7, 0x01F7, 1, -56},
    {0x01F8, 0x021E, 2, 1},    {0x0220, 0x0220, 1, -130}, {0x0222, 0x0232, 2, 1},
    {0x023B, 0x023B, 1, 1},    {0x023D, 0x023D, 1, -163}, {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, 1, -195}, {0x0244, 0x0244, 1, 69},   {0x0245, 0x0245, 1, 71},
    {0x0246, 0x024E, 2, 1},    {0x0370, 0x0372, 2, 1},    {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 1, 116},  {0x0386, 0x0386, 1, 38},   {0x0388, 0x038A, 1, 37},
    {0x038C, 0x038C, 1, 64},   {0x038E, 0x038F, 1, 63},   {0x0391, 0x03A1, 1, 32},
    {0x03A3, 0x03AB, 1, 32},   {0x03CF, 0x03CF, 1, 8},    {0x03D8, 0x03EE, 2, 1},
    {0x03F7, 0x03F7, 1, 1},    {0x03F9, 0x03F9, 1, -7},   {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, 1, -130}, {0x0400, 0x040F, 1, 80},   {0x0410, 0x042F, 1, 32},
    {0x0460, 0x0480, 2, 1},    {0x048A, 0x04BE, 2, 1},    {0x04C0, 0x04C0, 1, 15},
    {0x04C1, 0x04CD, 2, 1},    {0x04D0, 0x052E, 2, 1},    {0x0531, 0x0556, 1, 48},
    {0x1E00, 0x1E94, 2, 1},    {0x1EA0, 0x1EFE, 2, 1},
};

// Returns the lower-case letter of the pair whose upper-case letter is c, or 0.
char32_t
lower_of(char32_t c)
{
	// The range test comes first, so the unsigned subtraction can't wrap. The step test skips the
	// lower-case letters inside a run: 0x0101 is 1 past 0x0100, and 1 % 2 is not 0.
	for (const case_run &r : CASE_RUNS)
		if (c >= r.first && c <= r.last &&
		    (c - r.first) % static_cast<char32_t>(r.step) == 0)
			return static_cast<char32_t>(static_cast<long>(c) + r.delta);
	return 0;
}

// Returns the upper-case letter of the pair whose lower-case letter is c, or 0.
char32_t
upper_of(char32_t c)
{
	for (const case_run &r : CASE_RUNS) {
		// Signed, because a small c less delta may fall below zero, which the range test then
		// rejects.
		long upper = static_cast<long>(c) - r.delta;
		if (upper >= static_cast<long>(r.first) && upper <= static_cast<long>(r.last) &&
		    (static_cast<char32_t>(upper) - r.first) % static_cast<char32_t>(r.step) == 0)
			return static_cast<char32_t>(upper);
	}
	return 0;
}

// Returns whether the byte b continues a character.
bool
continues(unsigned char b)
{
	return (b & 0xC0) == 0x80;
}

} // namespace

std::size_t
next_char(const char *s, std::size_t n, char32_t &c)
{
	const auto *u = reinterpret_cast<const unsigned char *>(s);
	unsigned char b = u[0];
	// Length 0 marks a byte that can't lead: a continuation byte, 0xC0, 0xC1, or anything above
	// 0xF4.
	std::size_t len = b < 0x80                 ? 1
	                  : b >= 0xC2 && b <= 0xDF ? 2
	                  : b >= 0xE0 && b <= 0xEF ? 3
	                  : b >= 0xF0 && b <= 0xF4 ? 4
	                                           : 0;
	// The second byte's range rules out long forms, surrogates and values past U+10FFFF.
	unsigned char lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
	unsigned char hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
	// len <= n is tested before u[1] is read, so a character cut off at the end of the name reads
	// nothing past it.
	bool ok = len == 1 || (len > 1 && len <= n && u[1] >= lo && u[1] <= hi);
	for (std::size_t i = 2; ok && i < len; ++i)
		ok = continues(u[i]);
	if (!ok) {
		// Only this one byte is consumed, so decoding resumes at the very next one.
		c = 0x110000 + b;
		return 1;
	}
	// Indexed by length, keeping the lead byte's payload bits: C3 89 gives 0x03, then 0x03 << 6 |
	// 0x09 = 0xC9.
	static constexpr unsigned char LEAD_MASK[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
	c = b & LEAD_MASK[len];
	for (std::size_t i = 1; i < len; ++i)
		c = c << 6 | (u[i] & 0x3F);
	return len;
}

char32_t
case_partner(char32_t c)
{
	if (char32_t lower = lower_of(c); lower != 0)
		return lower;
	if (char32_t upper = upper_of(c); upper != 0)
		return upper;
	return c;
}

char32_t
case_key(char32_t c)
{
	char32_t lower = lower_of(c);
	// Both letters of a pair share this key, 'A' and 'a' giving 0x61, so turn_case matches nothing
	// when given an upper-case key.
	return lower != 0 ? lower : c;
}

void
turn_case(char *s, std::size_t n, char32_t key)
{
	for (std::size_t i = 0; i < n;) {
		char32_t c;
		std::size_t len = next_char(s + i, n - i, c);
		if (case_key(c) == key && case_partner(c) != c) {
			char32_t other = case_partner(c);
			// Written back in the form it was read in, as long as the letter.
			static constexpr unsigned char LEAD[] = {0, 0, 0xC0, 0xE0, 0xF0};
			// Filled from the last byte back, six bits each, leaving the top bits for the lead:
			// 0xE9 gives A9, then C3.
			for (std::size_t k = len - 1; k > 0; --k, other >>= 6)
				s[i + k] = static_cast<char>(0x80 | (other & 0x3F));
			s[i] = static_cast<char>(LEAD[len] | other);
		}
		i += len;
	}
}

bool
same_but_case(const char *a, const char *b, std::size_t n, const std::u32string *folded)
{
	for (std::size_t i = 0; i < n;) {
		char32_t ca;
		char32_t cb;
		std::size_t la = next_char(a + i, n - i, ca);
		std::size_t lb = next_char(b + i, n - i, cb);
		// One index serves both names, so they must stay in step; letters of different lengths
		// can't be a pair anyway.
		if (la != lb)
			return false;
		// Looking up ca's key is enough, since its partner cb has the same one.
		if (ca != cb &&
		    (case_partner(ca) != cb ||
		     (folded != nullptr && folded->find(case_key(ca)) == std::u32string::npos)))
			return false;
		i += la;
	}
	return true;
}

std::size_t
name_units(const char *name, bool utf16)
{
	std::size_t n = std::strlen(name);
	if (!utf16)
		return n;
	std::size_t units = 0;
	for (std::size_t i = 0; i < n;) {
		char32_t c;
		i += next_char(name + i, n - i, c);
		// Without the upper bound, a malformed byte, read as 0x110000 or more, would count as two
		// units.
		units += c > 0xFFFF && c <= 0x10FFFF ? 2 : 1;
	}
	return units;
}
