// A complex double-precision discrete Fourier transform behind a descriptor
// interface: create a descriptor for the lengths, optionally set its strides,
// commit it, transform a buffer in place forward or backward, free it.
//
// Forward:  X[k] = sum over n of x[n] e^(-2 pi i k n / N)
// Backward: y[n] = sum over k of X[k] e^(+2 pi i k n / N), not divided by N.
//
// Every call returns a status; DftiErrorClass(status, DFTI_NO_ERROR) is true
// exactly when the call succeeded. Descriptors are cheap: transforms of one
// shape are planned once per process and shared by all descriptors, so one
// descriptor per transformed row costs little. Descriptors may be used from
// any thread; one descriptor must not be used by two threads at once.
#pragma once

// A descriptor; null until DftiCreateDescriptor succeeds.
typedef struct dfti_descriptor* DFTI_DESCRIPTOR_HANDLE;

enum DFTI_CONFIG_VALUE {
  DFTI_COMPLEX = 32,  // domain: complex input and output
  DFTI_DOUBLE = 36,   // precision: double
  DFTI_SINGLE = 35,   // not provided: refused with DFTI_UNIMPLEMENTED
  DFTI_REAL = 33,     // not provided: refused with DFTI_UNIMPLEMENTED
};

enum DFTI_CONFIG_PARAM {
  // Strides of the data: first the offset of element 0 in complex elements,
  // then one stride per dimension (the default is the row-major layout).
  DFTI_INPUT_STRIDES = 12,
};

// Status values (error classes).
enum {
  DFTI_NO_ERROR = 0,
  DFTI_MEMORY_ERROR = 1,
  DFTI_INVALID_CONFIGURATION = 2,
  DFTI_INCONSISTENT_CONFIGURATION = 3,
  DFTI_BAD_DESCRIPTOR = 5,
  DFTI_UNIMPLEMENTED = 6,
  DFTI_INTERNAL_ERROR = 7,
};

// Longest number of dimensions of a descriptor.
#define DFTI_MAX_DIMENSIONS 7

// One dimension of `length` points.
long DftiCreateDescriptor(DFTI_DESCRIPTOR_HANDLE* handle, DFTI_CONFIG_VALUE precision, DFTI_CONFIG_VALUE domain,
                          long dimension, long length);
// `dimension` dimensions (1 .. DFTI_MAX_DIMENSIONS), lengths[0] the slowest.
long DftiCreateDescriptor(DFTI_DESCRIPTOR_HANDLE* handle, DFTI_CONFIG_VALUE precision, DFTI_CONFIG_VALUE domain,
                          long dimension, const long* lengths);
// `values` holds dimension + 1 numbers (see DFTI_INPUT_STRIDES). Only before
// the descriptor is committed.
long DftiSetValue(DFTI_DESCRIPTOR_HANDLE handle, DFTI_CONFIG_PARAM param, const long* values);
long DftiCommitDescriptor(DFTI_DESCRIPTOR_HANDLE handle);
// `data` holds interleaved (real, imaginary) doubles, transformed in place.
long DftiComputeForward(DFTI_DESCRIPTOR_HANDLE handle, void* data);
long DftiComputeBackward(DFTI_DESCRIPTOR_HANDLE handle, void* data);
// Releases the descriptor and sets *handle to null.
long DftiFreeDescriptor(DFTI_DESCRIPTOR_HANDLE* handle);
// True when `status` belongs to `error_class` (DFTI_NO_ERROR: success).
bool DftiErrorClass(long status, long error_class);
