// Command-state updates through a window's update handlers.
#include "CmdUI.h"

#include "Dialog.h"

void CCmdUI::Enable(BOOL) { m_bEnableChanged = true; }

void CCmdUI::SetCheck(int) {}

void CCmdUI::SetText(const QString&) {}

void CCmdUI::DoUpdate(CDialog* target, BOOL disable_if_no_handler) {
  m_bEnableChanged = false;
  target->RunUpdateHandler(this);
  if (!disable_if_no_handler) return;
  // A command nothing handles is never offered, whatever its update rule says:
  // the buttons of commands still to come stay disabled.
  const bool handled = target->HasCommandHandler(m_nID);
  if (!handled)
    Enable(FALSE);
  else if (!m_bEnableChanged)
    Enable(TRUE);
}
