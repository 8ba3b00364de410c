// The iris library file (.ilb): lib_save writes a library with its descriptor,
// lib_load reads one back.
//
// The file is a run of fixed-width little-endian fields without magic, checksum,
// padding or length prefixes:
//
//   offset             bytes        content
//   0                  256          params: 32 float64
//   256                200          title: 100 UTF-16 units
//   456                4            version, always 1
//   460                3 x 8        recognition_rate, sec_per_image, cmp_per_sec
//   484                4 x 4        nEntry (c), located, capacity, class_count
//   500                248 c        entries (layout at encode_entry)
//   500 + 248c         11 x 4       descriptor: type, reserved, V_len, f_M, f_N,
//                                   row_step, col_step, dct_keep, dct_patches,
//                                   elem_size, shift_deg
//   544 + 248c         c V E        features, entry by entry
//   544 + 248c + cVE   4            bins (B)
//   548 + 248c + cVE   2 x 4(B+1)   inter_hist, then intra_hist: float32
//
// Every field is encoded and decoded byte by byte, never by dumping a record,
// so files are the same on every host. Since nothing in the file vouches for
// its counts, the reader checks each block a count announces against the bytes
// the file still holds before it allocates anything, and leaves both records
// empty on any failure, so no caller sees counts that its buffers do not back.
// The writer fills a temporary file beside the target, with the replaced
// file's owner, group and permission bits, and renames it over the target only
// when every byte reached the disk: a failed save loses nothing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files.h"
#include "engine/library/ilb.h"
#include "engine/library/lib.h"
#include "platform/utf.h"
#include "tarvex/tarvex.h"

namespace {

#define ILB_PARAM_BYTES (YQP_PARAM_SLOTS * 8)
#define ILB_TITLE_BYTES (YQP_PATH_UNITS * 2)
#define ILB_DESC_FIELDS 11
#define ILB_MAX_BINS 999999
// Entries (or 4-byte histogram cells) encoded per write or read.
#define ILB_CHUNK_ENTRIES 64
#define ILB_CHUNK_BYTES (ILB_CHUNK_ENTRIES * YQP_ILB_ENTRY_BYTES)

// ---------------------------------------------------------------------------
// Little-endian fields
// ---------------------------------------------------------------------------
void put_u16(uint8_t* b, uint16_t v) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
void put_u64(uint8_t* b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
}
void put_f32(uint8_t* b, float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  put_u32(b, u);
}
void put_f64(uint8_t* b, double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  put_u64(b, u);
}

uint16_t get_u16(const uint8_t* b) { return uint16_t(b[0] | (b[1] << 8)); }
uint32_t get_u32(const uint8_t* b) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}
uint64_t get_u64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}
float get_f32(const uint8_t* b) {
  const uint32_t u = get_u32(b);
  float v;
  memcpy(&v, &u, 4);
  return v;
}
double get_f64(const uint8_t* b) {
  const uint64_t u = get_u64(b);
  double v;
  memcpy(&v, &u, 8);
  return v;
}

// Entry record: path (100 units), index_in_class, class_id, then the nine
// floats p_radius .. score at 208..240, and status at 244.
void encode_entry(uint8_t* b, const iris_entry* e) {
  for (int i = 0; i < YQP_PATH_UNITS; ++i) put_u16(b + 2 * i, e->path[i]);
  put_u32(b + 200, uint32_t(e->index_in_class));
  put_u32(b + 204, uint32_t(e->class_id));
  const float f[9] = {e->p_radius, e->p_row,   e->p_col,   e->s_radius, e->s_row,
                      e->s_col,    e->p_match, e->s_match, e->score};
  for (int i = 0; i < 9; ++i) put_f32(b + 208 + 4 * i, f[i]);
  put_u32(b + 244, uint32_t(e->status));
}

void decode_entry(const uint8_t* b, iris_entry* e) {
  for (int i = 0; i < YQP_PATH_UNITS; ++i) e->path[i] = char16_t(get_u16(b + 2 * i));
  e->index_in_class = int32_t(get_u32(b + 200));
  e->class_id = int32_t(get_u32(b + 204));
  float* f[9] = {&e->p_radius, &e->p_row,   &e->p_col,   &e->s_radius, &e->s_row,
                 &e->s_col,    &e->p_match, &e->s_match, &e->score};
  for (int i = 0; i < 9; ++i) *f[i] = get_f32(b + 208 + 4 * i);
  e->status = int32_t(get_u32(b + 244));
}

bool path_terminated(const iris_entry* e) {
  for (int i = 0; i < YQP_PATH_UNITS; ++i)
    if (e->path[i] == 0) return true;
  return false;
}

void descriptor_fields(const hfv* d, int32_t out[ILB_DESC_FIELDS]) {
  const int32_t v[ILB_DESC_FIELDS] = {d->type,     d->reserved, d->V_len,       d->f_M,       d->f_N,      d->row_step,
                                      d->col_step, d->dct_keep, d->dct_patches, d->elem_size, d->shift_deg};
  memcpy(out, v, sizeof v);
}

void set_descriptor_fields(hfv* d, const int32_t in[ILB_DESC_FIELDS]) {
  int32_t* f[ILB_DESC_FIELDS] = {&d->type,     &d->reserved, &d->V_len,       &d->f_M,       &d->f_N,      &d->row_step,
                                 &d->col_step, &d->dct_keep, &d->dct_patches, &d->elem_size, &d->shift_deg};
  for (int i = 0; i < ILB_DESC_FIELDS; ++i) *f[i] = in[i];
}

int64_t code_bytes(const hfv* d) { return int64_t(d->V_len) * d->elem_size; }

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
bool put(FILE* f, const void* p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }

bool put_i32(FILE* f, int32_t v) {
  uint8_t b[4];
  put_u32(b, uint32_t(v));
  return put(f, b, 4);
}

bool put_double(FILE* f, double v) {
  uint8_t b[8];
  put_f64(b, v);
  return put(f, b, 8);
}

bool put_floats(FILE* f, const float* v, int32_t count, uint8_t* buf) {
  for (int32_t i = 0; i < count; i += ILB_CHUNK_BYTES / 4) {
    const int32_t n = count - i < ILB_CHUNK_BYTES / 4 ? count - i : ILB_CHUNK_BYTES / 4;
    for (int32_t k = 0; k < n; ++k) put_f32(buf + 4 * k, v[i + k]);
    if (!put(f, buf, size_t(n) * 4)) return false;
  }
  return true;
}

// What the reader would refuse is not written either, so every saved file
// loads again: YQP_ILB_DESCRIPTOR for the descriptor, YQP_ILB_RECORD for
// anything else.
int check_record(const iris_lib* lib) {
  const hfv* d = lib->hfv;
  if (!d) return YQP_ILB_RECORD;
  if (!hfv_valid(d) || d->type < 0 || d->type > TLW_half) return YQP_ILB_DESCRIPTOR;
  if (lib->version != 1 || lib->nEntry < 0 || lib->class_count > lib->nEntry) return YQP_ILB_RECORD;
  if (lib->recognition_rate < 0 || lib->recognition_rate > 1) return YQP_ILB_RECORD;
  if (lib->bins < 0 || lib->bins > ILB_MAX_BINS || !lib->inter_hist || !lib->intra_hist) return YQP_ILB_RECORD;
  if (lib->nEntry > 0 && !lib->entries) return YQP_ILB_RECORD;
  for (int32_t i = 0; i < lib->nEntry; ++i)
    if (!path_terminated(&lib->entries[i])) return YQP_ILB_RECORD;
  if (lib->nEntry > 0 && code_bytes(d) > 0 && !lib->features) return YQP_ILB_RECORD;
  // Rows made for another descriptor would be written as this one's.
  if (lib->nEntry > 0 && lib->code_bytes != code_bytes(d)) return YQP_ILB_RECORD;
  if (param_check(&lib->params, u"library") != 0) return YQP_ILB_RECORD;
  return 0;
}

// Writes the fields in file order; the first short write gives its field's code.
int write_body(FILE* f, const iris_lib* lib) {
  static_assert(ILB_CHUNK_BYTES >= ILB_PARAM_BYTES, "chunk holds the parameter block");
  uint8_t buf[ILB_CHUNK_BYTES];
  for (int i = 0; i < YQP_PARAM_SLOTS; ++i) put_f64(buf + 8 * i, lib->params.v[i]);
  if (!put(f, buf, ILB_PARAM_BYTES)) return YQP_ILB_PARAMS;
  for (int i = 0; i < YQP_PATH_UNITS; ++i) put_u16(buf + 2 * i, lib->title[i]);
  if (!put(f, buf, ILB_TITLE_BYTES)) return YQP_ILB_HEADER;

  if (!put_i32(f, lib->version) || !put_double(f, lib->recognition_rate) || !put_double(f, lib->sec_per_image) ||
      !put_double(f, lib->cmp_per_sec) || !put_i32(f, lib->nEntry) || !put_i32(f, lib->located) ||
      !put_i32(f, lib->capacity) || !put_i32(f, lib->class_count))
    return YQP_ILB_FIELD;

  for (int32_t i = 0; i < lib->nEntry; i += ILB_CHUNK_ENTRIES) {
    const int32_t n = lib->nEntry - i < ILB_CHUNK_ENTRIES ? lib->nEntry - i : ILB_CHUNK_ENTRIES;
    for (int32_t k = 0; k < n; ++k) encode_entry(buf + YQP_ILB_ENTRY_BYTES * k, &lib->entries[i + k]);
    if (!put(f, buf, size_t(n) * YQP_ILB_ENTRY_BYTES)) return YQP_ILB_ENTRIES;
  }

  int32_t desc[ILB_DESC_FIELDS];
  descriptor_fields(lib->hfv, desc);
  for (int i = 0; i < ILB_DESC_FIELDS; ++i)
    if (!put_i32(f, desc[i])) return YQP_ILB_FIELD;

  if (lib->nEntry > 0 && !put(f, lib->features, size_t(code_bytes(lib->hfv) * lib->nEntry))) return YQP_ILB_FEATURES;

  if (!put_i32(f, lib->bins)) return YQP_ILB_FIELD;
  if (!put_floats(f, lib->inter_hist, lib->bins + 1, buf) || !put_floats(f, lib->intra_hist, lib->bins + 1, buf))
    return YQP_ILB_HISTOGRAMS;
  return 0;
}

// The file a save replaces (`target`): the path itself, or the file a symbolic
// link there leads to, through any chain of links, so that the link stays a
// link. A link that leads to no file, or into a loop of links, is refused:
// there is no file to replace, and replacing the link would turn it into one.
int save_target(const std::string& path, std::string& target) {
  target = path;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  char* real = realpath(path.c_str(), nullptr);
  if (!real) {
    if (errno == ELOOP) return YQP_ILB_LINK_LOOP;
    return errno == ENOENT || errno == ENOTDIR ? YQP_ILB_DANGLING : YQP_ILB_OPEN;
  }
  target = real;
  free(real);
  return 0;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A save's temporary file is named ".ilb-<pid>-<serial>.tmp": the saving
// process and a number of its own.
const char k_tempPrefix[] = ".ilb-";
const char k_tempSuffix[] = ".tmp";

// The process id in `name` when the name is exactly of the temporary pattern
// (digits only, no sign, no leading zero); 0 otherwise.
pid_t temp_owner(const char* name) {
  const size_t len = strlen(name), pre = sizeof k_tempPrefix - 1, suf = sizeof k_tempSuffix - 1;
  if (len <= pre + suf || strncmp(name, k_tempPrefix, pre) != 0 || strcmp(name + len - suf, k_tempSuffix) != 0)
    return 0;
  const char* p = name + pre;
  const char* end = name + len - suf;
  int64_t pid = 0;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == 0 && *p == '0') return 0;
    pid = pid * 10 + (*p - '0');
    if (pid > INT32_MAX) return 0;
  }
  if (digits == 0 || p == end || *p != '-') return 0;
  const char* serial = ++p;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
  }
  if (p != end || p == serial || (serial[0] == '0' && p - serial > 1)) return 0;
  return pid_t(pid);
}

// Removes what earlier saves left in `folder` when their process died before
// cleaning up: regular files of the temporary pattern whose process no longer
// runs. A live process's file (our own included) is never touched.
void remove_stale_temps(const std::string& folder) {
  const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* d = fdopendir(dfd);
  if (!d) {
    close(dfd);
    return;
  }
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    const pid_t pid = temp_owner(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) stale.push_back(e->d_name);
  }
  for (const std::string& name : stale) unlinkat(dfd, name.c_str(), 0);
  closedir(d);
}

// Creates a new file in `folder` under a name no other save uses; -1 if none
// can be made there.
int open_temp(const std::string& folder, mode_t mode, std::string& name) {
  static std::atomic<uint32_t> serial{0};
  for (int tries = 0; tries < 100; ++tries) {
    name = folder + "/" + k_tempPrefix + std::to_string(getpid()) + "-" + std::to_string(serial++) + k_tempSuffix;
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A rename is durable only once its folder is; a failure here loses nothing
// the rename did not already keep.
void sync_folder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Gives the new file `fd` the owner, group and permission bits of the file it
// replaces (`old`), as far as the process may: a process that may not give a
// file away keeps it as its own, with the old group when it may set that one.
// A library is data: setuid, setgid and sticky bits never carry over, whoever
// owns the file. The owner is set before the mode, since a change of owner can
// clear mode bits. A failure here costs metadata, never the library.
void keep_metadata(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, uid_t(-1), old.st_gid) != 0) {
    // The file stays the process's, with its group.
  }
  if (fchmod(fd, old.st_mode & 0777) != 0) {
    // The file keeps the mode it was made with, 0600.
  }
}

int save_file(const iris_lib* lib, const std::string& path) {
  std::string target;
  if (const int refused = save_target(path, target)) return refused;
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  // What could not be opened for writing in place is not replaced either.
  if (exists && (!S_ISREG(st.st_mode) || access(target.c_str(), W_OK) != 0)) return YQP_ILB_OPEN;

  const std::string folder = folder_of(target);
  remove_stale_temps(folder);
  std::string temp;
  const int fd = open_temp(folder, exists ? 0600 : 0666, temp);
  if (fd < 0) {
    // No file can be made there: the folder is missing or cannot be written.
    const int error = errno;
    const bool folder_refused =
        error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOTDIR;
    return folder_refused ? YQP_ILB_FOLDER : YQP_ILB_OPEN;
  }
  if (exists) keep_metadata(fd, st);
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlink(temp.c_str());
    return YQP_ILB_OPEN;
  }
  int result = write_body(f, lib);
  if (result == 0 && (fflush(f) != 0 || fsync(fileno(f)) != 0)) result = YQP_ILB_TYPE;
  if (fclose(f) != 0 && result == 0) result = YQP_ILB_TYPE;
  if (result == 0 && rename(temp.c_str(), target.c_str()) != 0) result = YQP_ILB_REPLACE;
  if (result != 0) {
    unlink(temp.c_str());
    return result;
  }
  sync_folder(folder_of(target));
  return 0;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
struct in_file {
  FILE* f;
  int64_t left;  // bytes of the file not read yet
};

// Reads exactly n bytes; never asks for more than the file holds.
bool take(in_file* in, void* buf, int64_t n) {
  if (n > in->left) return false;
  const size_t got = n > 0 ? fread(buf, 1, size_t(n), in->f) : 0;
  in->left -= int64_t(got);
  return int64_t(got) == n;
}

bool take_i32(in_file* in, int32_t* v) {
  uint8_t b[4];
  if (!take(in, b, 4)) return false;
  *v = int32_t(get_u32(b));
  return true;
}

bool take_double(in_file* in, double* v) {
  uint8_t b[8];
  if (!take(in, b, 8)) return false;
  *v = get_f64(b);
  return true;
}

// Allocates `bytes` through the counted allocator; the code says why it could not.
int allocate(void** out, int64_t bytes) {
  if (bytes > INT32_MAX) return YQP_ILB_SIZE;
  *out = mem_malloc(int32_t(bytes));
  return *out || bytes == 0 ? 0 : YQP_ILB_MEMORY;
}

int take_floats(in_file* in, float* v, int32_t count, uint8_t* buf) {
  for (int32_t i = 0; i < count; i += ILB_CHUNK_BYTES / 4) {
    const int32_t n = count - i < ILB_CHUNK_BYTES / 4 ? count - i : ILB_CHUNK_BYTES / 4;
    if (!take(in, buf, int64_t(n) * 4)) return YQP_ILB_HISTOGRAMS;
    for (int32_t k = 0; k < n; ++k) v[i + k] = get_f32(buf + 4 * k);
  }
  return 0;
}

int read_header(in_file* in, iris_lib* lib, uint8_t* buf) {
  if (!take(in, buf, ILB_PARAM_BYTES)) return YQP_ILB_PARAMS;
  for (int i = 0; i < YQP_PARAM_SLOTS; ++i) lib->params.v[i] = get_f64(buf + 8 * i);
  if (!take(in, buf, ILB_TITLE_BYTES)) return YQP_ILB_HEADER;
  for (int i = 0; i < YQP_PATH_UNITS; ++i) lib->title[i] = char16_t(get_u16(buf + 2 * i));

  if (!take_i32(in, &lib->version)) return YQP_ILB_FIELD;
  if (lib->version != 1) return YQP_ILB_VERSION;
  if (!take_double(in, &lib->recognition_rate) || !take_double(in, &lib->sec_per_image) ||
      !take_double(in, &lib->cmp_per_sec) || !take_i32(in, &lib->nEntry) || !take_i32(in, &lib->located) ||
      !take_i32(in, &lib->capacity) || !take_i32(in, &lib->class_count))
    return YQP_ILB_FIELD;
  if (lib->recognition_rate < 0 || lib->recognition_rate > 1) return YQP_ILB_HEADER;
  if (lib->nEntry < 0 || lib->class_count > lib->nEntry) return YQP_ILB_HEADER;
  return 0;
}

// Entry records to allocate for a loaded library. The stored capacity is only
// a number in the file: it is honoured (so that the file saves back as it was)
// when creation and growth by doubling could have made it for this many
// entries, that is from nEntry up to twice nEntry or the creation size;
// otherwise the records are just the entries. `capacity` then says what was
// allocated.
int32_t entry_records(const iris_lib* lib) {
  const int64_t most = 2 * int64_t(lib->nEntry) > YQP_ENTRY_CAPACITY ? 2 * int64_t(lib->nEntry) : YQP_ENTRY_CAPACITY;
  return lib->capacity >= lib->nEntry && lib->capacity <= most ? lib->capacity : lib->nEntry;
}

int read_entries(in_file* in, iris_lib* lib, uint8_t* buf) {
  if (int64_t(lib->nEntry) * YQP_ILB_ENTRY_BYTES > in->left) return YQP_ILB_ENTRIES;
  const int32_t records = entry_records(lib);
  void* block = nullptr;
  if (int r = allocate(&block, int64_t(records) * int64_t(sizeof(iris_entry)))) return r;
  lib->entries = static_cast<iris_entry*>(block);
  lib->capacity = records;
  for (int32_t i = 0; i < lib->nEntry; i += ILB_CHUNK_ENTRIES) {
    const int32_t n = lib->nEntry - i < ILB_CHUNK_ENTRIES ? lib->nEntry - i : ILB_CHUNK_ENTRIES;
    if (!take(in, buf, int64_t(n) * YQP_ILB_ENTRY_BYTES)) return YQP_ILB_ENTRIES;
    for (int32_t k = 0; k < n; ++k) {
      iris_entry* e = &lib->entries[i + k];
      decode_entry(buf + YQP_ILB_ENTRY_BYTES * k, e);
      if (!path_terminated(e)) return YQP_ILB_PATH;
    }
  }
  return 0;
}

int read_descriptor(in_file* in, hfv* desc) {
  int32_t fields[ILB_DESC_FIELDS];
  if (!take_i32(in, &fields[0])) return YQP_ILB_FIELD;
  desc->type = fields[0];
  if (desc->type < 0 || desc->type > TLW_half) return YQP_ILB_TYPE;
  for (int i = 1; i < ILB_DESC_FIELDS; ++i)
    if (!take_i32(in, &fields[i])) return YQP_ILB_FIELD;
  set_descriptor_fields(desc, fields);
  return hfv_valid(desc) ? 0 : YQP_ILB_DESCRIPTOR;
}

int read_features(in_file* in, iris_lib* lib, hfv* desc) {
  const int64_t code = code_bytes(desc);
  const int64_t bytes = code * lib->nEntry;
  if (bytes > in->left) return YQP_ILB_FEATURES;
  void* data = nullptr;
  void* features = nullptr;
  if (int r = allocate(&data, code)) return r;
  desc->data = static_cast<unsigned char*>(data);
  if (code > 0) memset(desc->data, 0, size_t(code));
  if (int r = allocate(&features, bytes)) return r;
  lib->features = static_cast<unsigned char*>(features);
  lib->code_bytes = int32_t(code);
  return take(in, lib->features, bytes) ? 0 : YQP_ILB_FEATURES;
}

int read_histograms(in_file* in, iris_lib* lib, uint8_t* buf) {
  if (!take_i32(in, &lib->bins)) return YQP_ILB_FIELD;
  if (lib->bins < 0 || lib->bins > ILB_MAX_BINS) return YQP_ILB_BINS;
  const int64_t bytes = (int64_t(lib->bins) + 1) * 4;
  if (2 * bytes > in->left) return YQP_ILB_HISTOGRAMS;
  void* inter = nullptr;
  void* intra = nullptr;
  if (int r = allocate(&inter, bytes)) return r;
  lib->inter_hist = static_cast<float*>(inter);
  if (int r = allocate(&intra, bytes)) return r;
  lib->intra_hist = static_cast<float*>(intra);
  if (int r = take_floats(in, lib->inter_hist, lib->bins + 1, buf)) return r;
  return take_floats(in, lib->intra_hist, lib->bins + 1, buf);
}

int read_body(in_file* in, iris_lib* lib, hfv* desc) {
  uint8_t buf[ILB_CHUNK_BYTES];
  if (int r = read_header(in, lib, buf)) return r;
  if (param_check(&lib->params, u"library file") != 0) return YQP_ILB_RANGE;
  if (int r = read_entries(in, lib, buf)) return r;
  lib->hfv = desc;
  if (int r = read_descriptor(in, desc)) return r;
  if (int r = read_features(in, lib, desc)) return r;
  return read_histograms(in, lib, buf);
}

// Opens a regular file for reading and gives its size; null, with the errno
// of the failure in `error`, when it cannot.
FILE* open_for_reading(const char16_t* path, int64_t* size, int* error) {
  std::string fs_path;
  *error = EILSEQ;
  if (!utf16_to_utf8(path, fs_path)) return nullptr;
  FILE* f = fopen_regular(fs_path.c_str(), "rb");
  *error = errno;
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = EINVAL;
    fclose(f);
    return nullptr;
  }
  *size = int64_t(st.st_size);
  return f;
}

}  // namespace

int lib_save(const iris_lib* lib, const char16_t* path) {
  int result = lib ? check_record(lib) : YQP_ILB_RECORD;
  if (result == 0) {
    std::string fs_path;
    result = utf16_to_utf8(path, fs_path) && !fs_path.empty() ? save_file(lib, fs_path) : YQP_ILB_OPEN;
  }
  if (result == 0) {
    LogPrint(u"SAVE %s:nEntry=%d", path, lib->nEntry);
    return 0;
  }
  LogPrint(u"\t!!!Failed to save %s. err=%d", path, result);
  return result;
}

int lib_load(iris_lib* lib, hfv* desc, const char16_t* path) {
  const size_t len = u16_len(path);
  int64_t size = 0;
  FILE* f = nullptr;
  int result = YQP_ERR_PATH;  // the library's path field could not hold it
  if (len < YQP_PATH_UNITS) {
    int error = 0;
    f = open_for_reading(path, &size, &error);
    result = f ? 0 : YQP_ILB_OPEN;
    if (!f) LogPrint(u"\t!!!the library file %s %s", path, open_failure_words(error));
  }
  if (f) {
    lib_free(lib);
    hfv_free(desc);
    in_file in{f, size};
    result = read_body(&in, lib, desc);
    if (fclose(f) != 0) result = YQP_ILB_TYPE;
    if (result != 0) {
      lib_free(lib);
      hfv_free(desc);
    }
  }
  if (result == 0) {
    memcpy(lib->path, path, sizeof(char16_t) * (len + 1));
    LogPrint(u"LOAD %s", path);
    return 0;
  }
  LogPrint(u"\t!!!Failed to load %s. err=%d", path, result);
  return result;
}
