// A tree of several sources: each folder's contents, or a file, at its place
// in the image; folders that meet are merged, a name given twice is refused.
// The excludes of every scan.
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/check.h"
#include "tree/local_time.h"
#include "tree/scan.h"

namespace viz::tree {

namespace {

// A shell pattern: '*' any run of characters, '?' one, "[...]" one of a set
// ("[!...]" none of it, ranges with '-'), '\' takes the next one as it is.
bool shell_match(std::string_view p, std::string_view t) {
  std::size_t pi = 0, ti = 0;
  // Matching runs without recursion: `star` is the place of the latest '*' and `star_t` the text
  // position its run currently ends at. Going back to the latest one is enough, as an earlier '*'
  // could gain nothing by taking more. '/' gets no special treatment, so "*.o" matches "sub/a.o".
  std::size_t star = std::string_view::npos, star_t = 0;
  // Matches one pattern element against `ch` and moves `at` past it, whether or not it matched.
  const auto one = [&](std::size_t& at, char ch) -> std::optional<bool> {
    if (p[at] == '?') return ++at, true;
    // A backslash that ends the pattern fails the size test and falls through to the last line,
    // where it stands for itself.
    if (p[at] == '\\' && at + 1 < p.size()) return at += 2, p[at - 1] == ch;
    if (p[at] == '[') {
      std::size_t i = at + 1;
      const bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
      if (negate) ++i;
      bool found = false;
      bool first = true;
      // `first` lets a ']' right after the opening be a member of the set: "[]a]" matches ']' or
      // 'a'.
      for (; i < p.size() && (first || p[i] != ']'); ++i, first = false) {
        // A '-' just before the closing bracket makes no range: "[a-]" matches 'a' or '-'.
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
          found = found || (p[i] <= ch && ch <= p[i + 2]);
          i += 2;
        } else {
          found = found || p[i] == ch;
        }
      }
      if (i >= p.size()) return at += 1, ch == '[';  // no closing bracket: itself
      at = i + 1;
      return found != negate;
    }
    return p[at++] == ch;
  };
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_t = ti;
      continue;
    }
    std::size_t at = pi;
    if (pi < p.size() && one(at, t[ti]).value_or(false)) {
      pi = at;
      ++ti;
      continue;
    }
    // On a mismatch the latest '*' takes one more character and the rest of the pattern starts
    // over. "*.o" on "a.oo" matches ".o" with one 'o' left over, retries from there and fails at
    // the end of the text.
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up here, so what remains of the pattern may only be '*', each matching an
  // empty run.
  return pi == p.size();
}

// Empty parts and "." are dropped: "/a//./b/" gives "a" and "b", while "", "/" and "." give no
// parts, which stands for the root.
std::vector<std::string> components(const std::string& target) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= target.size()) {
    const std::size_t slash = target.find('/', at);
    const std::string part =
        target.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return parts;
}

std::string base_name(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes are gone by now, so "src/docs/" gives "docs"; "/" keeps its slash above and
  // gives an empty name.
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A bare "a.txt" lies in "."; "/a.txt" lies in "/", which must not be cut down to an empty path.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The entry of `node` named `name`, dots aside.
Entry* named(Node& node, std::string_view name) {
  for (auto& e : node.entries) {
    if (!e->is_dot() && !e->is_dotdot() && e->source_name() == name) return e.get();
  }
  return nullptr;
}

// A child node is tied to its entry by address, not by name, so `naming` must be the very entry
// held in `parent`. Null when the entry has no node.
Node* node_of(Node& parent, const Entry* naming) {
  for (auto& child : parent.children) {
    if (child->self_entry == naming) return child.get();
  }
  return nullptr;
}

// Works downward from the depth `node` already has, so that one must be right before the call.
void set_depths(Node& node) {
  for (auto& child : node.children) {
    child->depth = node.depth + 1;
    set_depths(*child);
  }
}

std::string image_path(const Node& node, std::string_view name) {
  std::string path(name);
  for (const Node* n = &node; !n->is_root(); n = n->parent) {
    path = std::string(n->self_entry ? n->self_entry->source_name() : n->name) + "/" + path;
  }
  return "/" + path;
}

HRESULT given_twice(const Node& at, std::string_view name, std::string_view first,
                    std::string_view second) {
  return viz::fail_with(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                        image_path(at, name) + " is given twice: by " + std::string(first) +
                            " and by " + std::string(second) + "; give one of them another place");
}

}  // namespace

bool SourceScan::excluded(const std::string& child_path, const std::string& name) {
  // Each pattern is tried on the path below the exclude base and on the bare name: with base
  // "src", "src/lib/a.o" is tried as "lib/a.o" and as "a.o". A match also records an omission, so
  // this is more than a query.
  std::string_view inside = child_path;
  if (!exclude_base_.empty() && inside.compare(0, exclude_base_.size(), exclude_base_) == 0) {
    inside.remove_prefix(exclude_base_.size());
    while (!inside.empty() && inside.front() == '/') inside.remove_prefix(1);
  }
  for (const std::string& pattern : excludes_) {
    if (shell_match(pattern, inside) || shell_match(pattern, name)) {
      omissions_.add(OmissionKind::kExcluded, child_path);
      return true;
    }
  }
  return false;
}

HRESULT SourceScan::scan(const std::vector<Graft>& grafts) {
  fs::FileStatus first;
  // A single folder meant for the root needs no merging and takes the plain scan. A failed stat
  // falls through, and graft() then reports it.
  if (grafts.size() == 1 && components(grafts[0].target).empty() &&
      fs::stat64(grafts[0].source, first) == 0 && first.is_directory()) {
    return scan(grafts[0].source);
  }
  HRESULT hr = S_OK;
  try {
    refresh_time_zone();
    root_.reset();
    child_index_.clear();
    fatal_ = S_OK;
    root_attributes_ = fs::FileStatus{};
    omissions_.reset({});
    root_entry_ = std::make_unique<Entry>();
    // The root exists before the first graft, named by the temporary `root_entry_`; folder_for
    // starts its walk from it.
    get_dir_node(nullptr, std::string(), *root_entry_);
    status_batch_ = std::make_unique<fs::StatusBatch>();
    for (const Graft& g : grafts) {
      // Order matters: only a folder that finds the root still empty becomes the root itself. The
      // first failure ends the loop.
      if (hr = graft(g); FAILED(hr)) break;
    }
    status_batch_.reset();
    // No folder gave the root its own date: the caller dates it.
    root_dated_ = (root_->flags & node_flags::kHasDot) != 0;
    // The root is named by its own "." once the tree is finished.
    root_->self_entry = nullptr;
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  }
  // Reached after success, failure and bad_alloc alike, so no state of one scan leaks into the
  // next.
  status_batch_.reset();
  active_dirs_.clear();
  resolved_source_.clear();
  exclude_base_.clear();
  child_index_.clear();
  root_entry_.reset();
  // A failure may leave a half-merged tree, which is dropped whole.
  if (FAILED(hr)) root_.reset();
  return hr;
}

HRESULT SourceScan::graft(const Graft& g) {
  fs::FileStatus st;
  if (const int err = fs::stat64(g.source, st); err != 0) {
    return viz::fail_with(fs::hresult_from_runtime(err),
                          err == fs::kErrNoEnt ? "the source " + g.source + " does not exist"
                                               : "the source " + g.source + " cannot be reached");
  }
  std::vector<std::string> parts = components(g.target);
  if (st.is_directory()) {
    Node* at = nullptr;
    if (HRESULT hr = folder_for(parts, g.source, st.mtime, at); FAILED(hr)) return hr;
    return graft_folder_at(*at, g.source, st);
  }
  // A file keeps its own name: the target is its folder, or names it.
  const std::string name = base_name(g.source);
  // For the source "src/a.txt", the targets "docs/" and "docs/a.txt" both put it in docs. "docs"
  // without a slash reads as a new name and is refused below.
  const bool names_it = !parts.empty() && g.target.back() != '/' && parts.back() == name;
  if (!parts.empty() && g.target.back() != '/' && !names_it) {
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder += parts[i] + "/";
    return viz::fail_with(E_INVALIDARG, "the file " + g.source + " keeps its name in the image (" +
                                            name + ", not " + parts.back() +
                                            "): give its folder, " + folder + "=" + g.source);
  }
  // The file's own name must go, or folder_for would make a folder of that name.
  if (names_it) parts.pop_back();
  Node* at = nullptr;
  if (HRESULT hr = folder_for(parts, g.source, build_time(), at); FAILED(hr)) return hr;
  return graft_file_at(*at, g.source, name);
}

HRESULT SourceScan::folder_for(const std::vector<std::string>& parts, const std::string& source,
                               std::int64_t leaf_time, Node*& at) {
  at = root_.get();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // A folder already there, from an earlier graft or made here, is entered and keeps its date; a
    // file in the way is refused.
    if (Entry* e = named(*at, part)) {
      if (!e->directory) return given_twice(*at, part, e->source_path.view(), source);
      at = node_of(*at, e);
      continue;
    }
    // A folder of the image that no source folder gives.
    auto owned = std::make_unique<Entry>();
    Entry& e = *owned;
    e.set_source_name(part);
    e.dir = at;
    e.directory = true;
    // For "a/b/c" only c gets `leaf_time`; a and b get the build time.
    e.time = i + 1 == parts.size() ? leaf_time : build_time();
    at->entries.push_back(std::move(owned));
    // `at` has just gained an entry, so what the index holds for it is out of date.
    child_index_.erase(at);
    Node* child = get_dir_node(at, part, e);
    child->flags |= node_flags::kScanned;
    at = child;
  }
  return S_OK;
}

HRESULT SourceScan::graft_folder_at(Node& at, const std::string& source, const fs::FileStatus& st) {
  active_dirs_.clear();
  active_dirs_.push_back({st.device, st.inode});
  resolved_source_ = fs::resolved_path(source);
  // Exclude patterns are read relative to this source, so each graft sets its own base.
  exclude_base_ = source;
  const fs::TreeReadAhead tree_read_ahead(source);
  DWORD open_error = 0;
  // The first folder at the root is the root itself, its date included.
  if (at.is_root() && at.entries.empty()) {
    const HRESULT hr = list_directory(at, source, open_error);
    child_index_.clear();
    return FAILED(fatal_) ? fatal_ : hr;
  }
  // Any other is listed on its own, then merged where it goes.
  Node apart;
  // This temporary top node has no place in the tree yet, so it is its own parent.
  apart.parent = &apart;
  apart.depth = at.depth;
  // Listing `apart` must not change the attributes the real root has, so they are put back
  // afterwards.
  const fs::FileStatus root_before = root_attributes_;
  HRESULT hr = list_directory(apart, source, open_error);
  root_attributes_ = root_before;
  if (FAILED(fatal_)) return fatal_;
  if (FAILED(hr)) return hr;
  hr = merge_into(at, apart);
  // `apart` dies on return, and the index must not keep nodes of it.
  child_index_.clear();
  return hr;
}

HRESULT SourceScan::graft_file_at(Node& at, const std::string& source, const std::string& name) {
  if (Entry* e = named(at, name)) return given_twice(at, name, e->source_path.view(), source);
  fs::DirectoryListing listing;
  if (const DWORD err = listing.open(parent_of(source)); err != 0) {
    return viz::fail_with(HRESULT_FROM_WIN32(err), "the folder of " + source + " cannot be listed");
  }
  // The base is the file's folder, so an exclude sees "src/a.txt" as "a.txt".
  exclude_base_ = parent_of(source);
  // An excluded file is a recorded omission, not an error; folders already made for its target
  // stay.
  if (!excludes_.empty() && excluded(source, name)) return S_OK;
  const HRESULT hr = add_entry(listing, at, source, name);
  return FAILED(fatal_) ? fatal_ : hr;
}

HRESULT SourceScan::merge_into(Node& into, Node& from) {
  for (auto& owned : from.entries) {
    Entry& e = *owned;
    if (e.is_dot() || e.is_dotdot()) continue;
    Entry* there = named(into, e.source_name());
    if (there == nullptr) {
      // Only ownership moves: entry and node keep their addresses, so `self_entry` stays valid,
      // while `dir`, `parent` and the depths must be set anew.
      e.dir = &into;
      if (e.directory) {
        for (auto it = from.children.begin(); it != from.children.end(); ++it) {
          if ((*it)->self_entry != &e) continue;
          (*it)->parent = &into;
          (*it)->depth = into.depth + 1;
          set_depths(**it);
          into.children.push_back(std::move(*it));
          // The erase invalidates `it`, so the loop has to end here.
          from.children.erase(it);
          break;
        }
      }
      // This leaves a null slot in `from.entries`, which the loop has already passed.
      into.entries.push_back(std::move(owned));
      continue;
    }
    // Only two folders may share a name. The one already in place keeps its entry, date included,
    // and takes in the other's contents.
    if (!there->directory || !e.directory) {
      return given_twice(into, e.source_name(), there->source_path.view(), e.source_path.view());
    }
    Node* mine = node_of(into, there);
    Node* theirs = node_of(from, &e);
    if (mine == nullptr || theirs == nullptr) continue;  // a folder left out
    if (HRESULT hr = merge_into(*mine, *theirs); FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace viz::tree
