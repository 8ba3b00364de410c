// Start-up and shut-down of the desktop application, and its idle time.
#include "TarvexApp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <new>

#include "TarvexDlg.h"
#include "framework/Prompt.h"
#include "framework/Resources.h"
#include "res/resource.h"

QString g_appTitle;
CTarvexDlg* g_mainDlg = nullptr;
// g_source and g_target live in the engine, whose verification reads them.

CTarvexApp theApp;

CTarvexDlg* CTarvexApp::NewMainDlg() { return new CTarvexDlg; }

BOOL CTarvexApp::InitInstance() {
  // The framework's and the common controls' set-up is QApplication's.
  // The application's registry key is its organisation name here; nothing
  // is read or stored under it.
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
  mem_reset();
  // Windows built from a partly read set of templates would miss controls,
  // so a resource script that cannot be read stops the start.
  if (!app_resources().Error().isEmpty()) {
    QString caption;
    if (!res_string(IDS_APP_TITLE, &caption)) caption = QCoreApplication::applicationName();
    prompt_message_box(
        nullptr,
        QStringLiteral("The application cannot start: a resource script cannot be read.\n\n") + app_resources().Error(),
        caption, MB_OK | MB_ICONERROR);
    return FALSE;
  }
  res_string(IDS_APP_TITLE, &g_appTitle);
  prompt_set_app_title(g_appTitle);
  OpenLog(reinterpret_cast<const char16_t*>(g_appTitle.utf16()));
  param_read(nullptr, &g_params);

  CTarvexDlg* dlg = nullptr;
  try {
    dlg = NewMainDlg();
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  g_mainDlg = dlg;
  m_pMainWnd = dlg;
  if (!dlg->CreateMain()) {
    // No window was made, so none will delete the object.
    m_pMainWnd = nullptr;
    g_mainDlg = nullptr;
    delete dlg;
    return FALSE;
  }
  // Destroying the main window ends the event loop.
  QObject::connect(dlg, &QObject::destroyed, qApp, [] { QCoreApplication::quit(); });
  // Idle time is whenever the event loop is about to wait for the next event.
  QObject::disconnect(m_idle);
  m_idle = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, qApp,
                            [this] { OnIdle(); });
  return TRUE;
}

CTarvexApp::~CTarvexApp() { QObject::disconnect(m_idle); }

int CTarvexApp::ExitInstance() {
  QObject::disconnect(m_idle);
  if (g_target) {
    mem_free(g_target);
    g_target = nullptr;
  }
  lib_free(&g_lib);
  hfv_free(&g_hfv);
  mem_report();
  CloseLog();
  return 0;
}

int CTarvexApp::Run() {
  if (m_pMainWnd) QCoreApplication::exec();
  return ExitInstance();
}

int CTarvexApp::WinMain() {
  if (!InitInstance()) return ExitInstance();
  return Run();
}

void CTarvexApp::OnIdle() {
  if (!g_mainDlg || !m_pMainWnd || !m_pMainWnd->isVisible()) return;
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return;
  g_mainDlg->OnIdleUpdateCmdUI();
}
