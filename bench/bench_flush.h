#pragma once

// Puts everything written to the file system that holds the directory dir_fd on its storage,
// at once, as the least a durable writer of many files must do.  Returns 0, or -1 with errno
// set.
int flush_file_system(int dir_fd);
