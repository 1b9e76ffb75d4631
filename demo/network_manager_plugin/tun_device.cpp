// SPDX-License-Identifier: Apache-2.0
#include "tun_device.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Creates a tun device, sets its link up and removes it again. The constructor opens the control
// node, has the kernel attach an interface to that descriptor and gives the resulting name to
// setUp; the members are set only after every step has worked, so a failure leaves the object not
// open.
std::string failure(const std::string& what, const std::string& arg, int error) {
  return what + "(" + arg + "): " + std::strerror(error);
}

// Sets the link up with the classic interface ioctls: they need no netlink.
bool setUp(const std::string& name, std::string& error) {
  // No data passes through this socket; the interface ioctls merely need one to be called on.
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) {
    error = failure("socket", "AF_INET", errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  // The current flags are read first, so that adding IFF_UP keeps the others.
  bool done = ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
  if (done) {
    request.ifr_flags |= IFF_UP;
    done = ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
  }
  // The message is built before the socket closes, because closing may overwrite errno.
  if (!done) error = failure("SIOCSIFFLAGS", name, errno);
  ::close(control);
  return done;
}

}  // namespace

TunDevice::TunDevice(const std::string& pattern, std::string& error) {
  int descriptor;
  do {
    descriptor = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    error = failure("open", "/dev/net/tun", errno);
    return;
  }
  ifreq request{};
  // IFF_TUN carries IP packets, not Ethernet frames; IFF_NO_PI leaves out the extra header before
  // each packet.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, pattern.c_str(), IFNAMSIZ - 1);
  if (::ioctl(descriptor, TUNSETIFF, &request) != 0) {
    error = failure("TUNSETIFF", pattern, errno);
    ::close(descriptor);
    return;
  }
  // The kernel writes the real name back into the request: "quilmare%d" becomes "quilmare0" when
  // that is free.
  const std::string name(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
  if (!setUp(name, error)) {
    ::close(descriptor);
    return;
  }
  descriptor_ = descriptor;
  name_ = name;
}

TunDevice::~TunDevice() { close(); }

void TunDevice::close() {
  if (descriptor_ < 0) return;
  // Not retried on EINTR: on Linux the descriptor is gone either way.
  ::close(descriptor_);
  descriptor_ = -1;
  name_.clear();
}
