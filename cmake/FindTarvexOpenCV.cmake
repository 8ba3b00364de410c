# Finds the three OpenCV 4 modules the engine uses (core, imgproc, imgcodecs).
# Debian's split -dev packages ship no CMake config, so look for the files directly.
find_path(TarvexOpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
find_library(TarvexOpenCV_CORE opencv_core)
find_library(TarvexOpenCV_IMGPROC opencv_imgproc)
find_library(TarvexOpenCV_IMGCODECS opencv_imgcodecs)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(TarvexOpenCV
  REQUIRED_VARS TarvexOpenCV_INCLUDE_DIR TarvexOpenCV_CORE TarvexOpenCV_IMGPROC TarvexOpenCV_IMGCODECS)

if(TarvexOpenCV_FOUND AND NOT TARGET Tarvex::OpenCV)
  add_library(Tarvex::OpenCV INTERFACE IMPORTED)
  set_target_properties(Tarvex::OpenCV PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${TarvexOpenCV_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${TarvexOpenCV_IMGCODECS};${TarvexOpenCV_IMGPROC};${TarvexOpenCV_CORE}")
endif()
mark_as_advanced(TarvexOpenCV_INCLUDE_DIR TarvexOpenCV_CORE TarvexOpenCV_IMGPROC TarvexOpenCV_IMGCODECS)
