// New files in a folder, named when complete, made durable in groups
// (file_batch_posix.cpp), through handles of the file layer (file.h).
//
// fileOpenNew creates a file in a folder without giving it a name (an
// unnamed temporary file of the kernel), so that nothing under the folder's
// names ever shows it half written, and a run that is killed leaves nothing
// behind. Once the file is complete, fileParkNew takes it out of the handle
// table (its descriptor stays open), so that many complete files can be held
// at once: a group of them is made durable together
// (fileStartSyncParkedFiles: the syncs of a group wait at once, and share
// the disk's flushes, while the caller writes the next group), named with
// fileNameParked, and their names made durable with one fileSyncDirectory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

/// Creates an unnamed file in `directory` for reading and writing (read and
/// write permission less the umask once it is named). Returns the handle,
/// or -1 (errno set; EOPNOTSUPP when the folder's file system has no unnamed
/// files). The handle counts as a writer for the test seam.
int16_t fileOpenNew(const char* directory);

/// The most files that may be parked at once.
constexpr int kMaxParkedFiles = 256;

/// How many files may be parked, and as many inputs locked, at once: at
/// most kMaxParkedFiles, fewer where the process may open fewer files (at
/// least 1).
int fileParkingRoom();

/// Takes the complete file of a handle from fileOpenNew out of the handle
/// table. Returns a parking number (0 or more), or -1 (errno set; the handle
/// is then as it was).
int fileParkNew(int16_t handle);

/// What is done once the files of a group are on the disk, in the thread
/// that synced the last of them, before fileFinishSyncParkedFiles returns:
/// `errors` as fileFinishSyncParkedFiles gives them. It may name and drop
/// the group's files and sync their folder, and must touch nothing that
/// the caller uses meanwhile.
using ParkedSyncedFn = void (*)(void* context, const int* errors);

/// Starts writing the bytes and the size of `count` parked files (at most
/// kMaxParkedFiles) to the disk, several at a time, in threads of their own,
/// and returns at once: the caller may go on with other files meanwhile,
/// but must not drop these. Once all are synced, `then` (if not null) is
/// called with `context`. One group is synced at a time. The threads are
/// started at the first group and stay until fileEndSyncThreads.
void fileStartSyncParkedFiles(const int* parked, int count, ParkedSyncedFn then, void* context);

/// Waits until the files of the last fileStartSyncParkedFiles are on the
/// disk and its `then` has returned. `errors[i]` gets 0 or the errno of its
/// ith file. Returns the number that failed.
int fileFinishSyncParkedFiles(int* errors);

/// Ends the sync threads (after the last fileFinishSyncParkedFiles).
void fileEndSyncThreads();

/// Gives a parked file the name `path`, never replacing a file: -1 with
/// errno EEXIST when the name is taken (the file stays parked for another
/// name), -1 with another errno when it cannot be named. Returns 0.
int fileNameParked(int parked, const char* path);

/// Closes a parked file; one that was never named is gone.
void fileDropParked(int parked);

/// Makes the names made and removed in a folder durable. Returns 0, or -1
/// (errno set).
int fileSyncDirectory(const char* directory);

/// 0 when `name` is a folder that can be searched, -1 otherwise (errno set;
/// ENOTDIR for a file of another kind).
int fileCheckDirectory(const char* name);

/// A word that differs from run to run and from process to process, to
/// start a series of new names from.
uint32_t fileRandomWord();
