// An iris view page: SOURCE (m_nRole 0) shows the selected library entry,
// TARGET (m_nRole 1) an image chosen from disk. For now the page is its
// template alone; the pictures, text and buttons come with the iris views.
#pragma once

#include "app/TabPageSSL.h"
#include "app/res/resource.h"

class CTabIris : public CTabPageSSL {
 public:
  explicit CTabIris(QWidget* parent = nullptr) : CTabPageSSL(IDD_TAB_IRIS, parent) {}

  // Shows the page's entry; nothing to show until the page has its pictures.
  void ShowIris() {}

  int m_nRole = 0;
};
