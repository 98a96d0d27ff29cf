/*
 * Creates a uniquely named directory under the system temporary directory and removes it with
 * everything in it on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace sonaquill::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sonaquill-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are restored on the top directory so a test that locked it can still have it
  // removed. Errors go to ec, so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace sonaquill::test
