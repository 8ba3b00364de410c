// Internal to the engine and its tests: opening files that cannot block.
//
// A name can stand for a pipe, a socket or a device as well as a file; an
// open of a pipe waits for its other end. Every file the engine reads or
// writes by name is opened here: without waiting, then refused unless the
// open file itself is a regular file.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Opens the UTF-8 `path` with the open(2) `flags` (and `mode` for a file it
// creates) without waiting for anything; -1 (errno set, EINVAL for a name that
// is no regular file) unless the opened file is a regular one. The descriptor
// blocks as usual afterwards.
int open_regular(const char* path, int flags, mode_t mode = 0666);
// The stream form: "rb" reads, "wb" empties or creates and writes. Null as
// open_regular refuses (errno set).
FILE* fopen_regular(const char* path, const char* how);

// Why a file could not be opened, from the errno of open_regular (EILSEQ for
// a name that is no valid text): words that follow the file's description, as
// in "the image file does not exist". "cannot be read" for an error without
// words of its own (permission, input and output).
const char16_t* open_failure_words(int error);
