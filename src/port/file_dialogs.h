// The system's open and save dialogs (port/linux/gtk_file_dialogs.cpp).
//
// Threads: called on the main thread; the dialog answers later through the
// callback, on the main thread (nothing when the user cancels). Never blocks.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tv::port {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.txt"
};

struct FileDialogSpec {
  std::string title;
  std::vector<FileFilter> filters;
  std::string suggested_name;  // save dialogs
};

using PathCallback = std::function<void(std::optional<std::filesystem::path>)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  virtual void pick_file(const FileDialogSpec& spec, PathCallback done) = 0;
  virtual void save_file(const FileDialogSpec& spec, PathCallback done) = 0;
};

}  // namespace tv::port
