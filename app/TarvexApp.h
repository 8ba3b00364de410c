// The application object: start-up in a fixed order around the engine (memory
// counters, title, log, parameter block, main window), the idle-time updates
// of the main window while the event loop runs, and shut-down (the engine's
// global records released, the memory report, the log closed).
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "framework/WinDefs.h"
#include "tarvex/tarvex.h"

class CTarvexDlg;

class CTarvexApp {
 public:
  CTarvexApp() = default;
  virtual ~CTarvexApp();

  // Start-up; FALSE when the resources cannot be read (after a message) or
  // the main window could not be made (the caller then
  // runs ExitInstance without an event loop).
  virtual BOOL InitInstance();
  // Shut-down; the result is the process's exit code.
  virtual int ExitInstance();
  // Runs the event loop until the main window is gone, then ExitInstance.
  int Run();
  // The whole run: InitInstance, then Run, or ExitInstance after a failed start.
  int WinMain();
  // Idle time: the main window's command states and clock, while no modal
  // dialog or popup is open.
  void OnIdle();

  QPointer<QWidget> m_pMainWnd;

 protected:
  // Allocates the main window object.
  virtual CTarvexDlg* NewMainDlg();

 private:
  QMetaObject::Connection m_idle;
};

extern CTarvexApp theApp;
// The application title: the caption of every message box and the name of
// the first log file.
extern QString g_appTitle;
extern CTarvexDlg* g_mainDlg;
// The entry the SOURCE view shows (it points into g_lib's entries) and the
// TARGET image's own entry (counted memory).
extern iris_entry* g_source;
extern iris_entry* g_target;
