// Tab pages: commands routed on to the tab control when asked.
#include "TabPageSSL.h"

#include <QKeyEvent>

#include "controls/TabCtrlSSL.h"

CTabPageSSL::CTabPageSSL(UINT nIDTemplate, QWidget* parent) : CDialog(nIDTemplate, parent) {}

BOOL CTabPageSSL::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL own = CDialog::OnCommand(wParam, lParam);
  if (!m_bRouteCommand) return own;
  auto* tab = dynamic_cast<CTabCtrlSSL*>(parentWidget());
  return tab ? tab->OnCommand(wParam, lParam) : own;
}

// Enter and Esc of a page within a window are the window's: the key goes on
// to the page's parent and from there to the dialog that holds it.
void CTabPageSSL::keyPressEvent(QKeyEvent* e) {
  const bool plain = !(e->modifiers() & ~Qt::KeypadModifier);
  const bool ends = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape;
  if (plain && ends && !isWindow()) {
    e->ignore();
    return;
  }
  CDialog::keyPressEvent(e);
}
