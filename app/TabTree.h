// A library tree page of the left tab control ("Library", "Warning",
// "Failed"). Its tree control follows the page's size, so its scroll bars
// stay inside the page; listing the library comes with the library trees.
#pragma once

#include "app/TabPageSSL.h"
#include "app/res/resource.h"

class TAB_TREE : public CTabPageSSL {
 public:
  explicit TAB_TREE(QWidget* parent = nullptr) : CTabPageSSL(IDD_TAB_TREE, parent) {}

  // Refills the tree from the current library with an entry filter (65535
  // every entry, 2 every entry not accepted, -1 the failed ones). Nothing to
  // fill until the page has its tree.
  void BuildTree(int /*filter*/) {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    CTabPageSSL::resizeEvent(e);
    FollowSize(IDC_TREE_LIBRARY);
  }
};
