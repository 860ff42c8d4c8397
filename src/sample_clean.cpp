/*
 * Hands the command line and WANT_SIZE to clean_main, whose result becomes the exit status.
 */
#include "copy_sequence.h"
#include "tool_main.h"

int
main(int argc, char *argv[])
{
	return clean_main(argc, argv, WANT_SIZE);
}
