// The picture control: a child window that shows a picture held in a back
// image of its own size. A grey matrix becomes 32-bit pixels (red in the low
// byte, then green and blue, the top byte 0), is resampled to the back
// image's size by the two-pass scaler when the sizes differ, and painting
// copies the back image to the screen, 1:1 or stretched without smoothing.
// Templates place it as a control of the window class "Q_BOARD_CTRL"; the
// eye control and the charts derive from it.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "tarvex/tarvex.h"

class CBoardControl : public QWidget {
 public:
  explicit CBoardControl(QWidget* parent = nullptr);
  ~CBoardControl() override;

  // Records the client rectangle and, when it has a width and a height,
  // makes the back image of exactly that size and blanks it. Called once,
  // after the control has its place; a later resize changes neither.
  void InitBitmap();
  // Shows `image` (grey levels), or blanks the control with the dialog face
  // colour when it is null. The matrix is neither kept nor changed. Without a
  // back image nothing happens.
  void SetImage(const matrix* image);
  // Fills `pixels` (image rows x cols values, row by row) from the matrix:
  // g = v + 0.5 truncated and held to 0..255, as g | g << 8 | g << 16.
  virtual void ImageToPixels(const matrix* image, uint32_t* pixels);

  // The back image (Format_RGBX8888, whose byte order is the pixels'); null
  // until InitBitmap made one.
  const QImage* GetBitmap() const { return m_pBitmap.get(); }
  const QRect& GetClientRect() const { return m_rcClient; }

  QString m_strClassName;
  QString m_strName;  // set by the owner, not displayed

 protected:
  void paintEvent(QPaintEvent* e) override;

  std::unique_ptr<QImage> m_pBitmap;
  QRect m_rcClient;
};

// One grey level as the picture control converts it.
uint32_t board_grey_pixel(double v);
