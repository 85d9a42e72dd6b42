// A folder of its own for one test, benchmark or test program.
#ifndef QZ_TESTS_SUPPORT_TEMPFOLDER_H
#define QZ_TESTS_SUPPORT_TEMPFOLDER_H

#include <filesystem>
#include <string>

namespace qz::test {

// A new empty folder under the system's temporary folder, named `prefix` and six random
// characters, removed with everything in it when the object goes. Throws std::runtime_error when
// the folder cannot be made.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "qz-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The path with "/" appended, as the programs keep their folders.
    std::string FolderText() const { return path_.string() + "/"; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace qz::test

#endif
