// The about box: version, notice, logo and icon. A double click on the logo
// opens the product's web page, when one is set.
#pragma once

#include "framework/Dialog.h"

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  void OnStnDblclickLogo();

  // The product's web page (the build's TARVEX_WEB_ADDRESS); empty: none.
  static QString m_strWebPage;
};
