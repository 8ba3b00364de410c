// The about box and its logo's double click.
#include "AboutDlg.h"

#include "framework/Prompt.h"
#include "res/resource.h"

#ifndef TARVEX_WEB_ADDRESS
#define TARVEX_WEB_ADDRESS ""
#endif

// Set once during static initialisation. When the build defines no TARVEX_WEB_ADDRESS it stays
// empty, and the logo's double click then does nothing.
QString CAboutDlg::m_strWebPage = QStringLiteral(TARVEX_WEB_ADDRESS);

CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(IDD_ABOUTBOX, parent) {
  MapCommand(
      IDC_LOGO, [this] { OnStnDblclickLogo(); }, STN_DBLCLK);
}

void CAboutDlg::OnStnDblclickLogo() {
  if (!m_strWebPage.isEmpty()) prompt_shell_open(m_strWebPage);
}
