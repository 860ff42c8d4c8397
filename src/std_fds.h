#pragma once

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no file the tool
// opens later can take their place and receive the report.  Output descriptors get it
// read-only, so that writing the report fails visibly instead of vanishing.
// Returns 0, or -1 with errno set when a descriptor can't be filled.
int ensure_std_fds();
