// One-dimensional resampling filters for the two-pass scaler: a filter gives
// the weight of an input pixel at a distance from the output pixel's centre,
// and nothing beyond its support radius.
#pragma once

class CGenericFilter {
 public:
  explicit CGenericFilter(double dWidth) : m_dWidth(dWidth) {}
  virtual ~CGenericFilter() = default;

  virtual double Weight(double x) const = 0;
  double GetSupport() const { return m_dWidth; }

 protected:
  double m_dWidth;  // support radius; the weight is 0 beyond it
};

// Hamming-windowed sinc. Within a radius of 0.5 both factors are positive,
// so no weight is negative.
class CHammingFilter : public CGenericFilter {
 public:
  explicit CHammingFilter(double dWidth = 0.5) : CGenericFilter(dWidth) {}
  double Weight(double x) const override;
};
