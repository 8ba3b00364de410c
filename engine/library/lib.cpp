// The iris library record: creation from a folder tree or one image, entries,
// and release.
//
// The folder scan is depth-first, on a stack of its own. Each folder is listed in one fixed order (the
// upper-cased UTF-16 names, compared unit by unit, as NTFS lists a folder on
// Windows), so a tree gives the same classes on every machine.
// Real directories are entered; symbolic links and hidden (dot) folders are
// not, and take the image test like files. Only regular files (or links to
// them) become entries: anything else named like an image is skipped. The process's current directory is
// never changed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/library/lib.h"
#include "engine/log.h"
#include "platform/utf.h"
#include "tarvex/tarvex.h"

iris_lib g_lib;

namespace {

struct dir_item {
  std::u16string name;
  std::u16string key;  // upper-cased name: the listing order
  std::string fs_name;
  bool enter;
  bool file;  // a regular file, or a link to one
};

char16_t upper_unit(char16_t c) {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return l ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
  }();
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const wint_t u = towupper_l(wint_t(c), loc);
  return u <= 0xFFFF ? char16_t(u) : c;
}

std::u16string utf8_to_utf16_or_empty(const std::string& text) {
  std::u16string out;
  if (!utf8_to_utf16(text, out)) out.clear();
  return out;
}

bool image_bytes(const std::string& name) {
  const size_t n = name.size();
  return n >= 4 && (name.compare(n - 4, 4, ".jpg") == 0 || name.compare(n - 4, 4, ".bmp") == 0);
}

// Lists one folder in the fixed order; false when it cannot be opened.
bool list_folder(const std::string& dir, std::vector<dir_item>& items, scan_report* report) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    const std::string fs_name = e->d_name;
    if (fs_name == "." || fs_name == "..") continue;
    dir_item item;
    if (!utf8_to_utf16(fs_name, item.name)) {
      LogPrint(u"\t!!!name is not UTF-8, skipped: %hs/%hs", dir.c_str(), fs_name.c_str());
      if (report && image_bytes(fs_name)) ++report->bad_names;
      continue;
    }
    for (char16_t c : item.name) item.key += upper_unit(c);
    struct stat st;
    const std::string full = dir == "/" ? "/" + fs_name : dir + "/" + fs_name;
    const bool known = lstat(full.c_str(), &st) == 0;
    if (!known) {
      // Gone since the listing, or a path longer than the file system takes.
      LogPrint(u"\t!!!cannot be examined, skipped: %s/%s", utf8_to_utf16_or_empty(dir).c_str(), item.name.c_str());
      if (report) ++report->folders;
      continue;
    }
    item.enter = known && S_ISDIR(st.st_mode) && fs_name[0] != '.';
    // A link counts as what it points to; stat never opens what it names.
    item.file =
        known && (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)));
    item.fs_name = fs_name;
    items.push_back(std::move(item));
  }
  closedir(d);
  std::sort(items.begin(), items.end(),
            [](const dir_item& a, const dir_item& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; });
  return true;
}

// A folder being walked: its listing and how far the walk has come.
struct folder_walk {
  std::u16string dir;
  std::string fs_dir;
  std::vector<dir_item> items;
  size_t next = 0;
  int32_t count = 0;  // images added from this folder
};

// Depth-first with a stack of its own, so that the depth of a tree costs heap,
// never call stack. A folder's images are numbered in listing order; a folder
// that gave images closes its class when the walk leaves it.
void scan(iris_lib* lib, const std::u16string& root, const std::string& fs_root, scan_report* report) {
  std::vector<folder_walk> stack;
  const auto enter = [&](std::u16string dir, std::string fs_dir) {
    folder_walk walk;
    if (!list_folder(fs_dir, walk.items, report)) {
      LogPrint(u"\t!!!folder cannot be opened, skipped: %s", dir.c_str());
      if (report) ++report->folders;
      return;
    }
    walk.dir = std::move(dir);
    walk.fs_dir = std::move(fs_dir);
    stack.push_back(std::move(walk));
  };
  enter(root, fs_root);
  while (!stack.empty()) {
    folder_walk& top = stack.back();
    if (top.next == top.items.size()) {
      if (top.count > 0) ++lib->class_count;
      stack.pop_back();
      continue;
    }
    const dir_item& item = top.items[top.next++];
    if (item.enter) {
      const bool at_root = top.fs_dir == "/";
      std::u16string dir = at_root ? u"/" + item.name : top.dir + u"/" + item.name;
      std::string fs_dir = at_root ? "/" + item.fs_name : top.fs_dir + "/" + item.fs_name;
      enter(std::move(dir), std::move(fs_dir));  // `top` may move now
      continue;
    }
    const int kind = ext_kind(item.name.c_str());
    if (kind != YQP_EXT_JPG && kind != YQP_EXT_BMP) continue;
    // The current directory and the name joined by one separator; the root
    // folder already ends in one, so its images get a doubled separator.
    const std::u16string full = top.dir + u"/" + item.name;
    if (!item.file) {
      // A pipe, socket or device (or a link to one, or to nothing) named like
      // an image: reading it could wait for ever.
      LogPrint(u"\t!!!not a regular file, skipped: %s", full.c_str());
      if (report) ++report->not_files;
      continue;
    }
    const int added = lib_add_entry(lib, full.c_str(), top.count, lib->class_count);
    if (added == 0) {
      ++top.count;
      if (report) ++report->images;
    } else if (report) {
      ++(added == YQP_ERR_PATH ? report->long_paths : report->no_memory);
    }
  }
}

// The absolute form of a folder path with "." and ".." taken out, as the
// current directory reads after changing into it; false if it has none.
bool absolute_folder(const char16_t* path, std::string& out) {
  std::string p;
  if (!utf16_to_utf8(path, p)) return false;
  if (p.empty() || p[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return false;
    p = std::string(cwd) + "/" + p;
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t next = p.find('/', pos);
    if (next == std::string::npos) next = p.size();
    const std::string part = p.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  out.clear();
  for (const std::string& part : parts) out += "/" + part;
  if (out.empty()) out.push_back('/');
  return true;
}

}  // namespace

int ext_kind(const char16_t* name) {
  const char16_t* base = name;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'/') base = p + 1;
  const char16_t* dot = nullptr;
  for (const char16_t* p = base; *p; ++p)
    if (*p == u'.') dot = p;
  if (!dot) return 0;
  const std::u16string ext = dot;
  if (ext == u".jpg") return YQP_EXT_JPG;
  if (ext == u".bmp") return YQP_EXT_BMP;
  return 0;
}

int lib_add_entry(iris_lib* lib, const char16_t* path, int32_t index, int32_t class_id) {
  const size_t len = u16_len(path);
  if (len >= YQP_PATH_UNITS) {
    LogPrint(u"\t!!!path too long, skipped: %s", path);
    return YQP_ERR_PATH;
  }
  // The feature block holds a row per entry: a library that has one gets a
  // zero row for the new entry (the scan adds its entries before the block
  // is made, so only entries added later copy the block).
  unsigned char* rows = nullptr;
  if (lib->features && lib->code_bytes > 0) {
    rows = static_cast<unsigned char*>(mem_calloc64(int64_t(lib->nEntry) + 1, lib->code_bytes));
    if (!rows) {
      LogPrint(u"\t!!!no memory for the code of entry %d, skipped: %s", lib->nEntry, path);
      return YQP_ERR_MEMORY;
    }
  }
  // `capacity` is the records behind `entries`; anything else (no array, or a
  // record filled by hand) is grown before it is written to.
  if (!lib->entries || lib->nEntry >= lib->capacity) {
    const int32_t most = INT32_MAX / int32_t(sizeof(iris_entry));
    int64_t capacity = lib->capacity > 0 && lib->entries ? 2 * int64_t(lib->capacity) : YQP_ENTRY_CAPACITY;
    if (capacity <= lib->nEntry) capacity = 2 * int64_t(lib->nEntry);
    if (capacity > most) capacity = most;
    auto* grown = capacity > lib->nEntry
                      ? static_cast<iris_entry*>(mem_malloc(int32_t(sizeof(iris_entry)) * int32_t(capacity)))
                      : nullptr;
    if (!grown) {
      mem_free(rows);
      LogPrint(u"\t!!!no memory for entry %d, skipped: %s", lib->nEntry, path);
      return YQP_ERR_MEMORY;
    }
    if (lib->entries) {
      memcpy(grown, lib->entries, sizeof(iris_entry) * size_t(lib->nEntry));
      mem_free(lib->entries);
    }
    lib->entries = grown;
    lib->capacity = int32_t(capacity);
  }
  iris_entry* e = &lib->entries[lib->nEntry];
  memset(e, 0, sizeof *e);
  memcpy(e->path, path, sizeof(char16_t) * (len + 1));
  e->index_in_class = index;
  e->class_id = class_id;
  e->status = YQP_ENTRY_NEW;
  if (rows) {
    memcpy(rows, lib->features, size_t(lib->nEntry) * size_t(lib->code_bytes));
    mem_free(lib->features);
    lib->features = rows;
  }
  ++lib->nEntry;
  return 0;
}

namespace {

void scan_folder(iris_lib* lib, const char16_t* folder, scan_report* report) {
  std::string fs_dir;
  std::u16string dir;
  if (!absolute_folder(folder, fs_dir) || !utf8_to_utf16(fs_dir, dir)) {
    LogPrint(u"\t!!!folder cannot be scanned: %s", folder);
    if (report) ++report->folders;
    return;
  }
  scan(lib, dir, fs_dir, report);
}

}  // namespace

void lib_scan_folder(iris_lib* lib, const char16_t* folder) { scan_folder(lib, folder, nullptr); }

int lib_create(const control_params* params, iris_lib* lib, const char16_t* path, hfv* desc, int32_t flags) {
  return lib_create_report(params, lib, path, desc, flags, nullptr);
}

void scan_report_log(scan_report* report) {
  auto* held = static_cast<deferred_output*>(report->held);
  report->held = nullptr;
  if (!held) return;
  output_replay(held);
  delete held;
}

void scan_report_free(scan_report* report) {
  delete static_cast<deferred_output*>(report->held);
  report->held = nullptr;
}

int lib_create_report(const control_params* params, iris_lib* lib, const char16_t* path, hfv* desc, int32_t flags,
                      scan_report* report) {
  // With a report, the lines of the creation are held for the log the caller
  // opens for the new library.
  deferred_output* held = nullptr;
  deferred_output* outer = output_deferred();
  if (report) {
    memset(report, 0, sizeof *report);
    held = new (std::nothrow) deferred_output;
    if (held) output_defer(held);
  }
  memset(lib, 0, sizeof *lib);
  lib->params = *params;
  lib->version = 1;
  lib->bins = 1000;
  // Every allocation below, the scan's included, is checked where it is made;
  // the caller learns from the result that one failed.
  const int32_t failures = mem_thread_failures();
  lib->inter_hist = static_cast<float*>(mem_calloc(lib->bins + 1, sizeof(float)));
  lib->intra_hist = static_cast<float*>(mem_calloc(lib->bins + 1, sizeof(float)));
  lib->entries = static_cast<iris_entry*>(mem_malloc(int32_t(sizeof(iris_entry)) * YQP_ENTRY_CAPACITY));
  lib->capacity = lib->entries ? YQP_ENTRY_CAPACITY : 0;

  int result = 0;
  const size_t len = u16_len(path);
  if (len >= YQP_PATH_UNITS) {
    LogPrint(u"\t!!!path too long for a library: %s", path);
    result = YQP_ERR_PATH;
  } else {
    memcpy(lib->path, path, sizeof(char16_t) * (len + 1));
    if (flags & YQP_LIB_FOLDER) {
      scan_folder(lib, path, report);
    } else {
      const int kind = ext_kind(path);
      if ((kind == YQP_EXT_JPG || kind == YQP_EXT_BMP) && lib_add_entry(lib, path, 0, lib->class_count) == 0)
        ++lib->class_count;
    }
  }

  lib->hfv = desc;
  if (desc) {
    // Zero rows until phase 2 codes them, so that a library saved before any
    // build always saves the same bytes.
    const int64_t row = int64_t(desc->V_len) * desc->elem_size;
    lib->features = static_cast<unsigned char*>(mem_calloc64(lib->nEntry, row));
    lib->code_bytes = lib->features && row <= INT32_MAX ? int32_t(row) : 0;
  }
  if (result == 0 && mem_thread_failures() != failures) {
    LogPrint(u"\t!!!not enough memory for the library of %s: %d entries", path, lib->nEntry);
    result = YQP_ERR_MEMORY;
  }
  if (held) {
    output_defer(outer);
    report->held = held;
  }
  return result;
}

void lib_free(iris_lib* lib) {
  if (!lib) return;
  if (lib->entries) mem_free(lib->entries);
  if (lib->features) mem_free(lib->features);
  if (lib->inter_hist) mem_free(lib->inter_hist);
  if (lib->intra_hist) mem_free(lib->intra_hist);
  memset(lib, 0, sizeof *lib);
}
