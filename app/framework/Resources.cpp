// Resource scripts: a line-based reader for dialog templates, the string
// table, toolbars and images, and the application's one loaded set.
#include "app/framework/Resources.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "app/framework/Controls.h"

namespace {

struct Named {
  const char* name;
  long long value;
};

// Window-system names the scripts may use besides those of resource.h.
const Named k_constants[] = {
    {"IDOK", IDOK}, {"IDCANCEL", IDCANCEL}, {"IDYES", IDYES}, {"IDNO", IDNO}, {"IDC_STATIC", IDC_STATIC},
    {"ID_SEPARATOR", ID_SEPARATOR}, {"ID_APP_ABOUT", ID_APP_ABOUT}, {"ID_HELP", ID_HELP},
    {"AFX_IDS_IDLEMESSAGE", AFX_IDS_IDLEMESSAGE},
    {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD},
    {"WS_MINIMIZE", WS_MINIMIZE}, {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME}, {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL}, {"WS_SYSMENU", WS_SYSMENU}, {"WS_THICKFRAME", WS_THICKFRAME},
    {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP}, {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
    {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
    {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}, {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
    {"WS_EX_STATICEDGE", WS_EX_STATICEDGE}, {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
    {"DS_SETFONT", DS_SETFONT}, {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_FIXEDSYS", DS_FIXEDSYS},
    {"DS_CONTROL", DS_CONTROL}, {"DS_CENTER", DS_CENTER},
    {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER}, {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON},
    {"SS_BITMAP", SS_BITMAP}, {"SS_NOPREFIX", SS_NOPREFIX}, {"SS_NOTIFY", SS_NOTIFY},
    {"SS_CENTERIMAGE", SS_CENTERIMAGE}, {"SS_REALSIZEIMAGE", SS_REALSIZEIMAGE}, {"SS_SUNKEN", SS_SUNKEN},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"ES_LEFT", ES_LEFT}, {"ES_MULTILINE", ES_MULTILINE}, {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
    {"ES_READONLY", ES_READONLY},
    {"TCS_BOTTOM", TCS_BOTTOM}, {"TCS_RIGHT", TCS_RIGHT}, {"TCS_VERTICAL", TCS_VERTICAL},
    {"TCS_MULTILINE", TCS_MULTILINE},
    {"TVS_HASBUTTONS", TVS_HASBUTTONS}, {"TVS_HASLINES", TVS_HASLINES}, {"TVS_LINESATROOT", TVS_LINESATROOT},
    {"TVS_SHOWSELALWAYS", TVS_SHOWSELALWAYS},
    {"LBS_NOTIFY", LBS_NOTIFY}, {"LBS_SORT", LBS_SORT}, {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
    {"LBS_DISABLENOSCROLL", LBS_DISABLENOSCROLL}, {"PBS_SMOOTH", PBS_SMOOTH},
    {"TBS_AUTOTICKS", TBS_AUTOTICKS}, {"TBS_BOTH", TBS_BOTH}, {"TBS_NOTICKS", TBS_NOTICKS},
};

// Splits a line into words and quoted texts (escapes resolved). Returns false
// for an unterminated text.
bool tokenize(const QString& line, QStringList* out) {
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

bool ResourceSet::Parse(const QString& text, const QString& file) {
  enum { TOP, DIALOG, STRINGS, TOOLBAR } block = TOP;
  DlgTemplate dlg;
  ToolbarTemplate bar;
  const QStringList lines = text.split(u'\n');
  QStringList t;
  int value = 0;
  int opened = 0;  // the line of the open block's first statement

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
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (!tokenize(line, &t)) return Fail(file, ln, QStringLiteral("unterminated text"));
    const QString& key = t[0];

    if (key == QLatin1String("END")) {
      if (block == DIALOG) dialogs[dlg.id] = dlg;
      else if (block == TOOLBAR) toolbars[bar.id] = bar;
      else if (block == TOP) return Fail(file, ln, QStringLiteral("END without a block"));
      block = TOP;
      continue;
    }
    switch (block) {
      case TOP:
        if (key == QLatin1String("DIALOG")) {
          dlg = DlgTemplate();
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
          icons[value] = t.mid(2);
        } else if (key == QLatin1String("BITMAP") && t.size() == 3 && id_of(t[1], &value)) {
          bitmaps[value] = t[2];
        } else {
          return Fail(file, ln, QStringLiteral("unknown statement or id: ") + line);
        }
        break;

      case DIALOG:
        if (key == QLatin1String("CAPTION") && t.size() == 2 && is_text(t[1])) {
          dlg.caption = text_of(t[1]);
        } else if (key == QLatin1String("FONT") && t.size() == 3 && number(t[1], &dlg.points) && is_text(t[2])) {
          dlg.face = text_of(t[2]);
        } else if (key == QLatin1String("STYLE") && t.size() == 2 && style(t[1], &dlg.style)) {
        } else if (key == QLatin1String("EXSTYLE") && t.size() == 2 && style(t[1], &dlg.exstyle)) {
        } else if (key == QLatin1String("CONTROL")) {
          CtrlTemplate c;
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
        if (t.size() != 2 || !id_of(t[0], &value) || !is_text(t[1]))
          return Fail(file, ln, QStringLiteral("id \"text\" expected: ") + line);
        strings[UINT(value)] = text_of(t[1]);
        break;

      case TOOLBAR:
        if (key == QLatin1String("SEPARATOR") && t.size() == 1) {
          bar.items.push_back(ID_SEPARATOR);
        } else if (key == QLatin1String("BUTTON") && t.size() == 2 && id_of(t[1], &value)) {
          bar.items.push_back(UINT(value));
        } else {
          return Fail(file, ln, QStringLiteral("BUTTON id or SEPARATOR expected: ") + line);
        }
        break;
    }
  }
  if (block != TOP) return Fail(file, opened, QStringLiteral("block without END"));
  return true;
}

namespace {

QString read_resource(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

ResourceSet load() {
  ResourceSet set;
  set.ParseIds(read_resource(QStringLiteral(":/res/resource.h")));
  QDir dir(QStringLiteral(":/res/scripts"));
  for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
    if (!set.Parse(read_resource(dir.filePath(name)), name)) {
      qWarning("resource script: %s", qPrintable(set.Error()));
      break;
    }
  }
  return set;
}

}  // namespace

const ResourceSet& app_resources() {
  static const ResourceSet set = load();
  return set;
}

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

bool res_string(UINT id, QString* text) {
  auto& s = app_resources().strings;
  auto it = s.find(id);
  if (it == s.end()) return false;
  *text = it->second;
  return true;
}

QPixmap res_image(const QString& file) { return QPixmap(QStringLiteral(":/res/images/") + file); }

QPixmap res_bitmap(int id) {
  auto& b = app_resources().bitmaps;
  auto it = b.find(id);
  return it == b.end() ? QPixmap() : res_image(it->second);
}

QIcon res_icon(int id) {
  QIcon icon;
  auto& i = app_resources().icons;
  auto it = i.find(id);
  if (it != i.end())
    for (const QString& file : it->second) icon.addPixmap(res_image(file));
  return icon;
}
