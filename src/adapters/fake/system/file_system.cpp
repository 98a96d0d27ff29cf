/*
 * Keeps files, folders and read-only marks in sets keyed by normalised path, all behind one mutex.
 * Calls that could change something append to changes_ before any check, so refused and failed
 * attempts are listed too. Injected failures and POSIX-like checks then decide the result.
 */
#include "adapters/fake/system/file_system.h"

namespace sonaquill::fake {
namespace {

const OsError kNotDirectory{20, "Not a directory"};
const OsError kIsDirectory{21, "Is a directory"};
const OsError kFileExists{17, "File exists"};

}  // namespace

// Seeding "." and "/" ends every upward walk, since parent() of a relative path ends at "." and of
// an absolute one at "/". No call removes a folder.
FakeFileSystem::FakeFileSystem() : directories_{".", "/"} {}

std::filesystem::path FakeFileSystem::key(const std::filesystem::path& path) {
  // lexically_normal keeps a trailing separator ("a/./b/" becomes "a/b/"), and the next step
  // strips it. "/" stays as it is because it has no relative path.
  std::filesystem::path normal = path.lexically_normal();
  // "a/b/" names the folder a/b.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  if (normal.empty()) normal = ".";
  return normal;
}

std::filesystem::path FakeFileSystem::parent(const std::filesystem::path& normal) {
  std::filesystem::path up = normal.parent_path();
  return up.empty() ? std::filesystem::path(".") : up;
}

std::optional<OsError> FakeFileSystem::injected(FileOp op, const std::filesystem::path& a,
                                                const std::filesystem::path& b) const {
  for (const Failure& f : failures_) {
    if (f.op != op) continue;
    // The first matching failure in registration order wins; b is compared only when it is given,
    // which only rename does.
    if (f.path.empty() || f.path == a || (!b.empty() && f.path == b)) return f.error;
  }
  return std::nullopt;
}

bool FakeFileSystem::read_only_parent(const std::filesystem::path& normal) const {
  return read_only_.contains(parent(normal));
}

void FakeFileSystem::add_directory_locked(const std::filesystem::path& normal) {
  for (std::filesystem::path p = normal; !directories_.contains(p); p = parent(p)) directories_.insert(p);
}

bool FakeFileSystem::exists(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  std::filesystem::path k = key(path);
  if (injected(FileOp::Exists, k)) return false;
  return files_.contains(k) || directories_.contains(k);
}

std::expected<void, OsError> FakeFileSystem::create_directories(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  std::filesystem::path k = key(path);
  changes_.push_back("create_directories " + k.generic_string());
  if (auto error = injected(FileOp::CreateDirectories, k)) return std::unexpected(*error);
  // Walk up to the first folder that exists, then create downwards.
  std::vector<std::filesystem::path> missing;
  // Example: with only "/" present, "/a/b" collects [/a/b, /a]. A file met on the way gives
  // kFileExists when it is the target itself and kNotDirectory when it is an ancestor.
  for (std::filesystem::path p = k; !directories_.contains(p); p = parent(p)) {
    if (files_.contains(p)) return std::unexpected(p == k ? kFileExists : kNotDirectory);
    missing.push_back(p);
  }
  // Folders are created top-down, so a read-only folder partway stops the loop with the folders
  // above it already created.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (read_only_parent(*it)) return std::unexpected(permission_denied());
    directories_.insert(*it);
  }
  return {};
}

std::expected<std::string, OsError> FakeFileSystem::read_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  std::filesystem::path k = key(path);
  if (auto error = injected(FileOp::ReadFile, k)) return std::unexpected(*error);
  if (directories_.contains(k)) return std::unexpected(kIsDirectory);
  auto it = files_.find(k);
  if (it == files_.end()) return std::unexpected(not_found());
  return it->second;
}

std::expected<void, OsError> FakeFileSystem::write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  std::filesystem::path k = key(path);
  changes_.push_back("write_file " + k.generic_string());
  if (directories_.contains(k)) return std::unexpected(kIsDirectory);
  if (!directories_.contains(parent(k))) return std::unexpected(not_found());
  // Creating or truncating an entry changes the folder only when the file is new.
  if (!files_.contains(k) && read_only_parent(k)) return std::unexpected(permission_denied());
  // The file's own read-only mark refuses the write whether or not the file exists yet.
  if (read_only_.contains(k)) return std::unexpected(permission_denied());
  // Injected write failures are checked only after the real refusals, and they still change the
  // file: 7 bytes leave the first 3, and a new file is created holding that part.
  if (auto error = injected(FileOp::WriteFile, k)) {
    files_[k] = std::string(bytes.substr(0, bytes.size() / 2));
    return std::unexpected(*error);
  }
  files_[k] = std::string(bytes);
  return {};
}

std::expected<void, OsError> FakeFileSystem::rename(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  std::lock_guard lock(mutex_);
  std::filesystem::path f = key(from);
  std::filesystem::path t = key(to);
  changes_.push_back("rename " + f.generic_string() + " -> " + t.generic_string());
  if (auto error = injected(FileOp::Rename, f, t)) return std::unexpected(*error);
  auto it = files_.find(f);
  // Only files can be renamed; a folder as the source gives kIsDirectory.
  if (it == files_.end()) return std::unexpected(directories_.contains(f) ? kIsDirectory : not_found());
  if (directories_.contains(t)) return std::unexpected(kIsDirectory);
  if (!directories_.contains(parent(t))) return std::unexpected(not_found());
  if (read_only_parent(f) || read_only_parent(t)) return std::unexpected(permission_denied());
  // A read-only target blocks the rename only when a file is there to be replaced.
  if (read_only_.contains(t) && files_.contains(t)) return std::unexpected(permission_denied());
  // Content is moved out before the erase, so renaming a file onto its own path keeps it. The
  // source's read-only mark stays on the old path.
  std::string content = std::move(it->second);
  files_.erase(it);
  files_[t] = std::move(content);
  return {};
}

std::expected<void, OsError> FakeFileSystem::remove(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  std::filesystem::path k = key(path);
  changes_.push_back("remove " + k.generic_string());
  if (auto error = injected(FileOp::Remove, k)) return std::unexpected(*error);
  if (read_only_parent(k)) return std::unexpected(permission_denied());
  // Only files are removed; a folder path finds nothing in files_ and gives not_found.
  if (files_.erase(k) == 0) return std::unexpected(not_found());
  return {};
}

std::expected<std::filesystem::path, OsError> FakeFileSystem::resolve_links(const std::filesystem::path& path) {
  // No links exist, so the path comes back as given, not even normalised, and no state is read.
  return path;
}

void FakeFileSystem::fail(FileOp op, const std::filesystem::path& path, OsError error) {
  std::lock_guard lock(mutex_);
  // An empty path is kept empty, since key() would turn it into "." and it would then match only
  // the working directory.
  failures_.push_back({op, path.empty() ? path : key(path), std::move(error)});
}

void FakeFileSystem::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void FakeFileSystem::set_read_only(const std::filesystem::path& folder_or_file, bool read_only) {
  std::lock_guard lock(mutex_);
  if (read_only) {
    read_only_.insert(key(folder_or_file));
  } else {
    read_only_.erase(key(folder_or_file));
  }
}

void FakeFileSystem::add_directory(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  add_directory_locked(key(path));
}

void FakeFileSystem::set_file(const std::filesystem::path& path, std::string content) {
  std::lock_guard lock(mutex_);
  std::filesystem::path k = key(path);
  add_directory_locked(parent(k));
  files_[k] = std::move(content);
}

std::optional<std::string> FakeFileSystem::file(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(key(path));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool FakeFileSystem::has_directory(const std::filesystem::path& path) const {
  std::lock_guard lock(mutex_);
  return directories_.contains(key(path));
}

std::vector<std::filesystem::path> FakeFileSystem::files() const {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> paths;
  // std::map iterates in path order, so the list comes out sorted, not in creation order.
  for (const auto& [path, content] : files_) paths.push_back(path);
  return paths;
}

std::vector<std::string> FakeFileSystem::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace sonaquill::fake
