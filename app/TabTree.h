// A library tree page of the left tab control ("Library", "Warning",
// "Failed"): its one control is the tree, bound to the template's tree
// control and following the page's size, so its scroll bars stay inside the
// page.
#pragma once

#include "QTreeCtrl.h"
#include "TabPageSSL.h"
#include "res/resource.h"

class TAB_TREE : public CTabPageSSL {
 public:
  explicit TAB_TREE(QWidget* parent = nullptr) : CTabPageSSL(IDD_TAB_TREE, parent) {}

  // Refills the tree from the current library with an entry filter (65535
  // every entry, 2 every entry not accepted, -1 the failed ones).
  void BuildTree(int filter) { m_tree.BuildTree(filter); }

  QTreeCtrl m_tree;

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CTabPageSSL::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TREE_LIBRARY, m_tree);
  }
  void resizeEvent(QResizeEvent* e) override {
    CTabPageSSL::resizeEvent(e);
    FollowSize(IDC_TREE_LIBRARY);
  }
};
