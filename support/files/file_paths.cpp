// DOS-style names resolved to Linux paths, one component at a time.
#include "support/files/file_paths.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "support/platform.h"

namespace zeltrak {

namespace {

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

std::string resolvePath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return path;

  Platform& os = platform();
  if (os.stat(path).exists) return path;  // every component exists as spelled

  std::string out = path.front() == '/' ? "/" : "";
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string comp = path.substr(i, end - i);
    i = end;

    std::string next = joinPath(out, comp);
    if (comp != "." && comp != ".." && !os.stat(next).exists) {
      const std::vector<std::string> entries = os.listDirectory(out);
      const std::string* best = nullptr;
      for (const std::string& e : entries) {
        if (sameTextIgnoringCase(e, comp) && (!best || e < *best)) best = &e;
      }
      if (best) next = joinPath(out, *best);
    }
    out = std::move(next);
  }
  if (path.back() == '/' && !out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

bool fileExists(const Text& name) {
  if (name.empty()) return false;
  const EntryInfo e = platform().stat(resolvePath(name.view()));
  return e.exists && e.isRegular;
}

int whyNoFile(const Text& name) {
  if (name.empty()) return 0;
  const EntryInfo e = platform().stat(resolvePath(name.view()));
  if (!e.exists) return e.error;
  return e.isDirectory ? EISDIR : 0;
}

std::int32_t fileSizeByName(const Text& name) {
  if (name.empty()) return -1;
  const EntryInfo e = platform().stat(resolvePath(name.view()));
  if (!e.exists) return -1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(e.size, INT32_MAX));
}

bool ensureDirectory(const Text& directory) {
  Text dir = directory;
  if (dir.empty() || !isPathSeparator(dir.back())) dir.push_back('\\');

  Platform& os = platform();
  const auto isDirectory = [&] { return os.stat(resolvePath(dir.view())).isDirectory; };
  if (isDirectory()) return true;
  for (std::size_t i = 1; i < dir.size(); ++i) {
    // Every level in turn; failures (a level that exists) cost nothing.
    if (isPathSeparator(dir[i]) && dir[i - 1] != ':' && !isPathSeparator(dir[i - 1])) {
      (void)os.makeDirectory(resolvePath(dir.substr(0, i).view()));
    }
  }
  return isDirectory();
}

}  // namespace zeltrak
