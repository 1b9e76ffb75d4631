// SPDX-License-Identifier: Apache-2.0
#include "platform/network_manager/network_manager_module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/path.h"
#include "platform/sealed_copy.h"
#include "platform/trusted_file.h"

namespace quilmare {

namespace {

// Whether `fd` holds every segment its ELF headers name, so that mapping it
// touches no page past its end (which would kill the process with SIGBUS).
Status wholeElfFile(int fd, const std::string& shownPath) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return systemError("fstat", shownPath, errno);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const Error notElf(shownPath + ": not an ELF file");
  ElfW(Ehdr) header{};
  if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return notElf;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return notElf;
  if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_phentsize != sizeof(ElfW(Phdr))) {
    return Error(shownPath + ": not an ELF file of this machine's kind");
  }
  const auto cutShort = [&](std::uint64_t needed) {
    return Error(shownPath + ": cut short (" + std::to_string(size) + " bytes, its headers name " +
                 std::to_string(needed) + ")");
  };
  const std::uint64_t headersEnd = std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
  if (header.e_phoff > size || headersEnd > size) return cutShort(headersEnd);
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment{};
    const auto at = static_cast<off_t>(header.e_phoff + i * sizeof segment);
    if (pread(fd, &segment, sizeof segment, at) != static_cast<ssize_t>(sizeof segment)) {
      return systemError("read", shownPath, errno);
    }
    const std::uint64_t end = std::uint64_t{segment.p_offset} + segment.p_filesz;
    if (segment.p_offset > size || end > size) return cutShort(end);
  }
  return {};
}

template <class Function>
Result<Function*> symbol(void* module, const char* name) {
  auto* found = reinterpret_cast<Function*>(dlsym(module, name));
  if (found == nullptr) return Error(std::string(kNetworkManagerModuleFile) + ": no " + name);
  return found;
}

}  // namespace

Result<NetworkManagerModule> loadNetworkManagerModule(const std::string& launcherDirectory) {
  const auto file = openTrustedFile(launcherDirectory, kNetworkManagerModuleFile, TrustedUse::read);
  if (!file) return file.error();
  // The launcher maps a copy of its own, checked and then sealed: the
  // installed file may be rewritten in place while it runs (as `cmake
  // --install` rewrites it), which would reach the pages the launcher maps
  // and kill it.
  const auto copy = sealedCopy(file->descriptor.get(), lastPathComponent(kNetworkManagerModuleFile), file->path);
  if (!copy) return copy.error();
  if (Status whole = wholeElfFile(copy->get(), file->path); !whole) return whole.error();

  // The loader opens the copy itself, not whatever the path names by then.
  const std::string opened = "/proc/self/fd/" + std::to_string(copy->get());
  void* module = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = dlerror();
    return Error("dlopen(" + file->path + "): " + (reason != nullptr ? reason : "unknown error"));
  }
  auto isRunning = symbol<QuilmareNetworkManagerIsRunning>(module, kNetworkManagerIsRunningSymbol);
  if (!isRunning) return isRunning.error();
  auto makeService = symbol<QuilmareMakeNetworkManagerService>(module, kMakeNetworkManagerServiceSymbol);
  if (!makeService) return makeService.error();
  return NetworkManagerModule{*isRunning, *makeService};
}

}  // namespace quilmare
