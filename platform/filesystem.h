// Operating-system services: paths, the program's directory, reading and
// writing files, listing a folder. Everything outside platform/ goes through
// these so that no other folder assumes a particular system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// A path typed by a user as the system's own calls name it. Windows takes
// "/" as a separator too, but the rules that cut a name from a path look
// for "\\" only, so "/" becomes "\\" there; elsewhere the path is unchanged.
std::string NativePath(const std::string& path);

// The directory that holds the running executable, without a trailing separator.
std::string RunDirectory();

// The folder converted files are written into; everything that writes or
// names output asks here. On Windows, and wherever the program can write into
// its own directory (a portable folder, the build tree), that directory. An
// installed program (its directory not the user's to write, or one of the
// system's program folders such as /usr/bin) writes into a
// folder named after it in the user's pictures folder, made when missing.
std::string OutputDirectory();

#ifndef _WIN32
// The rule behind OutputDirectory with the system's answers given:
// `picturesAnswer` is what `xdg-user-dir PICTURES` printed (empty when it
// could not run; the home folder itself when no pictures folder is set, and
// then `home`/Pictures is taken). Makes the chosen pictures folder when it is
// missing.
std::string ChooseOutputDirectory(const std::string& programDirectory, const std::string& picturesAnswer,
                                  const std::string& home);
#endif

// Makes `path` the process's current directory.
bool ChangeDirectory(const std::string& path);

// Deletes the file at `path`; the caller may ignore the outcome.
bool DeleteFile(const std::string& path);

// True when `path` names a regular file (after following links).
bool IsRegularFile(const std::string& path);

// True when `path` names a folder (after following links).
bool IsFolder(const std::string& path);

// True when something (file, folder, device...) stands at `path`, after
// following links; false when nothing does or the path cannot be asked.
bool PathExists(const std::string& path);

// `path` joined to the current directory when it is relative; a path that
// already names its root (and on Windows its drive) is returned as it is.
std::string AbsolutePath(const std::string& path);

// A text that is equal for two file names exactly when the system takes them
// for the same name: the name itself on Linux, its letters upper-cased by the
// system's own table on Windows, whose file systems ignore their case.
std::string FileNameKey(const std::string& name);

// A text equal for two paths exactly when they name the same file: the
// device and inode on Linux, the volume and file ID on Windows, of what
// stands there (after following links); where nothing stands yet, the
// folder's full path (its links followed) and the name's FileNameKey, so
// that a link to a file still to be written names that file too.
std::string FileIdentity(const std::string& path);

// The bytes this user may still write on the file system that holds
// `directory`; UINT64_MAX when the system cannot tell.
uint64_t FreeSpaceAt(const std::string& directory);

// How many rows may be converted at once without passing the process's
// open-file limit: each row in flight holds a few files while it works.
unsigned RowsWithinOpenFileLimit();

// The last part of a path, after its last separator (on Windows also after
// "/" and a drive's ":"); the whole path when it has none.
std::string FileNameOfPath(const std::string& path);

// The directory part of a path ("." when it has none; a root keeps its
// separator: "/", "C:\\").
std::string DirectoryOfPath(const std::string& path);

// Lists the entries of one folder that are not folders (links to folders are
// passed over), in the order the file system gives them, hidden files included.
class DirectoryEnumeration {
public:
    explicit DirectoryEnumeration(const std::string& folder);
    ~DirectoryEnumeration();
    DirectoryEnumeration(const DirectoryEnumeration&) = delete;
    DirectoryEnumeration& operator=(const DirectoryEnumeration&) = delete;

    // The next entry's name, or the empty text when none is left.
    std::string Next();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Memory that one reader of many files keeps for the bytes of the small
// ones (see MappedFile), uninitialised and grown to the largest it held; its
// owner releases it. One file at a time holds it.
class ReadBuffer {
public:
    // Files up to this size are read into the buffer rather than mapped.
    static constexpr size_t kMostBytes = size_t(4) << 20;

    ReadBuffer() = default;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    // At least `size` bytes (no more than kMostBytes), or null when they
    // cannot be had or a file holds the buffer already; given back by Return.
    uint8_t* Borrow(size_t size);
    void Return() { lent_ = false; }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
    bool lent_ = false;
};

// A whole regular file, read-only in memory: mapped, or, given a ReadBuffer
// and no larger than its kMostBytes (on Linux), read into that buffer, which
// costs a small file no mapping of its own to make, fault in and unmap
// again. Anything that is not a regular file (a folder, a FIFO, a device) is
// refused without blocking.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Open(const std::string& path, ReadBuffer* buffer = nullptr);
    void Close();

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    ReadBuffer* borrowed_ = nullptr;  // the buffer holding the bytes, if read
};

// A file written beside its final path and put in place only by Commit, so
// that a failed or interrupted write never leaves a partial file under that
// name nor touches what stood there before. On Linux the file has no name at
// all until Commit (O_TMPFILE); where that is not possible it carries a name
// that no conversion produces (".imgbatch-<pid>-<n>.part"), as it does from
// Close on. On Windows it is
// such a hidden file, marked for deletion while it is written so that a
// killed process leaves nothing.
// Removes the ".imgbatch-<pid>-<n>.part" files in `directory` that a killed
// run left: those of no running process, or of this one, which has none
// between its runs. Returns how many went.
int RemoveStaleTemporaryFiles(const std::string& directory);

// For tests: makes AtomicOutputFile behave as on a file system without
// unnamed files (O_TMPFILE refused) and/or without /proc to name one.
void SimulateTemporaryFileRefusals(bool unnamedFiles, bool procLinks);

class AtomicOutputFile {
public:
    AtomicOutputFile() = default;
    ~AtomicOutputFile();  // discards an uncommitted file
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    bool Open(const std::string& finalPath);
    // Writes all bytes or reports failure (a short write, a full disk).
    bool Write(const void* bytes, size_t count);
    // Ends the writing: on Linux the file gets its temporary name (an
    // unnamed one through /proc, else by a copy into a named one) and its
    // descriptor is closed, so that a file waiting for Commit holds none.
    // False leaves nothing behind.
    bool Close();
    // Closes when still open and renames over the final path; false leaves
    // nothing behind.
    bool Commit();
    void Discard();
    bool IsOpen() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;  // the temporary file's HANDLE
    bool deleteOnClose_ = false;
#else
    int descriptor_ = -1;
#endif
    std::string finalPath_;
    std::string temporaryPath_;  // empty for an unnamed file
};

}  // namespace platform
