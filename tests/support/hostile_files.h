// The files a damaged disk or a hostile user can leave where a store reads
// back its own file, for the table tests of every reader.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tv::testing {

struct HostileFile {
  std::string name;
  // Puts the thing at `path` (its folder exists).
  void (*plant)(const std::filesystem::path& path);
  // True when the bytes at `path` can be compared after the read (a regular
  // file); the others are compared by kind.
  bool regular;
};

// A FIFO, a link to /dev/zero, a link to /dev/urandom, a folder, a file of
// `oversize` bytes ("[0,0,...]"), JSON nested 100,000 levels deep, and text
// that is not UTF-8.
std::vector<HostileFile> hostile_files(std::size_t oversize);

// A short description of what lies at `path` ("fifo", "symlink -> /dev/zero",
// "directory", or "file:" and the bytes), to show that it was kept as it was.
std::string describe_entry(const std::filesystem::path& path);

// Runs `fn` in a forked child and waits at most `limit` for it: true when
// the child ended by itself with exit status 0 (`fn` returned). A child
// still running then is killed. For calls a planted file could hang, so a
// test reports the hang instead of waiting on it; what `fn` did is read
// back from the disk.
bool finishes_in_child(const std::function<void()>& fn, std::chrono::milliseconds limit);

// 100,000 levels of nesting under one key: {"zz":[[[[...0...]]]]}.
std::string deeply_nested_json(int levels = 100000);

}  // namespace tv::testing
