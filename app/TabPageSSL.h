// The base of the tab pages: a child dialog that a CTabCtrlSSL shows, hides
// and sizes. Enter and Esc inside a page neither close nor hide it: as keys
// of a dialog that is a control of another, they go on to the dialog that
// holds it (Enter its default button or OK, Esc its Cancel); Enter on a push
// button of the page that has the focus presses that button instead. Its
// control commands are its own unless m_bRouteCommand passes them on.
#pragma once

#include "framework/Dialog.h"

class CTabPageSSL : public CDialog {
 public:
  explicit CTabPageSSL(UINT nIDTemplate, QWidget* parent = nullptr);

  // The page's own handling first; with m_bRouteCommand the command also goes
  // to the tab control (and from there to its parent), whose result counts.
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  BYTE m_bRouteCommand = 0;

 protected:
  void OnOK() override {}
  void OnCancel() override {}
  void keyPressEvent(QKeyEvent* e) override;
};
