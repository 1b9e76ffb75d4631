// SPDX-License-Identifier: Apache-2.0
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/path.h"
#include "platform/system_calls.h"

namespace quilmare {

namespace {

// Opens, reads, creates, lists and removes files, mostly by a name relative to a directory
// descriptor. Regular files are opened through `openRegular`, which judges the file by the
// descriptor it got and passes the status on, so that the reading functions take size and version
// from the very file they read. Failures come back as errors that name the path shown to the user,
// except in `existsAt` and `directoryEntries`, which answer false or an empty list.
bool isSymbolicLink(int directory, const std::string& name) {
  struct stat st {};
  return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Carries ELOOP, the code that open itself gives for a refused link, so callers see one code
// whichever check found it.
Error symbolicLink(const std::string& shownPath) { return Error(shownPath + ": a symbolic link", ELOOP); }

// Times become one count of nanoseconds: 2 s and 5 ns give 2,000,000,005.
FileVersion versionOf(const struct stat& st) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * kBillion + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * kBillion + st.st_ctim.tv_nsec};
}

// openRegularFileAt, giving the file's status in `st`.
Result<Descriptor> openRegular(int directory, const std::string& name, const std::string& shownPath, int flags,
                               Links links, unsigned mode, struct stat& st) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  flags |= O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
  Result<Descriptor> file = openAt(directory, name, flags, shownPath, mode);
  if (!file) {
    // ELOOP may also come from too many links earlier in the path, so the name itself is looked at
    // before it is called a link.
    if (file.error().systemCode() == ELOOP && links == Links::refuse && isSymbolicLink(directory, name)) {
      return symbolicLink(shownPath);
    }
    return file;
  }
  // Asked of the descriptor, not the name: the name may be given to another file after the open,
  // but the descriptor stays with this one.
  if (fstat(file->get(), &st) != 0) return systemError("fstat", shownPath, errno);
  // O_PATH | O_NOFOLLOW opens a link itself rather than failing.
  if (S_ISLNK(st.st_mode)) return symbolicLink(shownPath);
  // Has no system code, so callers see 0 here, unlike for a missing file or a link.
  if (!S_ISREG(st.st_mode)) return Error(shownPath + ": not a regular file");
  return file;
}

}  // namespace

Result<bool> isDirectory(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  return S_ISDIR(st.st_mode);
}

Status createDirectory(const std::string& path, unsigned mode) {
  // Each prefix that ends before a "/", then the whole path.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    // For "/a/b" the search starts past the leading slash, so the prefixes are "/a" and then, with
    // `end` at npos, the whole "/a/b". An empty path makes no mkdir call and fails in the stat
    // below.
    const std::string prefix = path.substr(0, end);
    // EEXIST says only that something has the name, perhaps a file; the stat after the loop
    // decides whether the whole path is a directory.
    if (!prefix.empty() && mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return systemError("mkdir", prefix, errno);
    }
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  // Something other than a directory holds the name, which mkdir passed over as EEXIST.
  if (!S_ISDIR(st.st_mode)) return systemError("mkdir", path, ENOTDIR);
  return {};
}


Result<Descriptor> openRegularFileAt(int directory, const std::string& name, const std::string& shownPath, int flags,
                                     Links links, unsigned mode) {
  struct stat st {};
  // The status is needed only by the functions that read; here it is dropped.
  return openRegular(directory, name, shownPath, flags, links, mode, st);
}

Result<std::string> readRegularFile(const std::string& path, std::size_t limit, Links links) {
  return readRegularFileAt(AT_FDCWD, path, path, limit, links);
}

Result<ReadFile> readRegularFileKeptAt(int directory, const std::string& name, const std::string& shownPath,
                                       std::size_t limit, Links links) {
  struct stat st {};
  auto file = openRegular(directory, name, shownPath, O_RDONLY, links, 0, st);
  if (!file) return file.error();
  const auto tooLarge = [&] { return Error(shownPath + ": larger than " + std::to_string(limit) + " bytes"); };
  // Refuses by the size told before any memory is reserved for the content.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return tooLarge();
  // The version is from before the first read, so a change during the reading that alters size or
  // times shows up as a difference from a later `fileVersionAt`.
  ReadFile read{std::move(*file), versionOf(st), {}};
  read.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = retryOnInterrupt([&] { return ::read(read.file.get(), chunk, sizeof chunk); });
    // The bytes held never exceed `limit`, so the subtraction below cannot wrap. With a limit of
    // 100 and 90 held, a chunk of 10 is taken and one of 11 is refused.
    if (n > 0) {
      // The file may have grown since fstat (and files under /proc tell no
      // size at all).
      if (static_cast<std::size_t>(n) > limit - read.bytes.size()) return tooLarge();
      read.bytes.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      // Only a read of 0 ends the loop, so a file of exactly `limit` bytes is accepted after one
      // more read.
      return read;
    } else {
      return systemError("read", shownPath, errno);
    }
  }
}

Result<std::string> readRegularFileAt(int directory, const std::string& name, const std::string& shownPath,
                                      std::size_t limit, Links links) {
  Result<ReadFile> read = readRegularFileKeptAt(directory, name, shownPath, limit, links);
  if (!read) return read.error();
  // Only the bytes are moved out; the descriptor is closed as `read` goes out of scope.
  return std::move(read->bytes);
}

Result<FileVersion> fileVersionAt(int directory, const std::string& name, const std::string& shownPath) {
  struct stat st {};
  // Looks at the name without opening it, so the file needs no read permission; the result
  // compares with the version kept by `readRegularFileKeptAt`.
  if (fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return systemError("stat", shownPath, errno);
  return versionOf(st);
}

Result<Descriptor> openOwnDirectoryAt(int directory, const std::string& name, const std::string& shownPath,
                                      std::optional<unsigned> createMode) {
  // EEXIST is let through, also when another process made the name just before; whether it is a
  // directory is left to the open below.
  if (createMode && mkdirat(directory, name.c_str(), static_cast<mode_t>(*createMode)) != 0 && errno != EEXIST) {
    return systemError("mkdir", shownPath, errno);
  }
  Result<Descriptor> opened = openAt(directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, shownPath);
  if (!opened) {
    const int error = opened.error().systemCode();
    // A link there fails as "not a directory" (or as a loop).
    if ((error == ENOTDIR || error == ELOOP) && isSymbolicLink(directory, name)) return symbolicLink(shownPath);
  }
  return opened;
}

Status removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return systemError("unlink", path, errno);
  return {};
}

Status removeFileAt(int directory, const std::string& name, const std::string& shownPath) {
  // Flags of 0, without AT_REMOVEDIR, remove no directory: one there is an error.
  if (unlinkat(directory, name.c_str(), 0) != 0) return systemError("unlink", shownPath, errno);
  return {};
}

bool existsAt(int directory, const std::string& name) {
  struct stat st {};
  // Any failure of the call counts as false, not just a missing name.
  return fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<FileIdentity> fileIdentity(const std::string& path) {
  struct stat st {};
  // lstat, so for a link this is the identity of the link, not of its target.
  if (lstat(path.c_str(), &st) != 0) return systemError("lstat", path, errno);
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<std::string> directoryEntries(int directory, const std::string& name) {
  std::vector<std::string> names;
  Result<Descriptor> listing = openAt(directory, name, O_RDONLY | O_DIRECTORY, name);
  if (!listing) return names;
  // The stream owns the descriptor from here on, and closes it.
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(fdopendir(listing->get()), closedir);
  // When no stream was made, `listing` still owns the descriptor and closes it on return.
  if (!entries) return names;
  // Must follow the successful fdopendir: without it both the stream and `listing` would close the
  // same number.
  listing->release();
  while (const dirent* entry = readdir(entries.get())) {
    const std::string_view entryName = entry->d_name;
    if (isPlainFileName(entryName)) names.emplace_back(entryName);
  }
  // The names are in the order readdir gave them, unsorted.
  return names;
}


}  // namespace quilmare
