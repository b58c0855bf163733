// The extraction directory of a start that runs elevated, or with a token whose integrity is
// above that of the folder that holds the directory. Such a start must load no code that a
// process without elevation could have changed, and a user's temporary folder lets every
// process of that user write there: so the directory is made with a descriptor of its own, and
// held open so that nobody can move it away and put another in its place.
//
// The descriptor: a protected DACL (nothing inherited from the folder above) that gives full
// control to SYSTEM, the Administrators and the token's user, and to the owner only reading
// (the OWNER RIGHTS entry takes away the owner's implied right to change the DACL); and in its
// SACL a mandatory label at the token's own integrity with no-write-up, so that a process of
// the same user at a lower integrity (the same user without elevation) can read the files but
// not write, delete or rename them. Every entry is inherited by each folder and file below.
#pragma once

#include "runtime/win32.h"

#include <stddef.h>

// Integrity levels as the RIDs of their labels.
enum : DWORD { medium_integrity = 0x2000 };

// Whether a start with this token must protect a directory made in a folder of
// `folder_integrity` (an unlabelled folder is at medium integrity).
bool protection_needed(bool elevated, DWORD token_integrity, DWORD folder_integrity);

// Room for the descriptor of protected_directory_descriptor, SIDs of any length included.
struct protected_descriptor {
  SECURITY_DESCRIPTOR descriptor;
  unsigned char dacl[4 * (8 + 4 + 8 + 15 * 4)];
  unsigned char sacl[8 + 4 + 4 + 8 + 15 * 4];
};

// Fills `out` with the descriptor above for `user` and the label `integrity` (SIDs as the token
// gives them). False when either is no SID.
bool build_protected_descriptor(protected_descriptor *out, const void *user, const void *integrity);

// Decides, once per process, whether this start protects directories it makes in `folder`.
// False too when the token cannot be read.
bool start_protects_directories(const wchar_t *folder);

// Makes `directory`, which must not exist yet, with the descriptor, and holds it open (until
// release_directory_hold) without delete sharing. The folders above it are made as usual.
// False when it exists already or cannot be made or held.
bool make_protected_directory(const wchar_t *directory);

// Holds `directory` open without delete sharing, in place of any directory held before.
bool hold_directory(const wchar_t *directory);
// Lets go of the directory held, before it is deleted or moved. Safe from any thread.
void release_directory_hold(void);

// True when `directory` carries this start's protection as read back from the system: a
// mandatory label at least at the token's integrity, with no-write-up.
bool directory_is_protected(const wchar_t *directory);
// The same for the directory that hold_directory holds, read through the hold's handle, so that
// the answer is about the very directory held; false when none is held.
bool held_directory_is_protected(void);

// The same for any file or directory opened with READ_CONTROL, read through `object`, so that
// what is then read through the handle is what was checked.
bool object_is_protected(HANDLE object);
// Fills `attributes` with this start's descriptor for a file it makes, when it protects what it
// makes (start_protects_directories decided so); false, and `attributes` untouched, otherwise.
bool protected_file_attributes(SECURITY_ATTRIBUTES *attributes);

// Whether the system keeps the label of a directory made with one, tried once per process
// with a directory `probe` that is made and deleted again. Wine, and volumes without security
// (FAT), keep none.
bool labels_are_kept(const wchar_t *probe);

// What a start does before it unpacks into `directory`: with protection, makes it as above;
// otherwise leaves it to the entry loop, as without. False when a protected directory cannot be
// made (one of that name is there already).
bool make_extraction_directory(const wchar_t *directory);
