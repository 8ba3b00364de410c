// The prompt seam's own message boxes as a user meets them: a long unbroken
// path shows whole (wrapped inside a box no wider than the screen), and the
// full-width colon and CJK names of the application's messages are drawn
// with glyphs of an installed font, not as boxes.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QRawFont>
#include <QScreen>
#include <QTest>
#include <QTextLayout>

#include <string>

#include "framework/Prompt.h"
#include "tests/app/qt_fixture.h"

namespace {

QString repeated(const QString& part, int times) {
  QString out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// The text without the break opportunities the seam adds.
QString without_breaks(QString text) { return text.remove(QChar(0x200B)); }

struct LongText {
  const char* name;
  QString text;
};

class LongTexts : public ::testing::TestWithParam<LongText> {
 protected:
  tt::QtApp app;
};

// The label of the box needs no more width than it has, so nothing of the
// text is cut off; the box fits the screen; the text is the caller's.
TEST_P(LongTexts, ShowWholeInABoxThatFitsTheScreen) {
  const QString& text = GetParam().text;
  const std::unique_ptr<QMessageBox> box =
      prompt_make_message_box(nullptr, text, QStringLiteral("Tarvex 1.0"), MB_OK | MB_ICONERROR);
  box->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
  auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(without_breaks(label->text()), text);
  EXPECT_LE(label->minimumSizeHint().width(), label->width());
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_LE(box->frameGeometry().width(), box->screen()->availableGeometry().width());
  if (const char* dir = std::getenv("TARVEX_SCREENSHOT"))
    box->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/long_path_") + GetParam().name + ".png");
  box->reject();
}

const QString k_longFolders = QStringLiteral("/home/someone/") +
                              repeated(QStringLiteral("a_folder_of_eye_images/"), 14) + QStringLiteral("library.ilb");
const QString k_longName =
    QStringLiteral("/tmp/") + repeated(QStringLiteral("abcdefghij"), 30) + QStringLiteral(".ilb");
const QString k_cjkPath = QStringLiteral("/data/") + repeated(QStringLiteral("\u8679\u819c\u56fe\u50cf\u5e93/"), 16) +
                          QStringLiteral("\u5de6\u773c.ilb");

INSTANTIATE_TEST_SUITE_P(
    Prompt, LongTexts,
    ::testing::Values(LongText{"ManyFolders", QStringLiteral("Failed to load  \"") + k_longFolders +
                                                  QStringLiteral("\".\tERR CODE\uFF1A-1")},
                      LongText{"OneLongName", QStringLiteral("Failed to save \"") + k_longName +
                                                  QStringLiteral("\":\r\nthe file cannot be opened")},
                      LongText{
                          "CjkFolders",
                          QStringLiteral("No program is set to open the log file. The log is at:\r\n") + k_cjkPath}),
    [](const ::testing::TestParamInfo<LongText>& info) { return std::string(info.param.name); });

// Short texts and texts of short words are left as they are.
TEST(Prompt, OnlyLongRunsGetBreaks) {
  for (const QString& text : {QStringLiteral("Do you want to save changes to Untitled?"),
                              QStringLiteral("save successfully to /a/b.ilb"), QString()})
    EXPECT_EQ(prompt_breakable_text(text), text);
  const QString broken = prompt_breakable_text(k_longName);
  EXPECT_EQ(without_breaks(broken), k_longName);
  for (const QString& piece : broken.split(QChar(0x200B))) EXPECT_LE(piece.size(), 24) << piece.toStdString();
}

// The characters of the application's messages and of file names in CJK
// scripts have glyphs: the font the windows use falls back to an installed
// font that has them (fontconfig's fallback; scripts/setup.sh installs one).
TEST(Prompt, FullWidthColonAndCjkNamesHaveGlyphs) {
  tt::qt_app();
  const char16_t needed[] = {u'\uFF1A', u'\u8679', u'\u819c', u'\u773c'};
  bool installed = false;
  for (const QString& family : QFontDatabase::families()) {
    const QRawFont raw = QRawFont::fromFont(QFont(family));
    bool all = raw.isValid();
    for (char16_t c : needed) all = all && raw.supportsCharacter(QChar(c));
    installed = installed || all;
  }
  if (!installed) GTEST_SKIP() << "no installed font covers CJK and full-width forms (fonts-wqy-microhei)";

  const QString text = QStringLiteral("ERR CODE\uFF1A-1 \u8679\u819c_\u773c.bmp");
  QTextLayout layout(text, QApplication::font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int glyphs = 0;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 index : run.glyphIndexes()) {
      EXPECT_NE(index, 0u) << "a glyph drawn as a box in " << run.rawFont().familyName().toStdString();
      ++glyphs;
    }
  }
  EXPECT_GE(glyphs, int(text.size()));
  for (char16_t c : needed) {
    bool drawn = false;
    for (const QGlyphRun& run : layout.glyphRuns()) drawn = drawn || run.rawFont().supportsCharacter(QChar(c));
    EXPECT_TRUE(drawn) << std::hex << int(c);
  }
}

}  // namespace
