// SPDX-License-Identifier: Apache-2.0
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace quilmare {
namespace {

// Checks what an error shows against what it keeps. Errors are built with a plain cause, with one
// told in the text, and with none; then the description is compared with the parts reached through
// `cause()`. The system's own texts are taken from strerror, so the tests do not depend on its
// wording.
TEST(Error, OneInTheLaunchersWordsIsShownInThemAloneAndKeepsItsCauseWhole) {
  const Error cause = systemError("bind", "/home/a/vpn-control.sock", EACCES);
  const Error error("bind failed", cause);
  EXPECT_EQ(error.description(), "bind failed");
  EXPECT_EQ(error.operation(), "bind failed");
  EXPECT_EQ(error.systemCode(), EACCES);
  // Copies share the cause through a shared pointer, so the copy must reach the same whole cause
  // as the first.
  const Error copy = error;
  for (const Error* kept : {error.cause(), copy.cause()}) {
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->operation(), "bind(/home/a/vpn-control.sock)");
    EXPECT_EQ(kept->name(), "");
    EXPECT_EQ(kept->message(), std::strerror(EACCES));
    EXPECT_EQ(kept->systemCode(), EACCES);
    EXPECT_EQ(kept->cause(), nullptr);
  }
}

// Two levels deep: each description stops at its own words, yet the name of the innermost error
// can still be read by following `cause()` twice.
TEST(Error, ACauseKeepsItsNameAndItsOwnCause) {
  const Error inner("GetAll", "org.freedesktop.DBus.Error.NoReply", "no reply");
  const Error error("failed to create socket", Error("socket(AF_UNIX)", inner));
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->description(), "socket(AF_UNIX)");
  ASSERT_NE(error.cause()->cause(), nullptr);
  EXPECT_EQ(error.cause()->cause()->name(), "org.freedesktop.DBus.Error.NoReply");
  EXPECT_EQ(error.cause()->cause()->description(), "GetAll: org.freedesktop.DBus.Error.NoReply: no reply");
  // The code is handed up from cause to error at each level; the innermost has none, so the 0
  // comes through.
  EXPECT_EQ(error.systemCode(), 0);
}

// The counterpart of the plain constructor: the cause joins the description, but `operation()`
// stays the launcher's words alone.
TEST(Error, OneToldWithItsCauseShowsBothAndKeepsTheCauseWhole) {
  const Error error = Error::toldWithCause("failed to start JVM", systemError("execve", "/opt/q/Quilmare-jvm", ENOEXEC));
  EXPECT_EQ(error.description(), std::string("failed to start JVM: execve(/opt/q/Quilmare-jvm): ") + std::strerror(ENOEXEC));
  EXPECT_EQ(error.operation(), "failed to start JVM");
  EXPECT_EQ(error.systemCode(), ENOEXEC);
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->operation(), "execve(/opt/q/Quilmare-jvm)");
  // Telling is decided at each level: the inner error shows its cause, but the outer one was made
  // by the plain constructor, so its text ends at "bind failed".
  const Error told("bind failed", Error::toldWithCause("socket", Error("out of memory")));
  EXPECT_EQ(told.description(), "bind failed");
  EXPECT_EQ(told.cause()->description(), "socket: out of memory");
}

// A system code alone does not make a cause: the second error has ENOENT and still returns null.
TEST(Error, OneToldInOneTextOrInPartsHasNoCause) {
  EXPECT_EQ(Error("out of memory").cause(), nullptr);
  EXPECT_EQ(Error("open(/a)", "", "No such file or directory", ENOENT).cause(), nullptr);
}

}  // namespace
}  // namespace quilmare
