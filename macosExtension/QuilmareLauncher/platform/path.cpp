// SPDX-License-Identifier: Apache-2.0
#include "platform/path.h"

namespace quilmare {

namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string deletingLastPathComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(withoutTrailingSlashes(path.substr(0, slash)));
}

std::string lastPathComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  if (path == "/") return {};
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string appendingPathComponent(std::string_view path, std::string_view component) {
  path = withoutTrailingSlashes(path);
  std::string joined(path);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += component;
  return joined;
}

}  // namespace quilmare
