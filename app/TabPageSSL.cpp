// Tab pages: commands routed on to the tab control when asked.
#include "TabPageSSL.h"

#include "controls/TabCtrlSSL.h"

CTabPageSSL::CTabPageSSL(UINT nIDTemplate, QWidget* parent) : CDialog(nIDTemplate, parent) {}

BOOL CTabPageSSL::OnCommand(WPARAM wParam, LPARAM lParam) {
  const BOOL own = CDialog::OnCommand(wParam, lParam);
  if (!m_bRouteCommand) return own;
  auto* tab = dynamic_cast<CTabCtrlSSL*>(parentWidget());
  return tab ? tab->OnCommand(wParam, lParam) : own;
}
