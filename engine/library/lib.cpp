// The iris library record: creation from a folder tree or one image, entries,
// and release.
//
// The folder scan is depth-first. Each folder is listed in one fixed order (the
// upper-cased UTF-16 names, compared unit by unit, as the original platform's
// file system lists them), so a tree gives the same classes on every machine.
// Real directories are entered; symbolic links and hidden (dot) folders are
// not, and take the image test like files. The process's current directory is
// never changed.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "engine/core.h"
#include "engine/library/lib.h"
#include "platform/utf.h"
#include "tarvex/tarvex.h"

iris_lib g_lib;

namespace {

struct dir_item {
  std::u16string name;
  std::u16string key;  // upper-cased name: the listing order
  std::string fs_name;
  bool enter;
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

// Lists one folder in the fixed order; false when it cannot be opened.
bool list_folder(const std::string& dir, std::vector<dir_item>& items) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    const std::string fs_name = e->d_name;
    if (fs_name == "." || fs_name == "..") continue;
    dir_item item;
    if (!utf8_to_utf16(fs_name, item.name)) {
      LogPrint(u"\t!!!name is not UTF-8, skipped: %hs/%hs", dir.c_str(), fs_name.c_str());
      continue;
    }
    for (char16_t c : item.name) item.key += upper_unit(c);
    struct stat st;
    const std::string full = dir == "/" ? "/" + fs_name : dir + "/" + fs_name;
    item.enter = lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && fs_name[0] != '.';
    item.fs_name = fs_name;
    items.push_back(std::move(item));
  }
  closedir(d);
  std::sort(items.begin(), items.end(),
            [](const dir_item& a, const dir_item& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; });
  return true;
}

void scan(iris_lib* lib, const std::u16string& dir, const std::string& fs_dir) {
  std::vector<dir_item> items;
  if (!list_folder(fs_dir, items)) {
    LogPrint(u"\t!!!folder cannot be opened, skipped: %s", dir.c_str());
    return;
  }
  int32_t count = 0;
  for (const dir_item& item : items) {
    if (item.enter) {
      const bool root = fs_dir == "/";
      scan(lib, root ? u"/" + item.name : dir + u"/" + item.name,
           root ? "/" + item.fs_name : fs_dir + "/" + item.fs_name);
      continue;
    }
    const int kind = ext_kind(item.name.c_str());
    if (kind != YQP_EXT_JPG && kind != YQP_EXT_BMP) continue;
    // The current directory and the name joined by one separator; the root
    // folder already ends in one, so its images get a doubled separator.
    const std::u16string full = dir + u"/" + item.name;
    if (lib_add_entry(lib, full.c_str(), count, lib->class_count) == 0) ++count;
  }
  if (count > 0) ++lib->class_count;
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

void lib_scan_folder(iris_lib* lib, const char16_t* folder) {
  std::string fs_dir;
  std::u16string dir;
  if (!absolute_folder(folder, fs_dir) || !utf8_to_utf16(fs_dir, dir)) {
    LogPrint(u"\t!!!folder cannot be scanned: %s", folder);
    return;
  }
  scan(lib, dir, fs_dir);
}

int lib_create(const control_params* params, iris_lib* lib, const char16_t* path, hfv* desc, int32_t flags) {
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
      lib_scan_folder(lib, path);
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
