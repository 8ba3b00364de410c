// Resource scripts: the reader's statements and faults, and the resources the
// application ships (templates, strings, toolbar, images).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/res/resource.h"
#include "framework/Resources.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/fixtures.h"

namespace {

// Builds a resource set whose id table knows IDD_X as 7, IDC_A as 1001 and ID_CMD as 0x8000 (the
// last in hex, on an indented line), so the scripts below can name these ids instead of numbers.
ResourceSet with_ids() {
  ResourceSet set;
  set.ParseIds(QStringLiteral("#define IDD_X 7\n#define IDC_A 1001\n  #define ID_CMD 0x8000\n// #define NOT 3\n"));
  return set;
}

TEST(ResourceScript, ReadsDialogsStringsToolbarsAndImages) {
  ResourceSet set = with_ids();
  // One script touches each statement kind the reader has: dialog with caption, font, style and
  // controls, string table, toolbar, icon and bitmap. Quoted text carries the escapes \", \n, \t
  // and \\. On failure the reader's Error is printed to explain why.
  ASSERT_TRUE(set.Parse(QStringLiteral("# a comment line\n"
                                       "DIALOG IDD_X 100 50\n"
                                       "  CAPTION \"Say \\\"hi\\\"\"\n"
                                       "  FONT 9 \"Sans\"\n"
                                       "  STYLE WS_POPUP|WS_CAPTION|0x4\n"
                                       "  CONTROL IDC_A Button \"&Go\" 1 2 30 14 WS_CHILD|WS_VISIBLE|BS_DEFPUSHBUTTON\n"
                                       "  CONTROL IDC_STATIC Static \"\" 0 0 5 5 0\n"
                                       "END\n"
                                       "STRINGTABLE\n"
                                       "  ID_CMD \"line\\none\\ttab\\\\\"\n"
                                       "  12 \"   \"\n"
                                       "END\n"
                                       "TOOLBAR 5 16 15 strip.xpm\n"
                                       "  BUTTON ID_CMD\n"
                                       "  SEPARATOR\n"
                                       "END\n"
                                       "ICON IDC_A a.xpm b.xpm\n"
                                       "BITMAP 9 logo.xpm\n"),
                        QStringLiteral("t.txt")))
      << set.Error().toStdString();
  // Dialogs are keyed by the number the name resolves to, so IDD_X is found under 7.
  const DlgTemplate& d = set.dialogs.at(7);
  EXPECT_EQ(d.caption, QStringLiteral("Say \"hi\""));
  EXPECT_EQ(d.points, 9);
  EXPECT_EQ(d.face, QStringLiteral("Sans"));
  // A style may mix flag names with a plain number; here the three are OR-ed together.
  EXPECT_EQ(d.style, WS_POPUP | WS_CAPTION | 0x4u);
  EXPECT_EQ(d.cx, 100);
  EXPECT_EQ(d.cy, 50);
  ASSERT_EQ(d.controls.size(), 2u);
  const CtrlTemplate& c = d.controls[0];
  EXPECT_EQ(c.id, 1001);
  EXPECT_EQ(c.cls, QStringLiteral("Button"));
  EXPECT_EQ(c.text, QStringLiteral("&Go"));
  EXPECT_EQ(QRect(c.x, c.y, c.cx, c.cy), QRect(1, 2, 30, 14));
  EXPECT_EQ(c.style, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON);
  // IDC_STATIC is known to the reader even though with_ids never defines it.
  EXPECT_EQ(d.controls[1].id, IDC_STATIC);
  EXPECT_EQ(set.strings.at(0x8000), QStringLiteral("line\none\ttab\\"));
  // Text of only spaces is kept as it is, not trimmed to empty.
  EXPECT_EQ(set.strings.at(12), QStringLiteral("   "));
  // SEPARATOR lands in the items as ID_SEPARATOR, in script order between the buttons.
  EXPECT_EQ(set.toolbars.at(5).items, (std::vector<UINT>{0x8000, ID_SEPARATOR}));
  EXPECT_EQ(set.toolbars.at(5).image, QStringLiteral("strip.xpm"));
  EXPECT_EQ(set.icons.at(1001), (QStringList{"a.xpm", "b.xpm"}));
  EXPECT_EQ(set.bitmaps.at(9), QStringLiteral("logo.xpm"));
}

TEST(ResourceScript, FaultsNameTheFileAndLine) {
  struct Case {
    const char* script;
    int line;
  };
  const Case cases[] = {
      {"DIALOG IDD_NONE 1 1\nEND\n", 1},                                             // unknown id
      {"DIALOG IDD_X 1\nEND\n", 1},                                                  // size missing
      {"DIALOG IDD_X 1 1\n  CONTROL IDC_A Button \"x\" 1 2 3 4 WS_NOPE\nEND\n", 2},  // unknown style
      {"DIALOG IDD_X 1 1\n  CONTROL IDC_A Button x 1 2 3 4 0\nEND\n", 2},            // text not quoted
      {"STRINGTABLE\n  ID_CMD \"open\nEND\n", 2},                                    // unterminated text
      {"STRINGTABLE\n  ID_CMD \"a\"\n", 1},                                          // no END
      {"END\n", 1},
      {"TOOLBAR 5 16 16 s.xpm\n  BUTON ID_CMD\nEND\n", 2},
      {"MENU 5\n", 1},
  };
  // A fresh set for each case, so an error or entry left by an earlier case cannot decide a later
  // one.
  for (const Case& c : cases) {
    ResourceSet set = with_ids();
    EXPECT_FALSE(set.Parse(QString::fromUtf8(c.script), QStringLiteral("bad.txt"))) << c.script;
    EXPECT_TRUE(set.Error().startsWith(QStringLiteral("bad.txt:%1:").arg(c.line))) << set.Error().toStdString();
  }
}

// Reads the main dialog from the resources the application ships, not from a script written here.
TEST(AppResources, MainWindowTemplate) {
  tt::qt_app();
  const DlgTemplate* d = res_dialog(IDD_MAIN_DIALOG);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->caption, QStringLiteral("Zorvik Iris Tool"));
  EXPECT_EQ(QSize(d->cx, d->cy), QSize(450, 278));
  EXPECT_EQ(d->points, 8);
  EXPECT_FALSE(d->style & WS_THICKFRAME);
  EXPECT_TRUE(d->exstyle & WS_EX_APPWINDOW);
  ASSERT_EQ(d->controls.size(), 3u);
  const std::pair<int, QRect> tabs[] = {{IDC_TAB_LIBRARY, QRect(0, 0, 138, 276)},
                                        {IDC_TAB_SOURCE, QRect(138, 0, 306, 132)},
                                        {IDC_TAB_TARGET, QRect(138, 144, 306, 132)}};
  // Controls are compared in script order: library tab on the left, source tab above target on the
  // right.
  for (size_t i = 0; i < 3; ++i) {
    const CtrlTemplate& c = d->controls[i];
    EXPECT_EQ(c.id, tabs[i].first);
    EXPECT_EQ(c.cls, QStringLiteral("SysTabControl32"));
    EXPECT_EQ(QRect(c.x, c.y, c.cx, c.cy), tabs[i].second);
  }
}

// Pairs of id and expected string table text; the spacer is fourteen spaces and the match command
// keeps its "\n1:1" part.
TEST(AppResources, StringsOfTheMainWindow) {
  tt::qt_app();
  const std::pair<UINT, QString> strings[] = {
      {IDS_APP_TITLE, "Tarvex 1.0"},
      {IDS_ABOUTBOX, "&About Tarvex..."},
      {ID_INDICATOR_CLOCK, "HH:MM"},
      {ID_INDICATOR_SPACER, QString(14, u' ')},
      {ID_MATCH_ONE_ONE, "one-one matching\n1:1"},
  };
  for (const auto& [id, text] : strings) {
    QString s;
    EXPECT_TRUE(res_string(id, &s)) << id;
    EXPECT_EQ(s, text) << id;
  }
  // An id missing from the table makes res_string return false and leave the caller's string
  // untouched.
  QString s = "kept";
  EXPECT_FALSE(res_string(AFX_IDS_IDLEMESSAGE, &s));
  EXPECT_EQ(s, QStringLiteral("kept"));
}

TEST(AppResources, ToolbarItemsAndImages) {
  tt::qt_app();
  const ToolbarTemplate* t = res_toolbar(IDR_TOOLBAR);
  ASSERT_NE(t, nullptr);
  // Zeros are separators; the other eleven entries are buttons, which is why the strip below is 11
  // * 16 = 176 pixels wide.
  const std::vector<UINT> items = {
      ID_MATCH_ONE_ONE, 0,           ID_MATCH_ONE_MANY, 0, ID_LIB_OPEN,  ID_LIB_NEW,         ID_LIB_FROM_FOLDER,
      ID_LIB_SAVE,      0,           ID_LOG_OPEN,       0, ID_LIB_BUILD, ID_LIB_PERFORMANCE, 0,
      ID_BUTTON32789,   ID_APP_ABOUT};
  EXPECT_EQ(t->items, items);
  EXPECT_EQ(QSize(t->cx, t->cy), QSize(16, 16));
  EXPECT_EQ(res_image(t->image).size(), QSize(11 * 16, 16));
  EXPECT_EQ(res_bitmap(IDB_LOGO).size(), QSize(120, 53));
  const QIcon icon = res_icon(IDI_MAIN);
  EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
}

}  // namespace

namespace {

// Gives an empty string when the file cannot be opened, so a missing script shows up as a parse
// result rather than a crash.
QString read_qrc(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Every script the application ships reads on its own, with the ids.
TEST(AppResources, EveryScriptReads) {
  // The process-wide resources must have loaded without any fault.
  EXPECT_EQ(app_resources().Error(), QString());
  const QDir dir(QStringLiteral(":/res/scripts"));
  const QStringList names = dir.entryList(QDir::Files);
  // Guards against an empty folder, which would let the loop below pass without checking anything.
  EXPECT_FALSE(names.isEmpty());
  for (const QString& name : names) {
    ResourceSet set;
    // Each script gets its own set with only the shipped ids, so none can lean on names another
    // script defines.
    set.ParseIds(read_qrc(QStringLiteral(":/res/resource.h")));
    EXPECT_TRUE(set.Parse(read_qrc(dir.filePath(name)), name)) << set.Error().toStdString();
  }
}

// A copy of the shipped resources in a folder, with one more script.
struct BrokenCopy {
  // Mirrors the shipped layout (resource.h at the root, scripts in "scripts/"), then adds one more
  // script.
  explicit BrokenCopy(const std::string& script) {
    tt::make_dirs(dir.file("scripts"));
    tt::write_file(dir.file("resource.h"), read_qrc(QStringLiteral(":/res/resource.h")).toStdString());
    const QDir scripts(QStringLiteral(":/res/scripts"));
    for (const QString& name : scripts.entryList(QDir::Files))
      tt::write_file(dir.file("scripts/" + name.toStdString()), read_qrc(scripts.filePath(name)).toStdString());
    tt::write_file(dir.file("scripts/b_broken.txt"), script);
  }
  QString root() const { return QString::fromStdString(dir.path()); }
  tt::TempDir dir{false};
};

TEST(AppResources, AScriptThatCannotBeReadIsNamedWithItsLine) {
  const BrokenCopy copy("# fine\nDIALOG IDD_ABOUTBOX 10 10\n  CONTROL IDOK Button \"OK\" 1 2 3\nEND\n");
  const ResourceSet set = res_load(copy.root());
  EXPECT_TRUE(set.Error().startsWith(QStringLiteral("b_broken.txt:3: "))) << set.Error().toStdString();
  // The shipped folder on its own loads without fault, so the fault above came from the added
  // script.
  const ResourceSet whole = res_load(QStringLiteral(":/res"));
  EXPECT_EQ(whole.Error(), QString());
  // In a folder that does not exist, the first fault is reported against resource.h.
  EXPECT_TRUE(res_load(QStringLiteral("/no/such/folder")).Error().startsWith(QStringLiteral("resource.h:")));
}

}  // namespace
