// SPDX-License-Identifier: Apache-2.0
#include "platform/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/user_account.h"

namespace quilmare {

namespace {

std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Whether only root or the effective user can change what `fd` holds (or,
// for a directory, which files it names).
Status onlyTheOwnersToChange(int fd, const std::string& shownPath) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return systemError("fstat", shownPath, errno);
  if (st.st_uid != 0 && st.st_uid != effectiveUserId()) {
    return Error(shownPath + ": owned by another user (uid " + std::to_string(st.st_uid) + ")");
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Error(shownPath + ": writable by others (mode " + octal(st.st_mode) + ")");
  }
  return {};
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
    // ".." would lead out of the directories checked.
    if (name.empty() || name == "." || name == "..") return Error(shown + ": not a plain file name");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    auto next = openOwnDirectoryAt(directory->get(), name, shown, std::nullopt);
    if (!next) return next.error();
    if (Status trusted = onlyTheOwnersToChange(next->get(), shown); !trusted) return trusted.error();
    *directory = std::move(*next);
  }
  auto file = openRegularFileAt(directory->get(), std::string(rest), shown, use == TrustedUse::run ? O_PATH : O_RDONLY,
                                Links::refuse);
  if (!file) return file.error();
  if (Status trusted = onlyTheOwnersToChange(file->get(), shown); !trusted) return trusted.error();
  if (use == TrustedUse::run && faccessat(file->get(), "", X_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
    return systemError("access", shown, errno);
  }
  return TrustedFile{std::move(*file), std::move(shown)};
}

}  // namespace quilmare
