#include "platform/clock.h"

#include "platform/utf.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <string>

namespace {

// A time format with every AM/PM conversion (and the blanks before it) taken
// out; %r, the 12-hour clock with its marker, is expanded from `ampm` first.
// Without `seconds`, %S goes too, with the separator that leads up to it.
std::string strip_marker(const std::string& fmt, const std::string& ampm, bool expand_r, bool seconds) {
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out += fmt[i];
      continue;
    }
    const char c = fmt[++i];
    if (c == 'p' || c == 'P') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    } else if (c == 'r' && expand_r) {
      out += strip_marker(ampm, ampm, false, seconds);
    } else if (c == 'T' && !seconds) {
      out += "%H:%M";
    } else if (c == 'S' && !seconds) {
      while (!out.empty() && out.back() != ' ' && !std::isalnum(static_cast<unsigned char>(out.back()))) out.pop_back();
    } else {
      out += '%';
      out += c;
    }
  }
  return out;
}

}  // namespace

int time_of_day_text(char16_t* buf, int cap, bool seconds) {
  if (cap <= 0) return 0;
  buf[0] = 0;
  locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", nullptr);
  if (!loc) loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", nullptr);
  if (!loc) return 0;
  std::string fmt = strip_marker(nl_langinfo_l(T_FMT, loc), nl_langinfo_l(T_FMT_AMPM, loc), true, seconds);
  while (!fmt.empty() && fmt.back() == ' ') fmt.pop_back();
  if (fmt.empty()) fmt = seconds ? "%H:%M:%S" : "%H:%M";

  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[256];
  const size_t n = strftime_l(text, sizeof text, fmt.c_str(), &tm, loc);
  freelocale(loc);

  // The text is in the locale's encoding: UTF-8 is decoded, any other byte
  // stands for the character of the same number.
  std::u16string wide;
  if (!utf8_to_utf16(std::string(text, n), wide)) {
    wide.clear();
    for (size_t i = 0; i < n; ++i) wide += char16_t(static_cast<unsigned char>(text[i]));
  }
  int len = 0;
  for (; len < cap - 1 && len < int(wide.size()); ++len) buf[len] = wide[len];
  buf[len] = 0;
  return len;
}

double clock_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
