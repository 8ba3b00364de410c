// The application's resources: dialog templates, the string table, toolbars
// and images. They are data under app/res/ (resource scripts, resource.h for the
// ids' values, XPM images), embedded with Qt's resource system and read once.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

#include "WinDefs.h"

// One control of a dialog template; position and size in dialog units.
struct CtrlTemplate {
  int id = 0;
  QString cls;   // window class: Button, Static, Edit, SysTabControl32, ...
  QString text;  // for picture statics, the name of their image
  int x = 0, y = 0, cx = 0, cy = 0;
  DWORD style = 0;
};

struct DlgTemplate {
  int id = 0;
  QString caption;
  int cx = 0, cy = 0;  // dialog units
  int points = 8;
  QString face = QStringLiteral("MS Shell Dlg");
  DWORD style = 0;
  DWORD exstyle = 0;
  std::vector<CtrlTemplate> controls;
};

struct ToolbarTemplate {
  int id = 0;
  int cx = 16, cy = 16;     // button image size
  QString image;            // the strip, one image per button in button order
  std::vector<UINT> items;  // command ids; ID_SEPARATOR (0) for a separator
};

// A parsed set of resource scripts. Statements, one a line ('#' starts a
// comment line; texts in double quotes with \n \r \t \" \\):
//   DIALOG id width height ... END   with CAPTION "text", FONT points "face",
//       STYLE a|b, EXSTYLE a|b, CONTROL id class "text" x y width height style
//   STRINGTABLE ... END              with lines id "text"
//   TOOLBAR id width height image ... END   with BUTTON id and SEPARATOR
//   ICON id image...                 (one image per size)
//   BITMAP id image
// Ids and styles are names (from resource.h or the window-system constants)
// or numbers.
class ResourceSet {
 public:
  // Reads "#define NAME value" lines.
  void ParseIds(const QString& header);
  // Adds one script's resources; false (and Error()) at the first fault.
  bool Parse(const QString& text, const QString& file);
  const QString& Error() const { return m_error; }
  // Records a fault as "file:line: what"; returns false.
  bool Fail(const QString& file, int line, const QString& what);
  // The value of an id name; false when the name is unknown.
  bool Id(const QString& name, int* value) const;

  std::map<int, DlgTemplate> dialogs;
  std::map<UINT, QString> strings;
  std::map<int, ToolbarTemplate> toolbars;
  std::map<int, QStringList> icons;
  std::map<int, QString> bitmaps;

 private:
  std::map<QString, int> m_ids;
  QString m_error;
};

// Reads resource.h and every script under scripts/ of `root`, in name order;
// stops at the first script that cannot be read, whose fault Error() names
// (script, line and what is wrong).
ResourceSet res_load(const QString& root);
// The application's resources, loaded from ":/res" at first use. Start-up
// stops when their Error() is not empty.
const ResourceSet& app_resources();
// Puts `set` in place of the application's resources (tests).
void res_replace_app(ResourceSet set);

const DlgTemplate* res_dialog(int id);
const ToolbarTemplate* res_toolbar(int id);
// LoadString: false when the string table has no entry `id`.
bool res_string(UINT id, QString* text);
// An image of res/images/ by file name; a null pixmap when it is missing.
QPixmap res_image(const QString& file);
QPixmap res_bitmap(int id);
QIcon res_icon(int id);
