// Resource scripts: a line-based reader for dialog templates, the string
// table, toolbars and images, and the application's one loaded set.
#include "Resources.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <memory>

namespace {

struct Named {
  const char* name;
  long long value;
};

// Window-system names the scripts may use besides those of resource.h: the
// tables the C++ constants are made from.
#define TARVEX_NAMED(name, value) {#name, (long long)(name)},
// Each entry pairs a macro's spelling with its value, so a script may use a window-system name
// that resource.h never defines; Id searches this table last.
const Named k_constants[] = {TARVEX_IDS(TARVEX_NAMED) TARVEX_STYLES(TARVEX_NAMED)};
#undef TARVEX_NAMED

// Splits a line into words and quoted texts (escapes resolved). Returns false
// for an unterminated text.
bool tokenize(const QString& line, QStringList* out) {
  // Example: `CAPTION "A\"b\tc"` gives the word CAPTION and the text A"b<tab>c. Any other escaped
  // character stands for itself, and a backslash just before the line's end is kept as it is.
  out->clear();
  int i = 0;
  const int n = int(line.size());
  while (i < n) {
    if (line[i].isSpace()) {
      ++i;
      continue;
    }
    QString tok;
    if (line[i] == u'"') {
      ++i;
      bool closed = false;
      while (i < n) {
        const QChar c = line[i++];
        if (c == u'"') {
          closed = true;
          break;
        }
        if (c == u'\\' && i < n) {
          const QChar e = line[i++];
          tok += e == u'n' ? QChar(u'\n') : e == u'r' ? QChar(u'\r') : e == u't' ? QChar(u'\t') : e;
        } else {
          tok += c;
        }
      }
      if (!closed) return false;
      out->push_back(tok);
      // The marker lets the later checks tell a quoted text from a bare word. It also keeps an
      // empty text "" from being an empty token.
      out->back().prepend(QChar(u'\x01'));  // marks a quoted text
    } else {
      while (i < n && !line[i].isSpace()) tok += line[i++];
      out->push_back(tok);
    }
  }
  return true;
}

bool is_text(const QString& tok) { return tok.startsWith(QChar(u'\x01')); }
QString text_of(const QString& tok) { return tok.mid(1); }

}  // namespace

// Only lines of the form `#define NAME value` count, and only when the value parses as an int.
// With base 0, both 0x10 and 16 give 16, while an expression such as (A+1) is skipped. When a name
// is defined again, the later value wins.
void ResourceSet::ParseIds(const QString& header) {
  static const QRegularExpression def(QStringLiteral("^\\s*#define\\s+(\\w+)\\s+(\\S+)"));
  for (const QString& line : header.split(u'\n')) {
    const QRegularExpressionMatch m = def.match(line);
    if (!m.hasMatch()) continue;
    bool ok = false;
    const int v = m.captured(2).toInt(&ok, 0);
    if (ok) m_ids[m.captured(1)] = v;
  }
}

// The lookup order is a literal number first, then the resource.h names, then the built-in
// constants. A resource.h name therefore shadows a built-in of the same spelling.
bool ResourceSet::Id(const QString& name, int* value) const {
  bool ok = false;
  const long long number = name.toLongLong(&ok, 0);
  if (ok) {
    *value = int(number);
    return true;
  }
  auto it = m_ids.find(name);
  if (it != m_ids.end()) {
    *value = it->second;
    return true;
  }
  for (const Named& c : k_constants) {
    if (name == QLatin1String(c.name)) {
      *value = int(c.value);
      return true;
    }
  }
  return false;
}

bool ResourceSet::Fail(const QString& file, int line, const QString& what) {
  m_error = QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(what);
  return false;
}

// A state machine with one open block at a time. DIALOG, STRINGTABLE and TOOLBAR are only
// recognised at the top level, so blocks cannot nest. Because the state is local, a block cannot
// span two files. On failure, whatever was stored before the bad line stays in the set.
bool ResourceSet::Parse(const QString& text, const QString& file) {
  enum { TOP, DIALOG, STRINGS, TOOLBAR } block = TOP;
  DlgTemplate dlg;
  ToolbarTemplate bar;
  const QStringList lines = text.split(u'\n');
  QStringList t;
  int value = 0;
  int opened = 0;  // the line of the open block's first statement

  // A quoted text never counts as an id, even when its contents would resolve.
  auto id_of = [&](const QString& tok, int* out) { return !is_text(tok) && Id(tok, out); };
  auto number = [&](const QString& tok, int* out) {
    bool ok = false;
    *out = tok.toInt(&ok, 0);
    return ok && !is_text(tok);
  };
  // a|b|c of names or numbers.
  auto style = [&](const QString& tok, DWORD* out) {
    *out = 0;
    if (is_text(tok)) return false;
    for (const QString& part : tok.split(u'|')) {
      int v = 0;
      if (!Id(part, &v)) return false;
      *out |= DWORD(v);
    }
    return true;
  };

  for (int ln = 1; ln <= int(lines.size()); ++ln) {
    const QString line = lines[ln - 1].trimmed();
    // Lines starting with '#' are skipped, so preprocessor lines and comments in a script are
    // ignored.
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (!tokenize(line, &t)) return Fail(file, ln, QStringLiteral("unterminated text"));
    // A trimmed, non-empty line begins with a non-space character, so tokenize always yields at
    // least one token and t[0] exists.
    const QString& key = t[0];

    // Dialogs and toolbars are stored only at their END, so a block that fails partway is never
    // kept. String-table entries are stored line by line.
    if (key == QLatin1String("END")) {
      if (block == DIALOG)
        dialogs[dlg.id] = dlg;
      else if (block == TOOLBAR)
        toolbars[bar.id] = bar;
      else if (block == TOP)
        return Fail(file, ln, QStringLiteral("END without a block"));
      block = TOP;
      continue;
    }
    switch (block) {
      case TOP:
        if (key == QLatin1String("DIALOG")) {
          dlg = DlgTemplate();
          // Example: `DIALOG IDD_ABOUT 200 100` is exactly four tokens.
          if (t.size() != 4 || !id_of(t[1], &dlg.id) || !number(t[2], &dlg.cx) || !number(t[3], &dlg.cy))
            return Fail(file, ln, QStringLiteral("DIALOG id width height"));
          block = DIALOG;
          opened = ln;
        } else if (key == QLatin1String("STRINGTABLE")) {
          block = STRINGS;
          opened = ln;
        } else if (key == QLatin1String("TOOLBAR")) {
          bar = ToolbarTemplate();
          if (t.size() != 5 || !id_of(t[1], &bar.id) || !number(t[2], &bar.cx) || !number(t[3], &bar.cy))
            return Fail(file, ln, QStringLiteral("TOOLBAR id width height image"));
          bar.image = t[4];
          block = TOOLBAR;
          opened = ln;
        } else if (key == QLatin1String("ICON") && t.size() >= 3 && id_of(t[1], &value)) {
          // Every token after the id is kept as an image file name; res_icon adds each one to the
          // icon.
          icons[value] = t.mid(2);
        } else if (key == QLatin1String("BITMAP") && t.size() == 3 && id_of(t[1], &value)) {
          bitmaps[value] = t[2];
        } else {
          // This also catches an ICON or BITMAP line with the wrong token count or an id that does
          // not resolve.
          return Fail(file, ln, QStringLiteral("unknown statement or id: ") + line);
        }
        break;

      case DIALOG:
        // The STYLE and EXSTYLE branches have empty bodies because style() has already written
        // into dlg.style or dlg.exstyle.
        if (key == QLatin1String("CAPTION") && t.size() == 2 && is_text(t[1])) {
          dlg.caption = text_of(t[1]);
        } else if (key == QLatin1String("FONT") && t.size() == 3 && number(t[1], &dlg.points) && is_text(t[2])) {
          dlg.face = text_of(t[2]);
        } else if (key == QLatin1String("STYLE") && t.size() == 2 && style(t[1], &dlg.style)) {
        } else if (key == QLatin1String("EXSTYLE") && t.size() == 2 && style(t[1], &dlg.exstyle)) {
        } else if (key == QLatin1String("CONTROL")) {
          CtrlTemplate c;
          // Example: `CONTROL IDOK Button "OK" 10 10 50 14 WS_CHILD|WS_VISIBLE`. The class must be
          // a bare word and the text must be quoted.
          if (t.size() != 9 || !id_of(t[1], &c.id) || is_text(t[2]) || !is_text(t[3]) || !number(t[4], &c.x) ||
              !number(t[5], &c.y) || !number(t[6], &c.cx) || !number(t[7], &c.cy) || !style(t[8], &c.style))
            return Fail(file, ln, QStringLiteral("CONTROL id class \"text\" x y width height style"));
          c.cls = t[2];
          c.text = text_of(t[3]);
          dlg.controls.push_back(c);
        } else {
          return Fail(file, ln, QStringLiteral("bad dialog line: ") + line);
        }
        break;

      case STRINGS:
        // Inside STRINGTABLE, the first token is the id itself rather than a keyword.
        if (t.size() != 2 || !id_of(t[0], &value) || !is_text(t[1]))
          return Fail(file, ln, QStringLiteral("id \"text\" expected: ") + line);
        strings[UINT(value)] = text_of(t[1]);
        break;

      case TOOLBAR:
        if (key == QLatin1String("SEPARATOR") && t.size() == 1) {
          // A separator is stored as id 0, the value of ID_SEPARATOR.
          bar.items.push_back(ID_SEPARATOR);
        } else if (key == QLatin1String("BUTTON") && t.size() == 2 && id_of(t[1], &value)) {
          bar.items.push_back(UINT(value));
        } else {
          return Fail(file, ln, QStringLiteral("BUTTON id or SEPARATOR expected: ") + line);
        }
        break;
    }
  }
  // An unclosed block is reported at the line that opened it.
  if (block != TOP) return Fail(file, opened, QStringLiteral("block without END"));
  return true;
}

namespace {

bool read_resource(const QString& path, QString* text) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  *text = QString::fromUtf8(f.readAll());
  return true;
}

std::unique_ptr<ResourceSet>& app_set() {
  static std::unique_ptr<ResourceSet> set;
  return set;
}

}  // namespace

// resource.h is read first so that the scripts' names resolve. Loading stops at the first failing
// script; the set keeps what was parsed before it, together with the error.
ResourceSet res_load(const QString& root) {
  ResourceSet set;
  QString text;
  if (!read_resource(root + QStringLiteral("/resource.h"), &text)) {
    set.Fail(QStringLiteral("resource.h"), 0, QStringLiteral("cannot be opened"));
    return set;
  }
  set.ParseIds(text);
  QDir dir(root + QStringLiteral("/scripts"));
  // Files are read in name order, so a later file's entry replaces an earlier one with the same
  // id. A missing scripts directory yields no files.
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
    if (!read_resource(dir.filePath(name), &text)) {
      set.Fail(name, 0, QStringLiteral("cannot be opened"));
      break;
    }
    if (!set.Parse(text, name)) break;
  }
  return set;
}

// The set loads on first use and is then kept, even when loading failed; a failed load is not
// retried.
const ResourceSet& app_resources() {
  std::unique_ptr<ResourceSet>& set = app_set();
  if (!set) set = std::make_unique<ResourceSet>(res_load(QStringLiteral(":/res")));
  return *set;
}

// This destroys the previous set, so pointers obtained from res_dialog or res_toolbar no longer
// point to valid data.
void res_replace_app(ResourceSet set) { app_set() = std::make_unique<ResourceSet>(std::move(set)); }

// The result points into the application set: null when the id is absent, and valid until
// res_replace_app is called.
const DlgTemplate* res_dialog(int id) {
  auto& d = app_resources().dialogs;
  auto it = d.find(id);
  return it == d.end() ? nullptr : &it->second;
}

const ToolbarTemplate* res_toolbar(int id) {
  auto& b = app_resources().toolbars;
  auto it = b.find(id);
  return it == b.end() ? nullptr : &it->second;
}

// When the id is absent, *text is left unchanged.
bool res_string(UINT id, QString* text) {
  auto& s = app_resources().strings;
  auto it = s.find(id);
  if (it == s.end()) return false;
  *text = it->second;
  return true;
}

// A file that is missing or cannot be loaded gives a null QPixmap.
QPixmap res_image(const QString& file) { return QPixmap(QStringLiteral(":/res/images/") + file); }

QPixmap res_bitmap(int id) {
  auto& b = app_resources().bitmaps;
  auto it = b.find(id);
  return it == b.end() ? QPixmap() : res_image(it->second);
}

// An unknown id gives an empty QIcon.
QIcon res_icon(int id) {
  QIcon icon;
  auto& i = app_resources().icons;
  auto it = i.find(id);
  if (it != i.end())
    for (const QString& file : it->second) icon.addPixmap(res_image(file));
  return icon;
}
