#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One item found below a disk folder: its full path and size.
class fileEntry {
 public:
  fileEntry(std::string path, int64_t size) : path_(std::move(path)), size_(size) {}
  const std::string& filePath() const { return path_; }
  int64_t fileSize() const { return size_; }

 private:
  std::string path_;
  int64_t size_;
};

// Flattens a disk folder into the items below it that are not folders, hidden ones included.
// Symbolic links are listed with the link's own size and never followed into. FIFOs, sockets
// and device files are left out: reading one would block or never end.
class fileEnum {
 public:
  // Appends to `result`; what it held before stays in front. The paths of the FIFOs, sockets
  // and devices left out go to `leftOut` when it is given, and the paths of the folders below
  // `root` (not followed through links either) to `folders`: an empty one is an item too.
  void enumAtPath(const std::string& root, std::vector<fileEntry>& result,
                  std::vector<std::string>* leftOut = nullptr, std::vector<std::string>* folders = nullptr);
};
