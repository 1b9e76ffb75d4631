# SPDX-License-Identifier: Apache-2.0
# Compiles every ```java block of README as a compilation unit of its own (a
# class named as it declares itself) against CLIENT_JAR, with warnings as
# errors (but for a resource that the body of its try does not name, as a
# watch held open is), so that the examples compile as they are written.
#
# cmake -DREADME=... -DJAVAC=... -DCLIENT_JAR=... -DWORK=... -P readme_examples.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${README}" text)
file(REMOVE_RECURSE "${WORK}")
set(count 0)
while(TRUE)
  string(FIND "${text}" "```java\n" begin)
  if(begin EQUAL -1)
    break()
  endif()
  math(EXPR begin "${begin} + 8")
  string(SUBSTRING "${text}" ${begin} -1 text)
  string(FIND "${text}" "\n```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${README}: a ```java block is not closed")
  endif()
  string(SUBSTRING "${text}" 0 ${end} example)
  string(SUBSTRING "${text}" ${end} -1 text)
  string(REGEX MATCH "(class|record|interface|enum) ([A-Za-z_][A-Za-z0-9_]*)" declared "${example}")
  if(NOT declared)
    message(FATAL_ERROR "${README}: a ```java block declares no class:\n${example}")
  endif()
  math(EXPR count "${count} + 1")
  set(source "${WORK}/${count}/${CMAKE_MATCH_2}.java")
  file(WRITE "${source}" "${example}\n")
  execute_process(COMMAND "${JAVAC}" --release 17 -Xlint:all,-try -Werror -cp "${CLIENT_JAR}"
                          -d "${WORK}/${count}/classes" "${source}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${README}: example ${count} (${CMAKE_MATCH_2}) does not compile")
  endif()
endwhile()
if(count EQUAL 0)
  message(FATAL_ERROR "${README} holds no ```java example")
endif()
message(STATUS "${count} examples of ${README} compile")
