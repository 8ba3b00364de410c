// The main window: its creation and layout, the command states it keeps
// during idle time, the status bar, closing, the view refresh and the path
// helpers.
#include "TarvexDlg.h"

#include <sys/stat.h>

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "AboutDlg.h"
#include "DlgBuild.h"
#include "DlgDistri.h"
#include "TarvexApp.h"
#include "framework/Prompt.h"
#include "framework/WaitCursor.h"
#include "platform/clock.h"
#include "res/resource.h"

#include <optional>

namespace {

// Open and save dialogs' filter.
const char* const k_libFilter = "Iris Lib Files(*.ilb)|*.ilb|All Files(*.*)|*.*|";

// The status bar's panes: message, blank spacer, clock.
const UINT g_indicators[] = {ID_SEPARATOR, ID_INDICATOR_SPACER, ID_INDICATOR_CLOCK};

const char16_t* u16(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

QString string_of(UINT id) {
  QString text;
  res_string(id, &text);
  return text;
}

// A string of the table formatted as the engine formats its lines.
template <typename... Args>
QString format_string(UINT id, Args... args) {
  const QString format = string_of(id);
  return QString::fromStdU16String(u16_format(u16(format), args...));
}

// The reason of lib_save's result `code`, in words.
UINT save_reason(int code) {
  switch (code) {
    case YQP_ILB_OPEN: return IDS_SAVE_ERR_OPEN;
    // A block or field written short, or the flush and close: what a full
    // disk (or a file-size limit) gives.
    case YQP_ILB_ENTRIES:
    case YQP_ILB_FEATURES:
    case YQP_ILB_TYPE:
    case YQP_ILB_HISTOGRAMS:
    case YQP_ILB_PARAMS:
    case YQP_ILB_HEADER:
    case YQP_ILB_FIELD: return IDS_SAVE_ERR_WRITE;
    case YQP_ILB_FOLDER: return IDS_SAVE_ERR_FOLDER;
    case YQP_ILB_REPLACE: return IDS_SAVE_ERR_REPLACE;
    case YQP_ILB_DANGLING: return IDS_SAVE_ERR_DANGLING;
    case YQP_ILB_LINK_LOOP: return IDS_SAVE_ERR_LINK_LOOP;
    case YQP_ILB_PATH:
    case YQP_ILB_DESCRIPTOR:
    case YQP_ILB_RECORD: return IDS_SAVE_ERR_RECORD;
    case YQP_ILB_SIZE:
    case YQP_ILB_MEMORY: return IDS_SAVE_ERR_MEMORY;
    default: return IDS_SAVE_ERR_OTHER;
  }
}

// The parts of a path as the platform's path splitter gives them: the folder
// with its closing separator, the name up to its last dot, and the extension.
void split_path(const QString& path, QString* dir, QString* name, QString* ext) {
  const int slash = int(path.lastIndexOf(u'/'));
  const QString file = path.mid(slash + 1);
  const int dot = int(file.lastIndexOf(u'.'));
  if (dir) *dir = path.left(slash + 1);
  if (name) *name = dot >= 0 ? file.left(dot) : file;
  if (ext) *ext = dot >= 0 ? file.mid(dot) : QString();
}

}  // namespace

QString GetPathTitle(QString path) {
  QString name;
  split_path(path, nullptr, &name, nullptr);
  return name;
}

QString GetPathDir(QString path) {
  QString dir;
  split_path(path, &dir, nullptr, nullptr);
  return dir;
}

QString save_failed_text(const QString& path, int code) {
  return format_string(IDS_SAVE_FAILED, u16(path), u16(string_of(save_reason(code))), code);
}

QString one_one_text(int failure, const QString& title1, const QString& title2, double distance, double threshold) {
  if (failure == 0 && std::isnan(distance)) failure = YQP_ERR_COMPARE;
  if (failure != 0) return format_string(IDS_AUTHEN_FAILED, u16(title1), u16(title2), failure);
  const UINT verdict = stat_accept(distance, threshold, YQP_ACCEPT_BELOW) ? IDS_IRIS_AUTHEN_OK : IDS_IRIS_AUTHEN_FAIL;
  return format_string(verdict, u16(title1), u16(title2), distance) + u'\n' + string_of(IDS_THRESHOLD_NOTE);
}

// The MODE_ slot, truncated to an integer, is YQP_MODE_PAIR.
bool IsPairLibrary(const iris_lib& lib) {
  const double mode = lib.params[MODE_];
  return mode >= YQP_MODE_PAIR && mode < YQP_MODE_PAIR + 1;
}

CTarvexDlg::CTarvexDlg(QWidget* parent) : CDialog(IDD_MAIN_DIALOG, parent), m_hIcon(res_icon(IDI_MAIN)) {
  MapCommand(ID_APP_ABOUT, [this] { OnAppAbout(); });
  MapCommand(ID_LIB_OPEN, [this] { OnLibOpen(); });
  MapCommand(ID_LIB_NEW, [this] { OnLibNew(); });
  MapCommand(ID_LIB_FROM_FOLDER, [this] { OnLibFromFolder(); });
  MapCommand(ID_LIB_SAVE, [this] { OnLibSave(); });
  MapCommand(ID_LOG_OPEN, [this] { OnLogOpen(); });
  MapCommand(ID_LIB_PERFORMANCE, [this] { OnLibPerformance(); });
  MapCommand(ID_LIB_BUILD, [this] { OnLibBuild(); });
  MapCommand(ID_MATCH_ONE_ONE, [this] { OnMatchOneOne(); });
  MapCommand(ID_MATCH_ONE_MANY, [this] { OnMatchOneMany(); });

  MapUpdate(ID_MATCH_ONE_ONE, [this](CCmdUI* ui) { OnUpdateMatchOneOne(ui); });
  MapUpdate(ID_MATCH_ONE_MANY, [this](CCmdUI* ui) { OnUpdateMatchOneMany(ui); });
  MapUpdate(ID_LIB_NEW, [this](CCmdUI* ui) { OnUpdateLibNew(ui); });
  MapUpdate(ID_LIB_SAVE, [this](CCmdUI* ui) { OnUpdateLibSave(ui); });
  MapUpdate(ID_LOG_OPEN, [this](CCmdUI* ui) { OnUpdateLogOpen(ui); });
  MapUpdate(ID_LIB_BUILD, [this](CCmdUI* ui) { OnUpdateLibBuild(ui); });
  MapUpdate(ID_LIB_PERFORMANCE, [this](CCmdUI* ui) { OnUpdateLibPerformance(ui); });
  MapUpdate(ID_INDICATOR_CLOCK, [this](CCmdUI* ui) { OnUpdateIndicatorClock(ui); });
}

CTarvexDlg::~CTarvexDlg() {
  if (g_mainDlg == this) g_mainDlg = nullptr;
}

void CTarvexDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_TAB_SOURCE, m_tabSource);
  DDX_Control(pDX, IDC_TAB_TARGET, m_tabTarget);
  DDX_Control(pDX, IDC_TAB_LIBRARY, m_tabLibrary);
}

BOOL CTarvexDlg::CreateMain() { return Create(IDD_MAIN_DIALOG, nullptr); }

// The window deletes itself once it is destroyed.
void CTarvexDlg::PostNcDestroy() { deleteLater(); }

// The window manager's system menu is out of the application's reach here,
// so the about item a system menu would carry has no place to go.
BOOL CTarvexDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CreateChildren() == -1) return FALSE;
  setWindowIcon(m_hIcon);
  RebuildTrees();
  return TRUE;
}

int CTarvexDlg::CreateChildren() {
  m_pageSource.m_nRole = 0;
  m_pageSource.Create(IDD_TAB_IRIS, this);
  m_tabSource.AppendPage(QStringLiteral("SOURCE"), 0, &m_pageSource);
  m_tabSource.SelectPage(0);

  m_pageTarget.m_nRole = 1;
  m_pageTarget.Create(IDD_TAB_IRIS, this);
  m_tabTarget.AppendPage(QStringLiteral("TARGET"), 0, &m_pageTarget);
  m_tabTarget.SelectPage(0);

  m_pageLibrary.Create(IDD_TAB_TREE, this);
  m_pageWarning.Create(IDD_TAB_TREE, this);
  m_pageFailed.Create(IDD_TAB_TREE, this);
  m_tabLibrary.AppendPage(QStringLiteral("Library"), 1, &m_pageLibrary);
  m_tabLibrary.AppendPage(QStringLiteral("Warning"), 1, &m_pageWarning);
  m_tabLibrary.AppendPage(QStringLiteral("Failed"), 1, &m_pageFailed);
  m_tabLibrary.SelectPage(0);
  FitTabsToPages();

  if (m_statusBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_STATUS_BAR)) {
    m_statusBar.SetIndicators(g_indicators, 3);
    SetStatusMessage(AFX_IDS_IDLEMESSAGE);
    m_statusBar.SetPaneInfo(0, ID_SEPARATOR, SBPS_STRETCH, 0);
  }

  if (!m_toolBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR) || !m_toolBar.LoadToolBar(IDR_TOOLBAR))
    return -1;
  m_toolBar.SetBarStyle(m_toolBar.GetBarStyle() | CBRS_TOOLTIPS | CBRS_FLYBY | CBRS_SIZE_DYNAMIC);
  m_toolBar.SetFlyBy([this](UINT id) { OnToolFlyBy(id); });

  LayoutBars();
  return 0;
}

// The template's sizes are in dialog units, the tab strip is Qt's: a page
// template need not fit its tab control. The SOURCE and TARGET controls keep
// one column to the right of the library control, TARGET below SOURCE with
// the template's gap; the library control reaches down as far as the column;
// the window keeps its template margins.
void CTarvexDlg::FitTabsToPages() {
  auto needed = [](CTabCtrlSSL& tab) {
    QSize page(0, 0);
    for (int i = 0; i < tab.GetItemCount(); ++i)
      if (auto* dlg = dynamic_cast<CDialog*>(tab.GetPage(i))) page = page.expandedTo(dlg->TemplateWindowSize());
    return tab.SizeForPage(page).expandedTo(tab.size());
  };
  const QRect lib = m_tabLibrary.geometry(), src = m_tabSource.geometry(), tgt = m_tabTarget.geometry();
  const QSize nLib = needed(m_tabLibrary), nSrc = needed(m_tabSource), nTgt = needed(m_tabTarget);
  const int gapX = src.x() - (lib.x() + lib.width());
  const int gapY = tgt.y() - (src.y() + src.height());
  const int marginX = width() - (src.x() + src.width());
  const int marginY = height() - std::max(lib.y() + lib.height(), tgt.y() + tgt.height());

  const int column = std::max(nSrc.width(), nTgt.width());
  const QRect newSrc(lib.x() + nLib.width() + gapX, src.y(), column, nSrc.height());
  const QRect newTgt(newSrc.x(), newSrc.y() + newSrc.height() + gapY, column, nTgt.height());
  const QRect newLib(lib.topLeft(),
                     QSize(nLib.width(), std::max(nLib.height(), newTgt.y() + newTgt.height() - lib.y())));
  m_tabLibrary.setGeometry(newLib);
  m_tabSource.setGeometry(newSrc);
  m_tabTarget.setGeometry(newTgt);
  for (CTabCtrlSSL* tab : {&m_tabLibrary, &m_tabSource, &m_tabTarget})
    for (int i = 0; i < tab->GetItemCount(); ++i) tab->LayoutPage(i, tab->width(), tab->height());

  const QSize size(newSrc.x() + newSrc.width() + marginX,
                   std::max(newLib.y() + newLib.height(), newTgt.y() + newTgt.height()) + marginY);
  setFixedSize(size.expandedTo(this->size()));
}

void CTarvexDlg::LayoutBars() {
  const QRect rcStart = rect();
  const int top = m_toolBar.parentWidget() == this ? m_toolBar.sizeHint().height() : 0;
  const int bottom = m_statusBar.parentWidget() == this ? m_statusBar.sizeHint().height() : 0;
  const QRect rcNow = rcStart.adjusted(0, top, 0, -bottom);
  const QPoint offset = rcNow.topLeft() - rcStart.topLeft();

  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && !w->isWindow()) w->move(w->pos() + offset);
  }
  const QSize size(rcStart.width() + rcStart.width() - rcNow.width(),
                   rcStart.height() + rcStart.height() - rcNow.height());
  setFixedSize(size);

  if (top) m_toolBar.setGeometry(0, 0, size.width(), top);
  if (bottom) m_statusBar.setGeometry(0, size.height() - bottom, size.width(), bottom);
}

UINT CTarvexDlg::SetStatusMessage(UINT id) {
  QString text;
  if (id != 0 && res_string(id, &text)) SetIndicatorText(ID_SEPARATOR, text.section(u'\n', 0, 0));
  const UINT previous = m_nStatusId;
  m_nStatusId = id;
  return previous;
}

void CTarvexDlg::SetIndicatorText(UINT id, const QString& text) {
  const int index = m_statusBar.CommandToIndex(id);
  if (index < 0) return;
  if (id == ID_SEPARATOR) m_bFlyByPrompt = false;  // what is written now stays after a prompt
  m_statusBar.SetPaneText(index, text, TRUE);
}

void CTarvexDlg::OnToolFlyBy(UINT id) {
  const int pane = m_statusBar.CommandToIndex(ID_SEPARATOR);
  if (pane < 0) return;
  QString text;
  if (id != 0 && res_string(id, &text)) {
    if (!m_bFlyByPrompt) m_strBeforeFlyBy = m_statusBar.GetPaneText(pane);
    m_statusBar.SetPaneText(pane, text.section(u'\n', 0, 0), TRUE);
    m_bFlyByPrompt = true;
  } else if (m_bFlyByPrompt) {
    SetIndicatorText(ID_SEPARATOR, m_strBeforeFlyBy);
  }
}

void CTarvexDlg::RebuildTrees() {
  m_pageLibrary.BuildTree(0xFFFF);
  m_pageWarning.BuildTree(2);
  m_pageFailed.BuildTree(-1);
}

void CTarvexDlg::RefreshViews(int flags) {
  if (flags & REFRESH_TREES) RebuildTrees();
  m_pageSource.ShowIris();
  m_pageSource.SetWindowText(QStringLiteral("tarvex_source"));
  m_pageTarget.ShowIris();
}

void CTarvexDlg::ClearStatus() { SetIndicatorText(ID_SEPARATOR, QString()); }

bool CTarvexDlg::PathFits(const QString& path) {
  if (path.size() < YQP_PATH_UNITS) return true;
  QString text;
  res_string(IDS_LIB_PATH_TOO_LONG, &text);
  prompt_message_box(this, text + path, prompt_app_title(), MB_OK | MB_ICONERROR);
  return false;
}

int CTarvexDlg::SaveLibrary(iris_lib* lib, int flags) {
  if (!lib->dirty) return -1;
  int answer = IDYES;
  if (flags & SAVE_PROMPT) {
    QString text;
    if (lib->flags & LIB_UNTITLED) {
      res_string(IDS_SAVE_UNTITLED, &text);
    } else {
      res_string(IDS_SAVE_CHANGES, &text);
      text += QString::fromUtf16(lib->path);
    }
    answer = prompt_message_box(this, text, g_appTitle, MB_YESNOCANCEL);
  }
  int result = 0;
  if (answer == IDCANCEL) {
    result = -4;
  } else if (answer == IDYES) {
    QString target = QString::fromUtf16(lib->path);
    if ((lib->flags & (LIB_UNTITLED | LIB_SAVE_FAILED)) &&
        !prompt_file_dialog(this, false, QString::fromLatin1(k_libFilter), &target))
      return -2;
    // A save that did not happen leaves no success on show, says why, and
    // lets the next save choose another file.
    const auto failed = [&](int code) {
      lib->flags |= LIB_SAVE_FAILED;
      ClearStatus();
      if (code != 0) prompt_message_box(this, save_failed_text(target, code), g_appTitle, MB_OK | MB_ICONERROR);
      return -3;
    };
    if (!PathFits(target)) return failed(0);
    const std::u16string path = target.toStdU16String();
    const int code = lib_save(lib, path.c_str());
    if (code != 0) return failed(code);
    lib->flags &= ~(LIB_UNTITLED | LIB_SAVE_FAILED);
    lib->dirty = 0;
    std::copy(path.begin(), path.end(), lib->path);
    lib->path[path.size()] = 0;
    QString saved;
    res_string(IDS_SAVED_TO, &saved);
    SetIndicatorText(ID_SEPARATOR, saved + target);
  }
  RebuildTrees();
  return result;
}

// The file is read into records of its own and adopted only once it has
// loaded whole: a missing, cut or hostile file leaves the current library
// as it was (the reader empties the records it fails on).
void CTarvexDlg::OpenLibrary(iris_lib* lib, QString path) {
  if (!PathFits(path)) return;
  const std::u16string file = path.toStdU16String();
  iris_lib loaded{};
  hfv desc{};
  const int r = lib_load(&loaded, &desc, file.c_str());
  if (r != 0) {
    lib_free(&loaded);
    hfv_free(&desc);
    QString failed;
    res_string(IDS_LOAD_FAILED, &failed);
    prompt_message_box(this, QStringLiteral("%1 \"%2\".\tERR CODE\uFF1A%3").arg(failed, path).arg(r), g_appTitle,
                       MB_OK);
    return;
  }
  lib_free(lib);
  hfv_free(&g_hfv);
  *lib = loaded;
  g_hfv = desc;
  lib->hfv = &g_hfv;
  const QString title = GetPathTitle(QString::fromUtf16(lib->path));
  OpenLog(reinterpret_cast<const char16_t*>(title.utf16()));
  stat_compute(lib, &g_stats, lib->bins, lib->inter_hist, lib->intra_hist, lib->recognition_rate);
  RebuildTrees();
  m_tabLibrary.SelectPage(0);
}

void CTarvexDlg::ResetViews() {
  g_source = nullptr;
  if (g_target) {
    mem_free(g_target);
    g_target = nullptr;
  }
  RefreshViews(REFRESH_TREES);
}

void CTarvexDlg::MarkUntitled(int number) {
  const std::u16string name = QStringLiteral("%1Untitled_%2.ilb").arg(QString()).arg(number).toStdU16String();
  std::copy(name.begin(), name.end(), g_lib.path);
  g_lib.path[name.size()] = 0;
  g_lib.flags |= LIB_UNTITLED;
  g_lib.dirty = g_lib.nEntry > 0 ? 1 : 0;
}

void CTarvexDlg::OnLibOpen() {
  if (g_lib.dirty && SaveLibrary(&g_lib, SAVE_PROMPT) != 0) return;
  QString path;
  if (!prompt_file_dialog(this, true, QString::fromLatin1(k_libFilter), &path)) return;
  CWaitCursor wait;
  ClearStatus();
  OpenLibrary(&g_lib, path);
  ResetViews();
}

// The wait cursor starts once the save prompt is answered.
void CTarvexDlg::OnLibNew() {
  if (g_lib.dirty && SaveLibrary(&g_lib, SAVE_PROMPT) != 0) return;
  CWaitCursor wait;
  lib_free(&g_lib);
  hfv_free(&g_hfv);
  stat_compute(&g_lib, &g_stats, g_lib.bins, g_lib.inter_hist, g_lib.intra_hist, g_lib.recognition_rate);
  MarkUntitled();
  ClearStatus();
  ResetViews();
}

// The scan runs into records of its own: a folder without images keeps the
// current library (and its log) and says so. A new library gets a log of its
// own, opened before the scan's lines are written to it, and the message pane
// tells what the scan left out.
void CTarvexDlg::OnLibFromFolder() {
  if (g_lib.dirty && SaveLibrary(&g_lib, SAVE_PROMPT) != 0) return;
  QString folder;
  if (!prompt_browse_folder(this, QStringLiteral("select the path of iris files:"), &folder)) return;
  // The scan's entry paths come from this folder: one that cannot be a
  // library's path leaves the current library as it is.
  if (!PathFits(folder)) return;
  CWaitCursor wait;
  hfv desc;
  memset(&desc, 0, sizeof desc);
  hfv_init(&desc, int32_t(g_params[ROI_ROWS]), int32_t(g_params[ROI_COLS]), int32_t(g_params[FV_SIFT]));
  iris_lib scanned;
  scan_report report;
  const std::u16string path = folder.toStdU16String();
  lib_create_report(&g_params, &scanned, path.c_str(), &desc, YQP_LIB_FOLDER, &report);
  const QString left_out = ScanLeftOut(report);
  if (scanned.nEntry == 0) {
    scan_report_log(&report);  // the lines go to the log still open
    lib_free(&scanned);
    hfv_free(&desc);
    QString text = format_string(IDS_SCAN_NO_IMAGES, u16(folder));
    if (!left_out.isEmpty()) text += QStringLiteral("\n") + left_out;
    prompt_message_box(this, text, g_appTitle, MB_OK | MB_ICONINFORMATION);
    return;
  }
  lib_free(&g_lib);
  hfv_free(&g_hfv);
  g_hfv = desc;
  g_lib = scanned;
  g_lib.hfv = &g_hfv;
  stat_compute(&g_lib, &g_stats, g_lib.bins, g_lib.inter_hist, g_lib.intra_hist, g_lib.recognition_rate);
  MarkUntitled(FreeUntitledNumber());
  OpenLog(g_lib.path);
  scan_report_log(&report);
  ResetViews();
  if (left_out.isEmpty())
    ClearStatus();
  else
    SetIndicatorText(ID_SEPARATOR, left_out);
}

QString CTarvexDlg::ScanLeftOut(const scan_report& report) {
  QStringList reasons;
  const std::pair<int32_t, UINT> parts[] = {{report.long_paths, IDS_SCAN_SKIP_LONG},
                                            {report.not_files, IDS_SCAN_SKIP_NOT_FILE},
                                            {report.bad_names, IDS_SCAN_SKIP_BAD_NAME},
                                            {report.no_memory, IDS_SCAN_SKIP_MEMORY},
                                            {report.folders, IDS_SCAN_SKIP_FOLDERS}};
  for (const auto& [count, id] : parts)
    if (count > 0) reasons << format_string(id, count);
  if (reasons.isEmpty()) return QString();
  const int32_t skipped = report.long_paths + report.not_files + report.bad_names + report.no_memory;
  return format_string(IDS_SCAN_DONE, report.images, skipped, u16(reasons.join(QStringLiteral("; "))));
}

int CTarvexDlg::FreeUntitledNumber() {
  for (int n = 1;; ++n) {
    const QString log = QStringLiteral("./TARVEX_Untitled_%1.ilb.log").arg(n);
    struct stat st;
    if (lstat(log.toLocal8Bit().constData(), &st) != 0 && errno == ENOENT) return n;
    if (n == INT32_MAX) return n;
  }
}

void CTarvexDlg::OnLibSave() { SaveLibrary(&g_lib, 0); }

// The log file through the desktop's opener for its type. Without a program
// for it the user is told where the file is; without a log file nothing
// happens. The message pane is emptied first: the log tells in full what it
// told (a scan's left-out files, a save).
void CTarvexDlg::OnLogOpen() {
  ClearStatus();
  const QString path = QString::fromStdU16String(g_logFileName);
  if (prompt_open_file(path) != PROMPT_NO_OPENER) return;
  const QString full = QFileInfo(path).absoluteFilePath();
  prompt_message_box(this, format_string(IDS_LOG_NO_OPENER, u16(full)), g_appTitle, MB_OK | MB_ICONINFORMATION);
}

// Cancel in the prompt, a cancelled file dialog or a failed save keep the
// window, and with it the library.
bool CTarvexDlg::CanClose() {
  const int result = SaveLibrary(&g_lib, SAVE_PROMPT);
  return result == 0 || result == -1;
}

// Enter, Esc and the close box end the application once nothing would be
// lost.
void CTarvexDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  if (CanClose()) DestroyWindow();
}

void CTarvexDlg::OnCancel() {
  if (CanClose()) DestroyWindow();
}

// A dialog that only showed the evaluation leaves the message pane, whose
// message still holds; a threshold change or a re-code clears it.
void CTarvexDlg::OnLibPerformance() {
  CDlgDistri dlg(&g_lib, this);
  dlg.DoModal();
  if (dlg.ChangedLibrary()) ClearStatus();
}

void CTarvexDlg::OnAppAbout() {
  CAboutDlg dlg(this);
  dlg.DoModal();
}

void CTarvexDlg::OnIdleUpdateCmdUI() {
  m_toolBar.OnIdleUpdateCmdUI(this, TRUE);
  m_statusBar.OnIdleUpdateCmdUI(this);
}

void CTarvexDlg::OnUpdateMatchOneOne(CCmdUI* pCmdUI) { pCmdUI->SetCheck(IsPairLibrary(g_lib)); }

void CTarvexDlg::OnUpdateMatchOneMany(CCmdUI* pCmdUI) { pCmdUI->Enable(g_lib.nEntry > 0 && !IsPairLibrary(g_lib)); }

void CTarvexDlg::OnUpdateLibNew(CCmdUI* pCmdUI) { pCmdUI->Enable(g_lib.nEntry > 0); }

void CTarvexDlg::OnUpdateLibSave(CCmdUI* pCmdUI) { pCmdUI->Enable(g_lib.nEntry > 0 && g_lib.dirty != 0); }

void CTarvexDlg::OnUpdateLogOpen(CCmdUI* pCmdUI) { pCmdUI->Enable(g_lib.nEntry > 0); }

void CTarvexDlg::OnUpdateLibBuild(CCmdUI* pCmdUI) { pCmdUI->Enable(g_lib.nEntry > 0 && !IsPairLibrary(g_lib)); }

void CTarvexDlg::OnUpdateLibPerformance(CCmdUI* pCmdUI) {
  pCmdUI->Enable((g_stats.intra_total > 0 || g_stats.inter_total > 0) && !IsPairLibrary(g_lib));
}

// The local time without seconds, as the user's locale writes it.
void CTarvexDlg::OnUpdateIndicatorClock(CCmdUI* pCmdUI) {
  char16_t buf[12];
  time_of_day_text(buf, 12, false);
  SetIndicatorText(ID_INDICATOR_CLOCK, QString::fromUtf16(buf));
  pCmdUI->Enable(TRUE);
}

// ---------------------------------------------------------------------------
// Build and matching commands
// ---------------------------------------------------------------------------

namespace {

const QString k_imageFilter = QStringLiteral("Iris Image Files(*.bmp;*.jpg)|*.bmp;*.jpg|All Files(*.*)|*.*|");

// Copies `path` into an entry's or a library's path field; false (nothing
// copied) when it does not fit with its terminator.
bool set_path_field(char16_t* field, const QString& path) {
  if (path.size() >= YQP_PATH_UNITS) return false;
  std::fill(field, field + YQP_PATH_UNITS, u'\0');
  std::copy(path.utf16(), path.utf16() + path.size(), field);
  return true;
}

// Counted memory released on every way out of a command.
struct CountedBlock {
  void* p = nullptr;
  ~CountedBlock() {
    if (p) mem_free(p);
  }
};

void release_workspace(iris_workspace*& ws) {
  if (!ws) return;
  workspace_free(ws);
  mem_free(ws);
  ws = nullptr;
}

void release_target() {
  if (g_target) mem_free(g_target);
  g_target = nullptr;
}

}  // namespace

// The build starts as the dialog opens, so whatever the dialog ends with the
// library is no longer what the message pane spoke of.
void CTarvexDlg::OnLibBuild() {
  ClearStatus();
  const int32_t mode = g_logMode;
  g_logMode = YQP_LOG_WINDOW;
  CDlgBuild dlg(&g_lib, nullptr);
  // A Cancel after a run that changed the library shows its statuses too.
  if (dlg.DoModal() == IDOK || dlg.ChangedLibrary()) {
    m_pageWarning.BuildTree(2);
    m_pageFailed.BuildTree(-1);
  }
  g_logMode = mode;
}

void CTarvexDlg::ShowImagePathTooLong(const QString& path) {
  prompt_message_box(this, format_string(IDS_IMAGE_PATH_TOO_LONG, u16(path)), prompt_app_title(),
                     MB_OK | MB_ICONWARNING);
}

void CTarvexDlg::OnMatchOneOne() {
  // The new-library command leaves a changed library in place when its save
  // prompt was cancelled or the save failed.
  OnLibNew();
  if (g_lib.dirty) return;

  // First image: again until the library has it as its one entry; a path
  // that does not fit an entry is said to be the reason.
  QString first, second;
  for (;;) {
    if (!prompt_file_dialog(this, true, k_imageFilter, &first, QStringLiteral("Please select first iris"))) return;
    // A refused image leaves a library with buffers but no entry.
    lib_free(&g_lib);
    const int made = lib_create(&g_params, &g_lib, u16(first), &g_hfv, 0);
    if (g_lib.nEntry > 0) break;
    if (made == YQP_ERR_PATH) ShowImagePathTooLong(first);
  }
  // Second image, of any extension; again when its path does not fit an entry.
  for (;;) {
    if (!prompt_file_dialog(this, true, k_imageFilter, &second, QStringLiteral("Please select second iris"))) return;
    const int added = lib_add_entry(&g_lib, u16(second), 0, g_lib.class_count);
    if (added == 0) break;
    if (added == YQP_ERR_PATH) ShowImagePathTooLong(second);
  }
  g_lib.class_count += 1;

  const QString title1 = GetPathTitle(first), title2 = GetPathTitle(second);
  const QString name = title1 + u'_' + title2 + QStringLiteral("_comp");
  if (!set_path_field(g_lib.path, name + QStringLiteral(".ilb"))) g_lib.path[0] = u'\0';
  g_lib.params[MODE_] = YQP_MODE_PAIR;
  OpenLog(u16(name));
  hfv_free(&g_hfv);
  hfv_init(&g_hfv, int32_t(g_params[ROI_ROWS]), int32_t(g_params[ROI_COLS]), int32_t(g_params[FV_SIFT]));

  std::optional<CWaitCursor> wait(std::in_place);
  int failure = lib_locate_all(&g_lib);
  for (int i = 0; i < 2 && failure == 0; ++i) {
    iris_entry& e = g_lib.entries[i];
    if (e.status == YQP_ENTRY_FAILED) {
      // An image that cannot be read is not one whose iris was not found.
      ipl_image* image = image_load(e.path);
      const QString text = format_string(image ? IDS_LOCATE_FAILED : IDS_NOT_AN_IMAGE, e.path);
      image_release(&image);
      wait.reset();
      prompt_message_box(this, text, prompt_app_title(), MB_OK);
      return;
    }
    e.status = YQP_ENTRY_OK;
  }

  CountedBlock buffer;
  buffer.p = mem_malloc(int32_t(4 * g_lib.nEntry * sizeof(double)));
  auto* nearest = static_cast<double*>(buffer.p);
  if (failure == 0) failure = lib_code_all(&g_lib);
  if (failure == 0) failure = nearest ? lib_compare_all(&g_lib, &g_stats, nearest) : YQP_ERR_COMPARE;

  g_source = &g_lib.entries[0];
  release_target();
  g_target = static_cast<iris_entry*>(mem_malloc(int32_t(sizeof(iris_entry))));
  if (g_target) *g_target = g_lib.entries[1];
  RefreshViews(REFRESH_TREES);
  m_tabLibrary.SelectPage(0);

  g_stats.decision_threshold = g_lib.params[T_DECISION];
  // A pair whose phases failed has no distance to report.
  const double distance = failure == 0 ? (nearest[0] + nearest[1]) / 2.0 : 0;
  const QString text = one_one_text(failure, title1, title2, distance, stat_threshold(&g_stats, &g_lib));
  wait.reset();
  prompt_message_box(this, text, prompt_app_title(), MB_OK);
}

void CTarvexDlg::OnMatchOneMany() {
  if (g_lib.located == 0) {
    prompt_message_box(this, string_of(IDS_NO_USABLE), prompt_app_title(), MB_OK);
    return;
  }
  QString probe;
  if (!prompt_file_dialog(this, true, k_imageFilter, &probe)) return;

  release_target();
  g_target = static_cast<iris_entry*>(mem_calloc(1, int32_t(sizeof(iris_entry))));
  const bool fits = probe.size() < YQP_PATH_UNITS;
  const bool stored = g_target && fits && set_path_field(g_target->path, probe);
  CountedBlock array;
  array.p = mem_malloc(int32_t(std::max(g_lib.nEntry, 1) * sizeof(double)));
  auto* distances = static_cast<double*>(array.p);

  std::optional<CWaitCursor> wait(std::in_place);
  iris_workspace* ws = nullptr;
  int32_t result = YQP_PENDING, located = YQP_ERR_LOCATE;
  if (stored && distances) ws = entry_localise(g_target, &g_lib.params, &result, &located);
  // A probe without an iris would be identified from an empty strip, which
  // can look like a match; it is reported as not located instead.
  const bool usable = ws && result == 0 && located != YQP_ERR_LOCATE;
  const int closest = usable ? lib_identify(&g_lib, ws, distances) : -1;
  // A probe that was never read leaves no TARGET image: the page is emptied
  // rather than left with the previous picture.
  const bool unread = !fits || (stored && distances && result == YQP_PENDING);

  const double threshold = stat_threshold(&g_stats, &g_lib);
  QString text;
  if (closest != -1) {
    const double distance = distances[closest];
    g_target->score = float(distance);
    const iris_entry& e = g_lib.entries[closest];
    const QString path = QString::fromUtf16(e.path);
    const UINT verdict =
        stat_accept(distance, threshold, YQP_ACCEPT_BELOW) ? IDS_IRIS_IDENTIFY_OK : IDS_IRIS_IDENTIFY_FAIL;
    text = format_string(verdict, e.path, u16(GetPathTitle(probe)), u16(GetPathTitle(path)), distance, threshold);
    g_source = &g_lib.entries[closest];
  } else {
    g_source = nullptr;
    if (!fits)
      text = format_string(IDS_IMAGE_PATH_TOO_LONG, u16(probe));
    else if (unread)
      text = format_string(IDS_NOT_AN_IMAGE, u16(probe));
    else if (usable)
      text = format_string(IDS_NO_CLOSEST, u16(probe));
    else
      text = format_string(IDS_LOCATE_FAILED, u16(probe));
  }
  wait.reset();
  prompt_message_box(this, text, prompt_app_title(), MB_OK);

  release_workspace(ws);
  if (!stored || unread) release_target();
  RefreshViews(REFRESH_TREES);
}
