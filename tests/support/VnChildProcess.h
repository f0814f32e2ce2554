// Tests whose subject ends the process (fatal stops, refused second starts)
// run it in a child: this test executable again, filtered to one test,
// with its instructions in environment variables.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace VornelTest {

// Exit codes RunTestChild gives when the child never ran or never ended.
constexpr DWORD CHILD_NOT_STARTED = 0x7776;
constexpr DWORD CHILD_KILLED = 0x7777;

using ChildVariables = std::initializer_list<std::pair<const char *, std::string>>;

// Runs the test named by `filter` in a child, with `variables` set for it
// only and `folder` as its current folder ("" keeps ours). While it runs,
// `whileWaiting` (if any) is called about every 10 ms, e.g. to serve our
// window. A child still running after `timeoutMs` is killed.
DWORD RunTestChild(const char *filter, const std::string &folder, ChildVariables variables, DWORD timeoutMs,
                   void (*whileWaiting)() = nullptr);

// The value of an environment variable, "" when unset or too long.
std::string ChildVariable(const char *name);

} // namespace VornelTest
