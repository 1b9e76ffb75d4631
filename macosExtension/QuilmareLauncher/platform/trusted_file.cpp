// SPDX-License-Identifier: Apache-2.0
#include "platform/trusted_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/system_calls.h"
#include "platform/user_account.h"

namespace quilmare {

namespace {

// As many links as the kernel follows in one path before it gives ELOOP.
constexpr int kMostLinks = 40;

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Whether a directory writable by others is trusted: only when it is sticky,
// where others cannot rename or remove what it holds (as /tmp).
enum class Sticky { refused, allowed };

// Whether only root or the effective user can change what `fd` holds (or,
// for a directory, which files it names).
Status onlyTheOwnersToChange(int fd, const std::string& shownPath, Sticky sticky = Sticky::refused) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return systemError("fstat", shownPath, errno);
  if (st.st_uid != 0 && st.st_uid != effectiveUserId()) {
    return Error(shownPath + ": owned by another user (uid " + std::to_string(st.st_uid) + ")");
  }
  const bool stickyDirectory = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(sticky == Sticky::allowed && stickyDirectory)) {
    return Error(shownPath + ": writable by others (mode " + octal(st.st_mode) + ")");
  }
  return {};
}

std::deque<std::string> componentsOf(std::string_view path) {
  std::deque<std::string> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (slash != 0) components.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

// A directory reached from "/", with the path that names it.
struct ResolvedDirectory {
  Descriptor descriptor;
  std::string path;
};

Result<ResolvedDirectory> openRoot() {
  auto root = openAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY, "/");
  if (!root) return root.error();
  if (Status trusted = onlyTheOwnersToChange(root->get(), "/", Sticky::allowed); !trusted) return trusted.error();
  return ResolvedDirectory{std::move(*root), "/"};
}

std::string text(const ResolvedDirectory& directory, const std::string& name) {
  return directory.path == "/" ? "/" + name : directory.path + "/" + name;
}

// Follows the link `linkName` in the directory `linkDirectory` (both checked
// already) to the regular file it finally leads to, name by name from "/",
// as the kernel would follow it when it runs the link's path: each directory
// on the way and the file are to be trusted, and each link met again lies in
// a trusted directory, so that nobody else can change where the path leads
// after it has been judged. Gives the file opened with `flags`.
Result<Descriptor> followTrustedLink(int linkDirectory, const std::string& linkName, const std::string& shownLink,
                                     int flags) {
  // Where the link lies, by the kernel's own name of its directory.
  char where[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(linkDirectory);
  const ssize_t length = readlink(self.c_str(), where, sizeof where);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof where) {
    return systemError("readlink", self, length < 0 ? errno : ENAMETOOLONG);
  }
  std::deque<std::string> rest = componentsOf(std::string_view(where, static_cast<std::size_t>(length)));
  rest.push_back(linkName);

  auto root = openRoot();
  if (!root) return root.error();
  std::vector<ResolvedDirectory> directories;
  directories.push_back(std::move(*root));
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (directories.size() > 1) directories.pop_back();
      continue;
    }
    const ResolvedDirectory& directory = directories.back();
    const std::string shown = text(directory, name);
    auto opened = openAt(directory.descriptor.get(), name, O_PATH | O_NOFOLLOW, shown);
    if (!opened) return opened.error();
    struct stat st {};
    if (fstat(opened->get(), &st) != 0) return systemError("fstat", shown, errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMostLinks) return systemError("open", shownLink, ELOOP);
      char target[PATH_MAX];
      const ssize_t n = readlinkat(opened->get(), "", target, sizeof target);
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) {
        return systemError("readlink", shown, n < 0 ? errno : ENAMETOOLONG);
      }
      const std::string_view to(target, static_cast<std::size_t>(n));
      if (to.starts_with('/')) directories.resize(1);
      std::deque<std::string> more = componentsOf(to);
      rest.insert(rest.begin(), more.begin(), more.end());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (Status trusted = onlyTheOwnersToChange(opened->get(), shown, Sticky::allowed); !trusted) {
        return trusted.error();
      }
      directories.push_back(ResolvedDirectory{std::move(*opened), shown});
      continue;
    }
    if (!rest.empty()) return systemError("open", shown, ENOTDIR);
    if (!S_ISREG(st.st_mode)) return Error(shown + ": not a regular file");
    if (Status trusted = onlyTheOwnersToChange(opened->get(), shown); !trusted) return trusted.error();
    if ((flags & O_PATH) != 0) return std::move(*opened);
    // The same file, now to be read: through the descriptor, never its name.
    const std::string reopened = "/proc/self/fd/" + std::to_string(opened->get());
    return openAt(AT_FDCWD, reopened, flags | O_NOCTTY | O_NONBLOCK, shown);
  }
  // The path ended at a directory.
  return Error(shownLink + ": not a regular file");
}

}  // namespace

Result<TrustedFile> openTrustedFile(const std::string& trustedDirectory, std::string_view relativePath,
                                    TrustedUse use) {
  // An empty path is the working directory, as a path's parent may be.
  const std::string top = trustedDirectory.empty() ? "." : trustedDirectory;
  auto directory = openOwnDirectoryAt(AT_FDCWD, top, top, std::nullopt);
  if (!directory) return directory.error();
  if (Status trusted = onlyTheOwnersToChange(directory->get(), top); !trusted) return trusted.error();
  std::string shown = trustedDirectory;
  std::string_view rest = relativePath;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    shown = appendingPathComponent(shown, name);
    // ".." would lead out of the directories checked; a NUL would open a
    // shorter name than the one judged.
    if (!isPlainFileName(name)) return Error(shown + ": not a plain file name");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    auto next = openOwnDirectoryAt(directory->get(), name, shown, std::nullopt);
    if (!next) return next.error();
    if (Status trusted = onlyTheOwnersToChange(next->get(), shown); !trusted) return trusted.error();
    *directory = std::move(*next);
  }
  const std::string name(rest);
  const int flags = use == TrustedUse::run ? O_PATH : O_RDONLY;
  // A link is judged by what it leads to, as it is what runs.
  struct stat st {};
  const bool link = fstatat(directory->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  Result<Descriptor> file = link ? followTrustedLink(directory->get(), name, shown, flags)
                                 : openRegularFileAt(directory->get(), name, shown, flags, Links::refuse);
  if (!file) return file.error();
  if (Status trusted = onlyTheOwnersToChange(file->get(), shown); !trusted) return trusted.error();
  if (use == TrustedUse::run && faccessat(file->get(), "", X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
    return systemError("access", shown, errno);
  }
  return TrustedFile{std::move(*file), std::move(shown)};
}

}  // namespace quilmare
