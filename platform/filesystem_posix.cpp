#include "platform/filesystem.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

bool MappedFile::Open(const std::string& path) {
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
    data_ = nullptr;
    size_ = 0;
    mapped_ = false;
}

namespace {

std::atomic<unsigned> temporaryCounter{0};

// A rename replaces whatever name stands at the path, where Windows keeps a
// read-only file; a file that nobody may write, or this user may not, is kept
// here too, so that the row fails alike on both systems.
bool RefusesReplacement(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return (status.st_mode & kAnyWrite) == 0 || access(path.c_str(), W_OK) != 0;
}

}  // namespace

AtomicOutputFile::~AtomicOutputFile() {
    Discard();
}

bool AtomicOutputFile::IsOpen() const {
    return descriptor_ >= 0;
}

bool AtomicOutputFile::Open(const std::string& finalPath) {
    Discard();
    finalPath_ = finalPath;
    const std::string directory = DirectoryOfPath(finalPath);
#ifdef O_TMPFILE
    descriptor_ = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) {
        // O_TMPFILE creates the file with mode 0666 & ~umask only on some file
        // systems; set it as an ordinary create would.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor_, 0666 & ~mask);
        return true;
    }
#endif
    temporaryPath_ = directory + kPathSeparator + ".imgbatch-" + std::to_string(getpid()) + "-" +
                     std::to_string(temporaryCounter++) + ".part";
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

bool AtomicOutputFile::Commit() {
    if (descriptor_ < 0) return false;
    if (RefusesReplacement(finalPath_)) {
        Discard();
        return false;
    }
    bool placed = false;
    if (temporaryPath_.empty()) {
        // An unnamed file gets a name through /proc, then replaces the target
        // by rename so that readers see either the old file or the new one.
        const std::string procPath = "/proc/self/fd/" + std::to_string(descriptor_);
        const std::string directory = DirectoryOfPath(finalPath_);
        for (int attempt = 0; attempt < 100 && !placed; ++attempt) {
            const std::string linkName = directory + kPathSeparator + ".imgbatch-" + std::to_string(getpid()) +
                                         "-" + std::to_string(temporaryCounter++) + ".part";
            if (linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, linkName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                placed = rename(linkName.c_str(), finalPath_.c_str()) == 0;
                if (!placed) unlink(linkName.c_str());
                break;
            }
            if (errno != EEXIST) break;
        }
        if (close(descriptor_) != 0) placed = false;
        descriptor_ = -1;
        return placed;
    }
    const bool closed = close(descriptor_) == 0;
    descriptor_ = -1;
    if (closed) placed = rename(temporaryPath_.c_str(), finalPath_.c_str()) == 0;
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
