// SPDX-License-Identifier: Apache-2.0
#include "platform/path.h"

namespace quilmare {

namespace {

// Splits and joins paths as text alone: the file system is never asked, so "." and ".." stay as
// written and symbolic links are not followed. The functions share one helper that cuts trailing
// slashes and returns a view into its argument, which must outlive that view; their results are
// copied into strings.
std::string_view trailingSlashesCut(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string withoutTrailingSlashes(std::string_view path) { return std::string(trailingSlashesCut(path)); }

std::string deletingLastPathComponent(std::string_view path) {
  const std::string_view trimmed = trailingSlashesCut(path);
  const std::size_t slash = trimmed.rfind('/');
  // Nothing but "/"s, or one component below the root: the root.
  if (slash == std::string_view::npos) return trimmed.empty() && !path.empty() ? "/" : "";
  // Slashes before the removed component go too: "a//b" gives "a", not "a/", and "//a" leaves
  // nothing, which stands for the root.
  const std::string_view parent = trailingSlashesCut(trimmed.substr(0, slash));
  return parent.empty() ? "/" : std::string(parent);
}

std::string lastPathComponent(std::string_view path) {
  const std::string_view trimmed = trailingSlashesCut(path);
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole text is the component.
  return std::string(trimmed.substr(trimmed.rfind('/') + 1));
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
  if (path.empty()) return std::string(component);
  std::string joined(trailingSlashesCut(path));
  joined += '/';
  joined += component;
  return joined;
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace quilmare
