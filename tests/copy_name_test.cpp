#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "copy_name.h"
#include "name_text.h"

namespace
{

// make_copy_name for the sample at source, taken apart here.
int
name_of(const char *source, char *dest, std::size_t capacity, long long index)
{
	sample_name n;
	parse_sample_name(source, n);
	return make_copy_name(n, dest, capacity, index);
}

struct name_case {
	const char *source;
	int index;
	const char *name;
};

void
PrintTo(const name_case &c, std::ostream *os)
{
	*os << c.source << " #" << c.index;
}

class CopyName : public testing::TestWithParam<name_case>
{
};

TEST_P(CopyName, PutsTheIndexBeforeTheLastDot)
{
	const name_case &c = GetParam();
	char dest[NAME_BUFFER_SIZE];
	ASSERT_EQ(name_of(c.source, dest, sizeof dest, c.index), 0);
	EXPECT_STREQ(dest, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CopyName,
    testing::Values(
        name_case{"data.bin", 1, "data_1.bin"}, name_case{"data.bin", 10, "data_10.bin"},
        name_case{"archive.tar.gz", 3, "archive.tar_3.gz"}, name_case{"sample", 1, "sample_1"},
        name_case{".profile", 2, "_2.profile"}, name_case{"file.", 1, "file_1."},
        name_case{"tests.old/sample", 1, "tests.old/sample_1"}, name_case{"./data", 1, "./data_1"},
        name_case{"../data", 1, "../data_1"}, name_case{"a.b/c", 4, "a.b/c_4"},
        name_case{"/home/first.last/.x.y", 5, "/home/first.last/.x_5.y"},
        name_case{"dir/data.bin", 2147483647, "dir/data_2147483647.bin"},
        name_case{"data.bin", -3, "data_-3.bin"}, name_case{"x", INT_MIN, "x_-2147483648"}));

// The split point with each system's separators, so that both are tried on either.
TEST(IndexPosition, OnlyTheFileNamesDotCounts)
{
	const struct {
		const char *path;
		const char *separators;
		std::size_t at;
	} cases[] = {
	    {"data.bin", "/", 4},
	    {"dir.d/data", "/", 10},
	    {"dir.d/", "/", 6},
	    {"C:\\set.old\\data", "/\\:", 15},
	    {"C:\\set.old\\data.bin", "/\\:", 15},
	    {"C:data.bin", "/\\:", 6},
	    {"C:.x", "/\\:", 2},
	    {"a.b\\c", "/\\:", 5},
	    // A backslash is no separator on POSIX: it is part of the file name.
	    {"a.b\\c", "/", 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(index_position(c.path, c.separators), c.at)
		    << c.path << " " << c.separators;
}

TEST(CopyNameCapacity, FitsExactlyOrFailsWithoutCutting)
{
	char dest[16];
	std::memset(dest, 'x', sizeof dest);
	// "data_1.bin" is 10 bytes, 11 with its terminator.
	ASSERT_EQ(name_of("data.bin", dest, 11, 1), 0);
	EXPECT_STREQ(dest, "data_1.bin");

	std::memset(dest, 'x', sizeof dest);
	errno = 0;
	EXPECT_EQ(name_of("data.bin", dest, 10, 1), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);
	EXPECT_STREQ(dest, "") << "a cut name could be another file's";
}

TEST(CopyNameCapacity, CountsEveryDigitOfTheIndex)
{
	std::string source(NAME_BUFFER_SIZE - 3, 'a'); // plus "_N" and the terminator: full
	char dest[NAME_BUFFER_SIZE];
	EXPECT_EQ(name_of(source.c_str(), dest, sizeof dest, 9), 0);
	EXPECT_EQ(std::strlen(dest), NAME_BUFFER_SIZE - 1);
	EXPECT_EQ(name_of(source.c_str(), dest, sizeof dest, 10), -1);
}

} // namespace

namespace
{

// Every pair of the case table: its two letters are each other's partner, written in as
// many bytes, and the lower-case one is the pair's key.
TEST(CaseTable, PairsAreEachOthersAndAsLong)
{
	int pairs = 0;
	for (char32_t c = 0; c < 0x2000; ++c) {
		char32_t p = case_partner(c);
		if (p == c)
			continue;
		EXPECT_EQ(case_partner(p), c) << std::hex << static_cast<unsigned>(c);
		EXPECT_EQ(case_key(c), case_key(p)) << std::hex << static_cast<unsigned>(c);
		EXPECT_EQ(c < 0x80, p < 0x80);
		EXPECT_EQ(c < 0x800, p < 0x800);
		pairs += case_key(c) == c ? 1 : 0;
	}
	EXPECT_EQ(pairs, 584);
	const struct {
		char32_t upper, lower;
	} known[] = {
	    {U'A', U'a'},           {U'Z', U'z'},           {U'\u00c0', U'\u00e0'}, // À à
	    {U'\u00de', U'\u00fe'}, {U'\u0178', U'\u00ff'}, {U'\u0141', U'\u0142'}, // Þ þ Ÿ ÿ Ł ł
	    {U'\u017d', U'\u017e'}, {U'\u0243', U'\u0180'}, {U'\u01c4', U'\u01c6'}, // Ž ž Ƀ ƀ Ǆ ǆ
	    {U'\u0391', U'\u03b1'}, {U'\u03a3', U'\u03c3'}, {U'\u0386', U'\u03ac'}, // Α α Σ σ Ά ά
	    {U'\u0410', U'\u0430'}, {U'\u042f', U'\u044f'}, {U'\u0401', U'\u0451'}, // А а Я я Ё ё
	    {U'\u0462', U'\u0463'}, {U'\u04c0', U'\u04cf'}, {U'\u0531', U'\u0561'}, // Ѣ ѣ Ӏ ӏ Ա ա
	    {U'\u1e00', U'\u1e01'}, {U'\u1ef2', U'\u1ef3'}, // Ḁ ḁ Ỳ ỳ
	};
	for (const auto &k : known) {
		EXPECT_EQ(case_partner(k.upper), k.lower)
		    << std::hex << static_cast<unsigned>(k.upper);
		EXPECT_EQ(case_key(k.upper), k.lower);
	}
	// Letters that map one way only, or to a letter of another length, have no partner.
	for (char32_t alone : {U'\u0131', U'\u0130', U'\u017f', U'\u03c2', U'\u00b5', U'\u00df',
	                       U'\u1e9e', U'\u01c5', U'\u00d7', U'1', U'_', U'\u212a'})
		EXPECT_EQ(case_partner(alone), alone) << std::hex << static_cast<unsigned>(alone);
}

TEST(NameText, CharactersAreReadWholeOrByteByByte)
{
	const struct {
		const char *text;
		std::size_t len;
		char32_t c;
	} cases[] = {
	    {"a", 1, U'a'},
	    {"\xd0\xb4", 2, U'\u0434'},
	    {"\xe1\xb8\x80", 3, U'\u1e00'},
	    {"\xf0\x9f\x98\x80", 4, U'\U0001f600'},
	    {"\xc1\x81", 1, 0x110000 + 0xc1},     // a long form of A
	    {"\xe0\x80\x80", 1, 0x110000 + 0xe0}, // a long form of NUL
	    {"\xed\xa0\x80", 1, 0x110000 + 0xed}, // a surrogate
	    {"\xd0", 1, 0x110000 + 0xd0},         // cut short
	    {"\x80", 1, 0x110000 + 0x80},
	};
	for (const auto &c : cases) {
		char32_t got = 0;
		EXPECT_EQ(next_char(c.text, std::strlen(c.text), got), c.len) << c.text;
		EXPECT_EQ(got, c.c) << c.text;
	}
	// 125 times "д" is 250 bytes and 125 UTF-16 units; a character past U+FFFF takes two.
	std::string d;
	for (int i = 0; i < 125; ++i)
		d += "\xd0\xb4";
	EXPECT_EQ(name_units(d.c_str(), false), 250u);
	EXPECT_EQ(name_units(d.c_str(), true), 125u);
	EXPECT_EQ(name_units("\xf0\x9f\x98\x80.bin", true), 6u);
	EXPECT_EQ(name_units("\xff.bin", true), 5u);
}

TEST(NameText, CaseIsTurnedAndComparedLetterByLetter)
{
	std::string name = "Data\xd0\xb4.bin"; // Dataд.bin
	turn_case(name.data(), name.size(), U'a');
	EXPECT_EQ(name, "DAtA\xd0\xb4.bin");
	turn_case(name.data(), name.size(), U'\u0434');
	EXPECT_EQ(name, "DAtA\xd0\x94.bin");
	std::u32string folded = U"a\u0434";
	EXPECT_TRUE(same_but_case("DAtA\xd0\x94.bin", "Data\xd0\xb4.bin", name.size(), &folded));
	EXPECT_FALSE(same_but_case("dAtA\xd0\x94.bin", "Data\xd0\xb4.bin", name.size(), &folded));
	EXPECT_TRUE(same_but_case("dAtA\xd0\x94.BIN", "Data\xd0\xb4.bin", name.size(), nullptr));
	EXPECT_FALSE(same_but_case("dAtA\xd0\x94.BIX", "Data\xd0\xb4.bin", name.size(), nullptr));
}

// The temporaries' names: made from random bytes as [0-9a-z], and read back to their copy's
// name and tag; nothing else reads as one.
TEST(TempName, IsMadeAndReadBack)
{
	const unsigned char random[TEMP_RANDOM_LEN] = {0, 9, 10, 35, 36, 255, 100, 200};
	char name[NAME_BUFFER_SIZE];
	ASSERT_EQ(make_temp_name("data_7.bin", random, FILL_TAG, name, sizeof name), 0);
	EXPECT_STREQ(name, ".data_7.bin.09az03sk.fill");
	const char *tag = nullptr;
	EXPECT_EQ(temp_name_of(name, &tag), std::strlen("data_7.bin"));
	EXPECT_EQ(tag, FILL_TAG);
	ASSERT_EQ(make_temp_name("d_1", random, CLEAN_TAG, name, sizeof name), 0);
	EXPECT_EQ(std::strlen(name), 3 + TEMP_NAME_EXTRA);
	EXPECT_EQ(temp_name_of(name, &tag), 3u);
	EXPECT_EQ(tag, CLEAN_TAG);
	// Exactly as long as the capacity allows, terminator included, or refused whole.
	EXPECT_EQ(make_temp_name("d_1", random, CLEAN_TAG, name, 3 + TEMP_NAME_EXTRA + 1), 0);
	EXPECT_EQ(make_temp_name("d_1", random, CLEAN_TAG, name, 3 + TEMP_NAME_EXTRA), -1);
	EXPECT_EQ(errno, ENAMETOOLONG);
	EXPECT_STREQ(name, "");
	for (const char *other :
	     {"data_7.bin", ".data_7.bin", ".data_7.bin.k3j9x2qa", ".data_7.bin.K3J9X2QA.fill",
	      ".data_7.bin.k3j9x2q.fill", ".data_7.bin-k3j9x2qa.fill", ".data_7.bin.k3j9x2qa.fills",
	      "..k3j9x2qa.fill", ".x.k3j9x2qa.clean", ".data_7.bin.k3j9x2qa.Fill"})
		EXPECT_EQ(temp_name_of(other, &tag), 0u) << other;
}

} // namespace
