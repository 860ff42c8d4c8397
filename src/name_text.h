#pragma once

#include <cstddef>
#include <string>

// The text of file names, as UTF-8 bytes: its characters, the case of its letters, and its
// length as a directory counts it.
//
// The letters whose case is known are the pairs of an upper-case and a lower-case letter
// that Unicode's simple case mappings (Unicode 14) take to each other, both written in as
// many bytes, in Basic Latin, Latin-1, Latin Extended-A and -B, Greek and Coptic, Cyrillic
// and Cyrillic Supplement, Armenian and Latin Extended Additional: A-Z, À-Þ but ×, Ÿ, Ā-ž,
// the pairs of Latin Extended-B, Α-Ω with the accented ones and Ϗ, Ϙ-Ϯ, Ѐ-Я, Ѡ-Ҁ, Ҋ-Ӿ,
// Ӏ, Ԁ-Ԯ, Ա-Ֆ, Ḁ-Ỿ.  A letter that maps one way only (ı, İ, ſ, ς, ϐ, µ, ß, ẞ, the
// title-case digraphs such as ǅ) is its own alone: no pair takes it.

// Reads the character at s, of which n >= 1 bytes are left, into c.  Returns its length in
// bytes.  A byte that starts no well-formed character is read alone, as a value above any
// character's, so that it equals only itself.
std::size_t next_char(const char *s, std::size_t n, char32_t &c);

// Returns the other letter of c's case pair, or c where it is in none.
char32_t case_partner(char32_t c);

// Returns the lower-case letter of c's case pair, or c where it is in none.
char32_t case_key(char32_t c);

// Turns each letter of the n bytes at s whose case_key is key into its other case, in place:
// both cases take as many bytes.
void turn_case(char *s, std::size_t n, char32_t key);

// Returns whether the n bytes at a spell what the n bytes at b do, a letter in either case
// where folded holds its case_key (any letter of a pair where folded is null).
bool same_but_case(const char *a, const char *b, std::size_t n, const std::u32string *folded);

// Returns the length of name in UTF-16 code units where utf16 is set (a character beyond
// U+FFFF takes two, a byte that starts none one), else in bytes.
std::size_t name_units(const char *name, bool utf16);
