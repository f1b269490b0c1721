#include "platform/filesystem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/process.h"

namespace platform {

std::string NativePath(const std::string& path) {
    return path;
}

std::string RunDirectory() {
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return ".";
    std::string executable(buffer, static_cast<size_t>(length));
    const size_t slash = executable.rfind(kPathSeparator);
    if (slash == std::string::npos) return ".";
    // The root directory stays "/": there is nothing left to trim.
    if (slash == 0) return "/";
    return executable.substr(0, slash);
}

namespace {

constexpr const char* kProgramFolderName = "imgbatch";
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// A folder is written into when the user may create files there and it is
// not marked read-only for everybody (which the superuser would override).
bool CanWriteInto(const std::string& directory) {
    struct stat status {};
    return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & kAnyWrite) != 0 &&
           access(directory.c_str(), W_OK | X_OK) == 0;
}

// Makes `directory` and the folders above it that are missing.
void MakeDirectories(const std::string& directory) {
    for (size_t slash = directory.find(kPathSeparator, 1);; slash = directory.find(kPathSeparator, slash + 1)) {
        mkdir(directory.substr(0, slash).c_str(), 0777);
        if (slash == std::string::npos) return;
    }
}

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == kPathSeparator) path.pop_back();
    return path;
}

// The system's own program folders (where the package and `make install` put
// programs) take no pictures, even from the superuser, who could write there.
bool IsSystemProgramFolder(const std::string& directory) {
    static const char* const kFolders[] = {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games",
                                           "/usr/local/bin", "/usr/local/sbin", "/usr/local/games"};
    const std::string folder = WithoutTrailingSeparators(directory);
    for (const char* system : kFolders) {
        if (folder == system) return true;
    }
    return false;
}

}  // namespace

std::string ChooseOutputDirectory(const std::string& programDirectory, const std::string& picturesAnswer,
                                  const std::string& home) {
    if (!IsSystemProgramFolder(programDirectory) && CanWriteInto(programDirectory)) return programDirectory;
    std::string pictures = WithoutTrailingSeparators(picturesAnswer);
    // xdg-user-dir answers with the home folder when no pictures folder is set.
    if (pictures.empty() || pictures[0] != kPathSeparator || pictures == WithoutTrailingSeparators(home)) {
        pictures = WithoutTrailingSeparators(home) + kPathSeparator + "Pictures";
    }
    const std::string folder = pictures + kPathSeparator + kProgramFolderName;
    MakeDirectories(folder);
    return folder;
}

std::string OutputDirectory() {
    const std::string program = RunDirectory();
    if (!IsSystemProgramFolder(program) && CanWriteInto(program)) return program;
    // Asked once: the answer is read from the user's settings, which a run does not change.
    static const std::string picturesAnswer = FirstLineOf({"xdg-user-dir", "PICTURES"});
    return ChooseOutputDirectory(program, picturesAnswer, HomeDirectory());
}

bool ChangeDirectory(const std::string& path) {
    return chdir(path.c_str()) == 0;
}

bool DeleteFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool PathExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path.front() == kPathSeparator) return path;
    char buffer[PATH_MAX + 1];
    if (!getcwd(buffer, sizeof buffer)) return path;
    std::string directory = buffer;
    if (directory.back() != kPathSeparator) directory += kPathSeparator;
    return directory + path;
}

std::string FileNameKey(const std::string& name) {
    return name;
}

std::string FileIdentity(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        return "id:" + std::to_string(uint64_t(status.st_dev)) + ":" + std::to_string(uint64_t(status.st_ino));
    }
    // A link that leads nowhere yet is followed by its text.
    std::string target = path;
    for (int hop = 0; hop < 40; ++hop) {
        char buffer[PATH_MAX + 1];
        const ssize_t length = readlink(target.c_str(), buffer, PATH_MAX);
        if (length <= 0) break;
        const std::string text(buffer, size_t(length));
        target = text.front() == kPathSeparator ? text : DirectoryOfPath(target) + kPathSeparator + text;
    }
    const std::string directory = DirectoryOfPath(target);
    char resolved[PATH_MAX + 1];
    const std::string folder = realpath(directory.c_str(), resolved) ? std::string(resolved) : AbsolutePath(directory);
    return "path:" + folder + kPathSeparator + FileNameKey(FileNameOfPath(target));
}

uint64_t FreeSpaceAt(const std::string& directory) {
    struct statvfs status {};
    if (statvfs(directory.c_str(), &status) != 0) return UINT64_MAX;
    return uint64_t(status.f_bavail) * uint64_t(status.f_frsize);
}

unsigned RowsWithinOpenFileLimit() {
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT_MAX;
    // The standard streams, the libraries' own and the descriptors the
    // caller holds; then a source, an output and a decoder's file per row.
    constexpr rlim_t kKept = 32;
    constexpr rlim_t kPerRow = 3;
    if (limit.rlim_cur <= kKept + kPerRow) return 1;
    const rlim_t rows = (limit.rlim_cur - kKept) / kPerRow;
    return rows > UINT_MAX ? UINT_MAX : unsigned(rows);
}

std::string FileNameOfPath(const std::string& path) {
    const size_t slash = path.rfind(kPathSeparator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOfPath(const std::string& path) {
    const size_t slash = path.rfind(kPathSeparator);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

struct DirectoryEnumeration::State {
    DIR* directory = nullptr;
    int descriptor = -1;
};

DirectoryEnumeration::DirectoryEnumeration(const std::string& folder) : state_(std::make_unique<State>()) {
    state_->directory = opendir(folder.c_str());
    if (state_->directory) state_->descriptor = dirfd(state_->directory);
}

DirectoryEnumeration::~DirectoryEnumeration() {
    if (state_->directory) closedir(state_->directory);
}

std::string DirectoryEnumeration::Next() {
    if (!state_->directory) return {};
    while (const dirent* entry = readdir(state_->directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        // Follow links so that a link to a folder is passed over like a folder;
        // a dangling link is still a file entry.
        if (fstatat(state_->descriptor, entry->d_name, &status, 0) != 0 &&
            fstatat(state_->descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) continue;
        return name;
    }
    return {};
}

MappedFile::~MappedFile() {
    Close();
}

namespace {

// The whole file from its start; false on a read error or a file that
// changed its size meanwhile.
bool ReadWhole(int descriptor, uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(descriptor, into + done, size - done, off_t(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        done += size_t(got);
    }
    return true;
}

}  // namespace

bool MappedFile::Open(const std::string& path, ReadBuffer* buffer) {
    Close();
    // O_NONBLOCK keeps a FIFO from blocking the open; the type check below refuses it.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return false;
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        close(descriptor);
        return false;
    }
    size_ = static_cast<size_t>(status.st_size);
    if (size_ == 0) {
        close(descriptor);
        static const uint8_t kEmpty = 0;
        data_ = &kEmpty;
        return true;
    }
    if (uint8_t* into = buffer ? buffer->Borrow(size_) : nullptr) {
        const bool read = ReadWhole(descriptor, into, size_);
        close(descriptor);
        if (!read) {
            buffer->Return();
            size_ = 0;
            return false;
        }
        data_ = into;
        borrowed_ = buffer;
        return true;
    }
    void* address = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, descriptor, 0);
    close(descriptor);
    if (address == MAP_FAILED) {
        size_ = 0;
        return false;
    }
    madvise(address, size_, MADV_SEQUENTIAL);
    data_ = static_cast<const uint8_t*>(address);
    mapped_ = true;
    return true;
}

void MappedFile::Close() {
    if (mapped_) munmap(const_cast<uint8_t*>(data_), size_);
    if (borrowed_) borrowed_->Return();
    borrowed_ = nullptr;
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

namespace {

std::atomic<unsigned> temporaryCounter{0};

// The permissions a created file gets from the process's umask, read once
// while the program starts, before any thread: the umask can only be read by
// setting it, which would race with every other thread's creating a file.
const mode_t kCreationMask = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}();

std::atomic<bool> refuseUnnamedFiles{false};
std::atomic<bool> refuseProcLinks{false};

constexpr char kTemporaryPrefix[] = ".imgbatch-";
constexpr char kTemporarySuffix[] = ".part";

std::string TemporaryName(const std::string& directory) {
    return directory + kPathSeparator + kTemporaryPrefix + std::to_string(getpid()) + "-" +
           std::to_string(temporaryCounter++) + kTemporarySuffix;
}

// A rename replaces whatever name stands at the path, where Windows keeps a
// read-only file; a file that nobody may write, or this user may not, is kept
// here too, so that the row fails alike on both systems.
bool RefusesReplacement(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return (status.st_mode & kAnyWrite) == 0 || access(path.c_str(), W_OK) != 0;
}

// Copies the whole of `from` (read from its start) into `to`.
bool CopyWholeFile(int from, int to) {
    char buffer[1 << 16];
    for (off_t offset = 0;;) {
        const ssize_t got = pread(from, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t put = 0; put < got;) {
            const ssize_t written = write(to, buffer + put, size_t(got - put));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            put += written;
        }
        offset += got;
    }
}

// The .part name's process id, or 0 when `name` is no such name.
pid_t TemporaryNameOwner(const std::string& name) {
    const size_t prefix = sizeof kTemporaryPrefix - 1;
    const size_t suffix = sizeof kTemporarySuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0) {
        return 0;
    }
    const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size()) return 0;
    if (middle.find_first_not_of("0123456789-") != std::string::npos || middle.find('-', dash + 1) != std::string::npos) {
        return 0;
    }
    if (dash > 9) return 0;
    return pid_t(std::stol(middle.substr(0, dash)));
}

}  // namespace

void SimulateTemporaryFileRefusals(bool unnamedFiles, bool procLinks) {
    refuseUnnamedFiles = unnamedFiles;
    refuseProcLinks = procLinks;
}

int RemoveStaleTemporaryFiles(const std::string& directory) {
    DIR* folder = opendir(directory.c_str());
    if (!folder) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(folder)) {
        const pid_t owner = TemporaryNameOwner(entry->d_name);
        if (owner <= 0) continue;
        // This process has none between runs; another live one may be writing.
        if (owner != getpid() && (kill(owner, 0) == 0 || errno != ESRCH)) continue;
        if (unlinkat(dirfd(folder), entry->d_name, 0) == 0) ++removed;
    }
    closedir(folder);
    return removed;
}

AtomicOutputFile::~AtomicOutputFile() {
    Discard();
}

bool AtomicOutputFile::IsOpen() const {
    return descriptor_ >= 0 || !temporaryPath_.empty();
}

bool AtomicOutputFile::Open(const std::string& finalPath) {
    Discard();
    finalPath_ = finalPath;
    const std::string directory = DirectoryOfPath(finalPath);
#ifdef O_TMPFILE
    if (!refuseUnnamedFiles) {
        // Read back if /proc cannot give it a name at the end.
        descriptor_ = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            // O_TMPFILE creates the file with mode 0666 & ~umask only on some
            // file systems; set it as an ordinary create would.
            fchmod(descriptor_, 0666 & ~kCreationMask);
            return true;
        }
    }
#endif
    temporaryPath_ = TemporaryName(directory);
    descriptor_ = open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ < 0) {
        temporaryPath_.clear();
        return false;
    }
    return true;
}

bool AtomicOutputFile::Write(const void* bytes, size_t count) {
    if (descriptor_ < 0) return false;
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    while (count > 0) {
        const ssize_t written = write(descriptor_, cursor, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        cursor += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool AtomicOutputFile::Close() {
    if (descriptor_ < 0) return !temporaryPath_.empty();
    bool named = !temporaryPath_.empty();
    if (!named) {
        // An unnamed file gets a name through /proc; without /proc (a
        // sandbox), or where the link is refused, its bytes go to a named one.
        const std::string directory = DirectoryOfPath(finalPath_);
        const std::string procPath = "/proc/self/fd/" + std::to_string(descriptor_);
        for (int attempt = 0; attempt < 100 && !named && !refuseProcLinks; ++attempt) {
            const std::string linkName = TemporaryName(directory);
            if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, linkName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                temporaryPath_ = linkName;
                named = true;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (!named) {
            const std::string copyName = TemporaryName(directory);
            const int copy = open(copyName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (copy >= 0) {
                temporaryPath_ = copyName;
                named = CopyWholeFile(descriptor_, copy);
                if (close(copy) != 0) named = false;
            }
        }
    }
    if (close(descriptor_) != 0) named = false;
    descriptor_ = -1;
    if (!named) Discard();
    return named;
}

bool AtomicOutputFile::Commit() {
    if (!IsOpen()) return false;
    if (RefusesReplacement(finalPath_) || !Close()) {
        Discard();
        return false;
    }
    const bool placed = rename(temporaryPath_.c_str(), finalPath_.c_str()) == 0;
    if (!placed) unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    return placed;
}

void AtomicOutputFile::Discard() {
    if (descriptor_ >= 0) {
        close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporaryPath_.empty()) {
        unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    }
}

}  // namespace platform
