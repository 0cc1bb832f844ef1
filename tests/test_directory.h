// A fresh, empty directory for one test, removed with everything in it.

#ifndef KESTROVA_TESTS_TEST_DIRECTORY_H_
#define KESTROVA_TESTS_TEST_DIRECTORY_H_

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

class TestDirectory {
 public:
  TestDirectory() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("kestrova-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TestDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestDirectory(const TestDirectory&) = delete;
  TestDirectory& operator=(const TestDirectory&) = delete;

  std::string Root() const { return path_.string(); }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Names of the entries in the directory, sorted.
  std::string List() const {
    std::vector<std::string> sorted;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      sorted.push_back(entry.path().filename().string());
    }
    std::sort(sorted.begin(), sorted.end());
    std::string names;
    for (const auto& name : sorted) names += name + " ";
    return names;
  }

 private:
  std::filesystem::path path_;
};

#endif  // KESTROVA_TESTS_TEST_DIRECTORY_H_
