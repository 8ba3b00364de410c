// An iris view page: SOURCE (m_nRole 0) shows the library entry selected in
// the tree (g_source), TARGET (m_nRole 1) an eye image chosen from disk
// (g_target) and compares it with the SOURCE entry. A page shows the eye
// image with the pupil and iris circles, the normalised strip and a short
// text with the file title and both boundary circles; it localises its entry
// afresh each time it shows it.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include "EyeControl.h"
#include "TabPageSSL.h"
#include "controls/BoardControl.h"
#include "res/resource.h"
#include "tarvex/tarvex.h"

class CTabIris : public CTabPageSSL {
 public:
  explicit CTabIris(QWidget* parent = nullptr);
  ~CTabIris() override;

  // Shows the page's entry (localised with the library's parameters), or
  // empties the page when there is none. True when the entry's image was read;
  // otherwise the page is emptied and its text says that the image cannot be
  // read (iris_unreadable_text).
  bool ShowIris();
  // Empties the text, forgets the circles and blanks both pictures.
  void ClearIris();

  // TARGET page: a file dialog picks the new TARGET image, which replaces
  // the previous one and is shown.
  void OnBnClickedOpenFile();
  // TARGET page: compares the TARGET image with the SOURCE entry and reports
  // the distance and the decision, or why there is none.
  void OnBnClickedTargetSource();

  // The info text as the page set it, CR LF line breaks included.
  const QString& GetInfoText() const { return m_strInfo; }

  iris_lib* m_pLib;
  int m_nRole = 0;
  CEyeControl m_ctrlEye;
  CBoardControl m_ctrlNormal;
  QLabel m_staticInfo;
  QLineEdit m_editHidden;
  QPushButton m_btnOpenFile;
  QPushButton m_btnTargetSource;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

 private:
  void SetInfoText(const QString& text);
  // TARGET page: "Open File..." and "Target:Source" by the library and the
  // two entries.
  void UpdateButtons();

  QString m_strInfo;
};

// The info text of a localisation: the title in double quotes, an empty
// line, then both boundary circles, each line ended by CR LF.
QString iris_info_text(const QString& title, double p_radius, double p_match, double s_radius, double s_match);
// What an iris page says for an entry at `path` that entry_locate gave no
// workspace with `result`: the image cannot be read (YQP_PENDING), or the
// iris could not be located (any other result: memory, parameters).
QString iris_unreadable_text(const QString& path, int32_t result);
// The TARGET page's report of a comparison with result `code`: the failure
// and its code, or the verdict ("SAME EYE" at or below the threshold,
// "DIFFERENT EYE" above it or for a distance that is not a number), the
// titles, the distance and the threshold.
QString iris_compare_text(int code, const QString& source, const QString& target, double distance, double threshold);
