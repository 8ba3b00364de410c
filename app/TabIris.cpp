// The iris view pages: showing an entry, the TARGET image chosen from disk,
// and its comparison with the SOURCE entry.
#include "TabIris.h"

#include <QApplication>
#include <QCursor>

#include <cstring>
#include <string>

#include "TarvexApp.h"
#include "TarvexDlg.h"
#include "framework/Prompt.h"

namespace {

// The wait cursor while the engine works on the GUI thread.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

QString string_of(UINT id) {
  QString s;
  res_string(id, &s);
  return s;
}

QString entry_title(const iris_entry* e) { return GetPathTitle(QString::fromUtf16(e->path)); }

const char* const k_imageFilter = "Iris Image Files(*.bmp;*.jpg)|*.bmp;*.jpg|All Files(*.*)|*.*|";

}  // namespace

QString iris_info_text(const QString& title, double p_radius, double p_match, double s_radius, double s_match) {
  return QString::asprintf("\"%s\"\r\n\r\ninner boundary:(%g,%5.3f)\r\nouter boundary:(%g,%5.3f)\r\n",
                           title.toUtf8().constData(), p_radius, p_match, s_radius, s_match);
}

QString iris_unreadable_text(const QString& path, int32_t result) {
  const UINT id = result == YQP_PENDING ? IDS_NOT_AN_IMAGE : IDS_LOCATE_FAILED;
  return QString::asprintf(string_of(id).toUtf8().constData(), path.toUtf8().constData());
}

QString iris_compare_text(int code, const QString& source, const QString& target, double distance, double threshold) {
  // Any failure, a failed localisation (YQP_ERR_LOCATE) too, is reported by
  // its code: a strip without an iris would match any other such strip.
  if (code != 0) return QString::asprintf(string_of(IDS_COMPARE_FAILED).toUtf8().constData(), code);
  const QString verdict = stat_accept(distance, threshold, YQP_ACCEPT_AT_OR_BELOW)
                              ? QStringLiteral("SAME EYE\n\n")
                              : QStringLiteral("DIFFERENT EYE\n\n");
  return verdict + QString::asprintf(string_of(IDS_COMPARE_RESULT).toUtf8().constData(), source.toUtf8().constData(),
                                     target.toUtf8().constData(), distance, threshold);
}

CTabIris::CTabIris(QWidget* parent) : CTabPageSSL(IDD_TAB_IRIS, parent), m_pLib(&g_lib) {
  m_btnOpenFile.setAutoDefault(false);
  m_btnTargetSource.setAutoDefault(false);
  MapCommand(
      IDC_OPEN_FILE, [this] { OnBnClickedOpenFile(); }, BN_CLICKED);
  MapCommand(
      IDC_TARGET_SOURCE, [this] { OnBnClickedTargetSource(); }, BN_CLICKED);
}

// The member controls are children of the page once it is built; they go
// with the members, before the page's own teardown.
CTabIris::~CTabIris() = default;

void CTabIris::DoDataExchange(CDataExchange* pDX) {
  CTabPageSSL::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CTRL_NORMAL, m_ctrlNormal);
  DDX_Control(pDX, IDC_CTRL_EYE, m_ctrlEye);
  DDX_Control(pDX, IDC_STATIC_INFO, m_staticInfo);
  DDX_Control(pDX, IDC_EDIT_HIDDEN, m_editHidden);
  DDX_Control(pDX, IDC_OPEN_FILE, m_btnOpenFile);
  DDX_Control(pDX, IDC_TARGET_SOURCE, m_btnTargetSource);
}

BOOL CTabIris::OnInitDialog() {
  CTabPageSSL::OnInitDialog();
  m_ctrlEye.m_strName = QStringLiteral("ctrl_Eye");
  m_ctrlNormal.m_strName = QStringLiteral("ctrl_Normal");
  m_ctrlEye.InitBitmap();
  m_ctrlNormal.InitBitmap();
  m_staticInfo.setTextFormat(Qt::PlainText);
  SetInfoText(QString());
  if (m_nRole == 1) {
    m_btnOpenFile.setText(QStringLiteral("Open File..."));
    m_btnTargetSource.setText(QStringLiteral("Target:Source"));
    UpdateButtons();
  } else {
    m_btnOpenFile.setEnabled(false);
    m_btnOpenFile.hide();
    m_btnTargetSource.setEnabled(false);
    m_btnTargetSource.hide();
  }
  return TRUE;
}

// A long path in the text may break after its separators.
void CTabIris::SetInfoText(const QString& text) {
  m_strInfo = text;
  m_staticInfo.setText(prompt_breakable_text(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
}

void CTabIris::UpdateButtons() {
  const int mode = m_pLib ? int(m_pLib->params[MODE_]) : 0;
  m_btnOpenFile.setEnabled(mode != YQP_MODE_PAIR && m_pLib && m_pLib->nEntry >= 1);
  m_btnTargetSource.setEnabled(g_target && g_source);
}

// An entry whose image cannot be read (or localised at all) empties the page,
// so the picture of another eye is never left beside it, and the text says
// why. The text is the telling: the views are refreshed at every selection
// and after every command, and a box from here would come back each time.
bool CTabIris::ShowIris() {
  iris_entry* entry = m_nRole == 0 ? g_source : g_target;
  QString info;
  bool shown = false;
  if (!entry) {
    ClearIris();
  } else {
    WaitCursor wait;
    int32_t result = 0;
    iris_workspace* ws = entry_locate(entry, &m_pLib->params, &result);
    if (ws) {
      info = iris_info_text(entry_title(entry), ws->p_radius, ws->p_match, ws->s_radius, ws->s_match);
      m_ctrlEye.m_pupil[0] = ws->p_radius, m_ctrlEye.m_pupil[1] = ws->p_row, m_ctrlEye.m_pupil[2] = ws->p_col;
      m_ctrlEye.m_iris[0] = ws->s_radius, m_ctrlEye.m_iris[1] = ws->s_row, m_ctrlEye.m_iris[2] = ws->s_col;
      m_ctrlEye.SetImage(ws->image);
      m_ctrlNormal.SetImage(&ws->roi);
      workspace_free(ws);
      mem_free(ws);
      shown = true;
    } else {
      ClearIris();
      info = iris_unreadable_text(QString::fromUtf16(entry->path), result);
    }
  }
  SetInfoText(info);
  if (m_nRole == 1) UpdateButtons();
  return shown;
}

void CTabIris::ClearIris() {
  SetInfoText(QString());
  for (float& v : m_ctrlEye.m_pupil) v = -1;
  for (float& v : m_ctrlEye.m_iris) v = -1;
  m_ctrlEye.SetImage(nullptr);
  m_ctrlNormal.SetImage(nullptr);
}

void CTabIris::OnBnClickedOpenFile() {
  if (m_nRole != 1) return;
  QString path;
  if (!prompt_file_dialog(nullptr, true, QString::fromLatin1(k_imageFilter), &path)) return;
  // The entry's path field holds 99 UTF-16 units and the terminator; a longer
  // path is refused before anything changes.
  const std::u16string units = path.toStdU16String();
  if (units.size() >= size_t(YQP_PATH_UNITS)) {
    prompt_message_box(
        this, QString::asprintf(string_of(IDS_IMAGE_PATH_TOO_LONG).toUtf8().constData(), path.toUtf8().constData()),
        g_appTitle, MB_OK | MB_ICONWARNING);
    return;
  }
  auto* entry = static_cast<iris_entry*>(mem_malloc(int32_t(sizeof(iris_entry))));
  if (!entry) return;                         // out of memory: the previous TARGET image stays
  std::memset(entry, 0, sizeof(iris_entry));  // status YQP_ENTRY_NEW
  std::memcpy(entry->path, units.data(), units.size() * sizeof(char16_t));
  if (g_target) mem_free(g_target);
  g_target = entry;

  // A file that cannot be read empties the page; the user, who just chose
  // it, is told in a box as well as in the page's text.
  if (!ShowIris()) prompt_message_box(this, GetInfoText(), g_appTitle, MB_OK | MB_ICONWARNING);
  m_btnTargetSource.setEnabled(g_target && g_source);
}

void CTabIris::OnBnClickedTargetSource() {
  if (m_nRole != 1) return;
  double distance = 0;
  int code;
  {
    WaitCursor wait;
    code = lib_verify(m_pLib->hfv, &m_pLib->params, &distance);
  }
  const double threshold = stat_threshold(&g_stats, m_pLib);
  const QString msg = code != 0
                          ? iris_compare_text(code, QString(), QString(), 0, 0)
                          : iris_compare_text(0, entry_title(g_source), entry_title(g_target), distance, threshold);
  prompt_message_box(this, msg, g_appTitle, MB_OK);
}
