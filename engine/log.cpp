// The log facility: one line per LogPrint call, to the current log file and,
// while a library is built, to the build dialog through the feedback channel.
// A thread whose output is deferred (a pool thread working on an entry) keeps
// its lines, and the trace dumps, until the calling thread replays them.
//
// The file holds, byte for byte, what a Windows C runtime stream in text mode
// writes: each UTF-16 unit U+0000-U+00FF is one byte, LF becomes CR LF, CR stays.
// A unit above U+00FF has no byte in that conversion and is written as '?'
// (a surrogate pair as one '?').
#include <locale.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/feedback.h"
#include "engine/files.h"
#include "engine/log.h"
#include "platform/clock.h"
#include "platform/utf.h"
#include "tarvex/tarvex.h"

std::atomic<int32_t> g_logMode{YQP_LOG_NONE};
FILE* g_logFile = nullptr;
std::u16string g_logFileName;

namespace {

std::mutex g_logLock;  // one line at a time from the GUI and the worker thread

// Where this thread's output goes instead of the log (output_defer), or null.
thread_local deferred_output* t_deferred = nullptr;

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

void append_ascii(std::u16string& out, const char* s) {
  while (*s) out += char16_t(static_cast<unsigned char>(*s++));
}

void pad(std::u16string& out, size_t len, int width, bool left, const std::u16string& body) {
  const size_t fill = width > 0 && size_t(width) > len ? size_t(width) - len : 0;
  if (!left) out.append(fill, u' ');
  out += body;
  if (left) out.append(fill, u' ');
}

// Writes text to the log file as a Windows C runtime stream in text mode does.
void write_text(FILE* f, const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\n') {
      bytes += "\r\n";
    } else if (c <= 0xFF) {
      bytes += char(c);
    } else {
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
      bytes += '?';
    }
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fflush(f);
}

std::u16string time_of_day() {
  char16_t buf[120];
  time_of_day_text(buf, 120);
  return buf;
}

}  // namespace

std::u16string u16_vformat(const char16_t* fmt, va_list ap) {
  std::u16string out;
  locale_t old = uselocale(c_locale());
  for (const char16_t* p = fmt; *p; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    const char16_t* start = p++;
    std::string spec = "%";
    bool left = false;
    while (*p && *p < 0x80 && std::strchr("-+ #0'", char(*p))) {
      if (*p == u'-') left = true;
      spec += char(*p++);
    }
    int width = -1, precision = -1;
    if (*p == u'*') {
      width = va_arg(ap, int);
      if (width < 0) left = true, width = -width;
      spec += std::to_string(width);
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        width = (width < 0 ? 0 : width * 10) + (*p - u'0');
        spec += char(*p++);
      }
    }
    if (*p == u'.') {
      spec += '.';
      ++p;
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(ap, int);
        if (precision < 0)
          precision = -1, spec.pop_back();
        else
          spec += std::to_string(precision);
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          precision = precision * 10 + (*p - u'0');
          spec += char(*p++);
        }
      }
    }
    // Length: h, hh, l, ll, L, z, j, t, and the Windows C runtime's I64.
    int longs = 0, shorts = 0;
    bool big = false, size_t_len = false;
    for (;;) {
      if (*p == u'h')
        ++shorts, ++p;
      else if (*p == u'l')
        ++longs, ++p;
      else if (*p == u'L')
        big = true, ++p;
      else if (*p == u'z' || *p == u'j' || *p == u't')
        size_t_len = true, ++p;
      else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4')
        longs = 2, p += 3;
      else
        break;
    }
    const char16_t conv = *p;
    char buf[512];
    switch (conv) {
      case u'd':
      case u'i': {
        long long v = size_t_len   ? (long long)va_arg(ap, ptrdiff_t)
                      : longs >= 2 ? va_arg(ap, long long)
                      : longs == 1 ? (long long)va_arg(ap, long)
                                   : (long long)va_arg(ap, int);
        if (shorts == 1)
          v = short(v);
        else if (shorts >= 2)
          v = (signed char)(v);
        snprintf(buf, sizeof buf, (spec + "lld").c_str(), v);
        append_ascii(out, buf);
        break;
      }
      case u'u':
      case u'o':
      case u'x':
      case u'X': {
        unsigned long long v = size_t_len   ? (unsigned long long)va_arg(ap, size_t)
                               : longs >= 2 ? va_arg(ap, unsigned long long)
                               : longs == 1 ? (unsigned long long)va_arg(ap, unsigned long)
                                            : (unsigned long long)va_arg(ap, unsigned);
        if (shorts == 1)
          v = (unsigned short)(v);
        else if (shorts >= 2)
          v = (unsigned char)(v);
        snprintf(buf, sizeof buf, (spec + "ll" + char(conv)).c_str(), v);
        append_ascii(out, buf);
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        const double v = big ? double(va_arg(ap, long double)) : va_arg(ap, double);
        const int n = snprintf(buf, sizeof buf, (spec + char(conv)).c_str(), v);
        if (n >= int(sizeof buf)) {
          std::string big_buf(size_t(n) + 1, '\0');
          snprintf(big_buf.data(), big_buf.size(), (spec + char(conv)).c_str(), v);
          append_ascii(out, big_buf.c_str());
        } else {
          append_ascii(out, buf);
        }
        break;
      }
      case u'c': {
        const int v = va_arg(ap, int);
        const char16_t unit = shorts ? char16_t(static_cast<unsigned char>(v)) : char16_t(v);
        pad(out, 1, width, left, std::u16string(1, unit));
        break;
      }
      case u's':
      case u'S': {
        std::u16string body;
        if (shorts) {
          const char* s = va_arg(ap, const char*);
          if (!s) s = "(null)";
          for (; *s && (precision < 0 || int(body.size()) < precision); ++s)
            body += char16_t(static_cast<unsigned char>(*s));
        } else {
          const char16_t* s = va_arg(ap, const char16_t*);
          if (!s) s = u"(null)";
          for (; *s && (precision < 0 || int(body.size()) < precision); ++s) body += *s;
        }
        pad(out, body.size(), width, left, body);
        break;
      }
      case u'p': {
        snprintf(buf, sizeof buf, (spec + "p").c_str(), va_arg(ap, void*));
        append_ascii(out, buf);
        break;
      }
      case u'%': out += u'%'; break;
      default:
        // Unknown or cut conversion: copy it as it stands.
        out.append(start, p + (conv ? 1 : 0));
        if (!conv) --p;
        break;
    }
    if (!*p) break;
  }
  uselocale(old);
  return out;
}

std::u16string u16_format(const char16_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::u16string s = u16_vformat(fmt, ap);
  va_end(ap);
  return s;
}

void LogPrint(const char16_t* fmt, ...) {
  // Kept lines are written under the mode of their replay, whatever this one is.
  deferred_output* kept = output_deferred();
  const int32_t mode = g_logMode;
  if (!kept && mode != YQP_LOG_WINDOW && mode != YQP_LOG_FILE) return;
  va_list ap;
  va_start(ap, fmt);
  std::u16string text = u16_vformat(fmt, ap);
  va_end(ap);
  if (kept) {
    kept->items.push_back({std::move(text), {}, nullptr});
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_logLock);
    if (g_logFile) write_text(g_logFile, text + u"\n");
  }
  if (mode == YQP_LOG_WINDOW) feedback_send(text.c_str(), g_feedback, -1);
}

namespace {
// Whether ./trace was there when trace_look last looked.
std::atomic<bool> g_traceFolder{false};
}  // namespace

bool trace_on() {
  const int32_t mode = g_logMode.load(std::memory_order_relaxed);
  return (mode == YQP_LOG_FILE || mode == YQP_LOG_WINDOW) && g_traceFolder.load(std::memory_order_relaxed);
}

void trace_look() {
  std::error_code ec;
  g_traceFolder.store(std::filesystem::is_directory("trace", ec), std::memory_order_relaxed);
}

void OpenLog(const char16_t* name) {
  std::lock_guard<std::mutex> lock(g_logLock);
  if (g_logFile) {
    fclose(g_logFile);
    g_logFile = nullptr;
  }
  std::u16string path = u"./TARVEX_";
  path += name;
  path += u".log";
  std::string fs_name;
  if (utf16_to_utf8(path.c_str(), fs_name)) g_logFile = fopen_regular(fs_name.c_str(), "wb");
  g_logMode = YQP_LOG_FILE;
  trace_look();
  if (g_logFile) write_text(g_logFile, u"file open: " + time_of_day() + u"\r\n");
  g_logFileName = path;
}

void CloseLog() {
  std::lock_guard<std::mutex> lock(g_logLock);
  if (!g_logFile) return;
  write_text(g_logFile, u"file close: " + time_of_day() + u"\r\n");
  fclose(g_logFile);
  g_logFile = nullptr;
}

void output_defer(deferred_output* out) { t_deferred = out; }

deferred_output* output_deferred() { return t_deferred; }

void output_replay(deferred_output* out) {
  deferred_output kept;
  kept.items.swap(out->items);
  for (const deferred_output::item& it : kept.items) {
    if (it.write)
      it.write(it);
    else
      LogPrint(u"%s", it.text.c_str());
  }
}
