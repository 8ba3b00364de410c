// The base of the application's windows: a dialog built from its template,
// modeless (Create) or modal (DoModal), with a command map that its controls
// and toolbar report to, data exchange that binds member controls to template
// ids, and a platform window handle for messages from worker threads.
#pragma once

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "CmdUI.h"
#include "Resources.h"
#include "WinDefs.h"
#include "WindowHandle.h"

class CDialog;

// A child window with work of its own when its dialog is destroyed (a tab
// control tears down its pages): DestroyWindow calls OnDestroy on each.
class CChildDestroy {
 public:
  virtual ~CChildDestroy() = default;
  virtual void OnDestroy() = 0;
};

// The frame flags of a top-level window of `style`; `owned` for a window with
// a parent.
Qt::WindowFlags dlg_window_flags(DWORD style, bool owned);

class CDataExchange {
 public:
  BOOL m_bSaveAndValidate = FALSE;
  // While the window is built: the member controls that take template ids.
  std::map<int, QWidget*>* m_bind = nullptr;
  CDialog* m_pDlgWnd = nullptr;
  int m_idLastControl = 0;  // the field the next check is about
  // A field failed: its message was shown, the focus put on it, and the
  // exchange stops there (later fields keep their values). UpdateData
  // returns FALSE.
  BOOL m_bFail = FALSE;
  // Shows the framework's message `id` (with %1 and %2 replaced by the
  // arguments), puts the focus on the last field, and fails the exchange.
  void Fail(UINT id, const QString& arg1 = QString(), const QString& arg2 = QString());
  // False while the window is being built or after a field failed.
  bool Active() const { return !m_bind && !m_bFail && m_pDlgWnd; }
};

// Binds `control` to the template's control `id`: the window is built with the
// member in that control's place.
void DDX_Control(CDataExchange* pDX, int id, QWidget& control);
// A field's text as a number. Saving parses it as the framework does (an
// integer: optional blanks, sign and digits, held to the 32-bit range; a
// number: a decimal number, with an optional exponent) and fails with
// "Enter an integer." or "Enter a number." when the text is none; the
// member is left unchanged then. Loading writes "%d" or "%.15g".
void DDX_Text(CDataExchange* pDX, int id, int32_t& value);
void DDX_Text(CDataExchange* pDX, int id, double& value);
// Range checks of the value just read (when saving; the value stays in its
// member when it fails): "Enter an integer between %1 and %2." and "Enter a
// number between %1 and %2.".
void DDV_MinMaxInt(CDataExchange* pDX, int32_t value, int32_t minVal, int32_t maxVal);
void DDV_MinMaxDouble(CDataExchange* pDX, double value, double minVal, double maxVal);

class CDialog : public QDialog {
 public:
  explicit CDialog(UINT nIDTemplate, QWidget* parent = nullptr);
  ~CDialog() override;

  // Builds the window from a template, modeless. FALSE when the template is
  // missing or names an unknown window class.
  virtual BOOL Create(UINT nIDTemplate, QWidget* parent = nullptr);
  // Builds the window and runs it modally; the result of EndDialog, or -1.
  virtual INT_PTR DoModal();
  void EndDialog(int result);
  // Destroys the window: hides it, tears down its tab controls, drops its
  // handle, then PostNcDestroy. FALSE when there is no window.
  virtual BOOL DestroyWindow();
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  QWidget* GetDlgItem(int id) const;
  // The text of a control (an edit, static, button or combo box's edit).
  QString GetDlgItemText(int id) const;
  void SetDlgItemText(int id, const QString& text);
  // The next control after `control` in tab order that takes the focus by
  // tabbing (visible, enabled, a tab stop), wrapping at the end; null when
  // there is none.
  QWidget* GetNextDlgTabItem(QWidget* control) const;
  // True while data exchange runs: the controls' notifications are ignored.
  bool InDataExchange() const { return m_nLockNotify > 0; }
  HWND GetSafeHwnd() const { return m_hWnd ? m_hWnd->hwnd() : nullptr; }
  bool HasWindow() const { return m_bCreated; }
  void SetWindowText(const QString& text) { setWindowTitle(text); }
  QString GetWindowText() const { return windowTitle(); }
  // The template's size in pixels with this dialog's font.
  QSize TemplateSize() const;
  // The window's size for that: the template's size and its client edge.
  QSize TemplateWindowSize() const;
  const DlgTemplate* Template() const { return m_template; }

  // Message map: a handler per (command id, notification code), and command
  // update handlers for the idle-time states.
  void MapCommand(UINT id, std::function<void()> handler, UINT code = 0);
  void MapUpdate(UINT id, std::function<void(CCmdUI*)> handler);
  bool HasCommandHandler(UINT id, UINT code = 0) const;
  bool RunUpdateHandler(CCmdUI* ui);
  // WM_COMMAND: wParam holds the id (low word) and the code (high word).
  // TRUE when a handler ran.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  // The idle-time update of this window's command states.
  virtual void OnIdleUpdateCmdUI() {}

 protected:
  virtual void DoDataExchange(CDataExchange*) {}
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual void PostNcDestroy() {}
  // Messages sent or posted to the window's handle by other threads.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

  // Puts the focus on the first control that takes it by tabbing (visible,
  // enabled, a tab stop), as a dialog opens when OnInitDialog returns TRUE.
  void FocusFirstTabItem();
  // Sizes control `id` with the window: its template rectangle grown by what
  // the window has grown beyond its template size (its margins stay).
  void FollowSize(int id);

  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;  // Esc and the close box
  void paintEvent(QPaintEvent* e) override;

 private:
  BOOL Build(UINT nIDTemplate, QWidget* parent);

  UINT m_nIDTemplate;
  const DlgTemplate* m_template = nullptr;
  bool m_bCreated = false;
  bool m_bBuilt = false;
  std::unique_ptr<CWindowHandle> m_hWnd;
  int m_nLockNotify = 0;
  std::map<std::pair<UINT, UINT>, std::function<void()>> m_commands;
  std::map<UINT, std::function<void(CCmdUI*)>> m_updates;
};
